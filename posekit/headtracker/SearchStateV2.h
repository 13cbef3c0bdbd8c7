#pragma once
// HeadTrackerPack::SearchStateV2: the pose search state (id 3, "SEARCH").
// On every frame it measures brightness and, when its worker is free, asks it
// to test one head pose hypothesis on the frame; a success hands the found
// pose (an Euclidean3D<double> in the result) to tracking, next state TRACK.
// Every result holds a HeadTrackerData of state 3, not valid.
//
// Entering resets the worker and, with SearchHints whose pose was reported as
// tracked, makes that pose the search's reference. Every pose the processor
// reports as tracked is queued to the worker, also while another state is
// current, and a new or changed head model goes with the next request.
//
// Threading: as every state (HeadTrackerState.h); the slots run on the
// signals' threads and take only the worker's queue lock or an atomic.

#include "posekit/headtracker/HeadTrackerState.h"

#include <atomic>
#include <memory>

namespace HeadTrackerPack {

class SearchStateV2Thread;

class SearchStateV2 : public HeadTrackerState
{
public:
  /// Connects to the processor's signals and starts the worker.
  explicit SearchStateV2(HeadTrackerV4* owner);
  /// Stops the worker; an error from the stop is logged as a warning.
  ~SearchStateV2() override;

  const std::string& name() const override;
  int id() const override { return 3; }
  void setSettings(const std::shared_ptr<HeadTrackerV4Settings>& settings) override;
  void enterState(const Result& data) override;
  void setPoseLimits(const PoseLimits& limits) override;

  SearchStateV2Thread& searchThread() noexcept { return *_search_thread; }

protected:
  Result doProcessVideoData(int& nextId) override;

private:
  void onHeadModelChanged() { _head_model_changed.store(true); }
  void onTrackedPose(ov::projgeom::dEuclidean3D pose);

  std::unique_ptr<SearchStateV2Thread> _search_thread;
  std::atomic<bool> _head_model_changed{false};
  ov::pattern::signalslot::Slot<void()> _head_model_changed_slot{this, &SearchStateV2::onHeadModelChanged};
  ov::pattern::signalslot::Slot<void(ov::projgeom::dEuclidean3D)> _tracked_pose_slot{this,
                                                                                     &SearchStateV2::onTrackedPose};
};

} // namespace HeadTrackerPack
