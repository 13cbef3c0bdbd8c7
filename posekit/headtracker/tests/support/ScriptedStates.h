#pragma once
// Scripted head tracker states and their factory, for the processor's tests:
// each state reports what its script says (the next id it names, the result
// container, the brightness numbers) and records every call it receives.

#include "posekit/headtracker/HeadTrackerState.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace headtracker_testing {

class ScriptedState : public HeadTrackerPack::HeadTrackerState
{
public:
  /// What a frame does: the id named next (-1 keeps nextId) and the result.
  struct Script
  {
    int nextId = -1;
    Result result = {};
    /// Runs the default brightness control on the frame.
    bool measureBrightness = false;
  };

  ScriptedState(HeadTrackerPack::HeadTrackerV4* owner, int id);

  const std::string& name() const override { return _name; }
  int id() const override { return _id; }
  void setSettings(const std::shared_ptr<HeadTrackerPack::HeadTrackerV4Settings>& settings) override;
  void enterState(const Result& data) override;
  void exitState() override;
  ov::projgeom::dEuclidean3D currentPose() const override { return pose; }

  /// The scripts of the coming frames, taken in order; once used up, frames do nothing.
  std::vector<Script> scripts;
  /// Run on every frame, before the script is taken.
  std::function<void(ScriptedState&)> onFrame;
  ov::projgeom::dEuclidean3D pose;

  /// Every call, in order: "settings", "enter", "exit", "frame".
  std::vector<std::string> calls;
  std::vector<Result> entered;
  std::shared_ptr<HeadTrackerPack::HeadTrackerV4Settings> settingsSeen;
  using HeadTrackerState::frame;
  using HeadTrackerState::owner;

protected:
  Result doProcessVideoData(int& nextId) override;

private:
  int _id;
  std::string _name;
};

/// Makes ScriptedStates, or the two simple states for ids 0 and 1 when asked;
/// an id may be made to come out empty.
class ScriptedStateFactory : public HeadTrackerPack::StateFactoryInterface
{
public:
  std::vector<std::shared_ptr<HeadTrackerPack::HeadTrackerState>> createStates(
      HeadTrackerPack::HeadTrackerV4* processor) override;
  std::shared_ptr<HeadTrackerPack::HeadTrackerState> createState(HeadTrackerPack::HeadTrackerV4* processor,
                                                                 int id) override;

  /// Ids 0 and 1 as IdleState and BrightnessControlState.
  bool simpleStates = false;
  /// Id 2 as AutoInitState.
  bool autoInitState = false;
  /// Id 3 as SearchStateV2.
  bool searchState = false;
  /// Id 4 as RdHeadTrackerStateCPU.
  bool trackState = false;
  /// Asked first for every id; a state it makes is used as it is.
  std::function<std::shared_ptr<HeadTrackerPack::HeadTrackerState>(HeadTrackerPack::HeadTrackerV4*, int)> make;
  /// An id whose state comes out empty (-1: none).
  int emptyId = -1;
  int createStatesCalls = 0;
  std::vector<int> createStateCalls;
  /// Every ScriptedState made, by creation order.
  std::vector<std::shared_ptr<ScriptedState>> made;
};

} // namespace headtracker_testing
