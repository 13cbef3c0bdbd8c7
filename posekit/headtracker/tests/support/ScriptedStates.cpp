#include "posekit/headtracker/tests/support/ScriptedStates.h"

#include "posekit/headtracker/AutoInitState.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/SearchStateV2.h"

namespace headtracker_testing {

ScriptedState::ScriptedState(HeadTrackerPack::HeadTrackerV4* owner, int id)
    : HeadTrackerState(owner), _id(id), _name("SCRIPTED_" + std::to_string(id))
{
}

void ScriptedState::setSettings(const std::shared_ptr<HeadTrackerPack::HeadTrackerV4Settings>& settings)
{
  calls.push_back("settings");
  settingsSeen = settings;
}

void ScriptedState::enterState(const Result& data)
{
  calls.push_back("enter");
  entered.push_back(data);
}

void ScriptedState::exitState() { calls.push_back("exit"); }

ScriptedState::Result ScriptedState::doProcessVideoData(int& nextId)
{
  calls.push_back("frame");
  // Runs before the queue is checked, so the hook can still add a script for this very frame.
  if (onFrame)
    onFrame(*this);
  if (scripts.empty())
    return {};
  // Copied, since the erase below destroys the queue's front element.
  const Script script = scripts.front();
  scripts.erase(scripts.begin());
  // A negative id leaves the caller's nextId untouched.
  if (script.nextId >= 0)
    nextId = script.nextId;
  if (script.measureBrightness)
    applyDefaultBrightnessControl(*frame());
  return script.result;
}

std::vector<std::shared_ptr<HeadTrackerPack::HeadTrackerState>> ScriptedStateFactory::createStates(
    HeadTrackerPack::HeadTrackerV4* processor)
{
  ++createStatesCalls;
  std::vector<std::shared_ptr<HeadTrackerPack::HeadTrackerState>> states;
  for (int id = 0; id < 5; ++id)
    states.push_back(createState(processor, id));
  // Drops the five calls made by this loop, so the log shows just the states requested one by one
  // afterwards.
  createStateCalls.clear();
  return states;
}

std::shared_ptr<HeadTrackerPack::HeadTrackerState> ScriptedStateFactory::createState(
    HeadTrackerPack::HeadTrackerV4* processor, int id)
{
  createStateCalls.push_back(id);
  if (id == emptyId || id < 0 || id > 4)
    return {};
  // A null from make declines the id and falls through to the choices below.
  if (make)
    if (auto state = make(processor, id))
      return state;
  if (simpleStates && id == 0)
    return std::make_shared<HeadTrackerPack::IdleState>(processor);
  if (simpleStates && id == 1)
    return std::make_shared<HeadTrackerPack::BrightnessControlState>(processor);
  if (autoInitState && id == 2)
    return std::make_shared<HeadTrackerPack::AutoInitState>(processor);
  if (searchState && id == 3)
    return std::make_shared<HeadTrackerPack::SearchStateV2>(processor);
  if (trackState && id == 4)
    return std::make_shared<HeadTrackerPack::RdHeadTrackerStateCPU>(processor);
  auto state = std::make_shared<ScriptedState>(processor, id);
  made.push_back(state);
  return state;
}

} // namespace headtracker_testing
