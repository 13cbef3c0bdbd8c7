/*
 * Runs a frame-to-frame tracker as one state of a larger head tracker and turns its records into
 * results that report a pose or send the head back to the search. The base constructor only
 * connects a signal; the CPU and CUDA constructors then call finishConstruction, which has to run
 * before anything uses the tracker. After enterState has started a run, each frame passes through
 * doProcessVideoData, which applies a pending model change, tracks, draws and builds the result.
 */
#include "posekit/headtracker/RdHeadTrackerStateV3.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/SearchHints.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/RenderedModelTrackerCPU.h"
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"

namespace HeadTrackerPack {

using ov::projgeom::dEuclidean3D;

RdHeadTrackerStateV3::RdHeadTrackerStateV3(HeadTrackerV4* owner) : HeadTrackerState(owner)
{
  // The slot only raises an atomic flag, so a signal that arrives before finishConstruction has
  // made the tracker needs nothing from it.
  headModelChangedSignal().connect(_head_model_changed_slot, ov::pattern::signalslot::policy::DirectConnection());
}

RdHeadTrackerStateV3::~RdHeadTrackerStateV3()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  headModelChangedSignal().disconnect(_head_model_changed_slot);
  _tracker.reset();
  DEBUG_DESTRUCTOR_GUARD_END
}

void RdHeadTrackerStateV3::finishConstruction(const TrackerMaker& make)
{
  const std::shared_ptr<RdHeadTrackerSettings> settings = owner().settings()->rdHeadTrackerSettings();
  _tracker.reset();
  _tracker = std::make_unique<RdHeadTrackerV3>(autoInitThread(), headModelBuilderThread(), settings);
  _tracker->setHeadModelTracker(make(settings));
  // Replaces the default limits that the tracker's own constructor sets with those of this state.
  _tracker->setPoseLimits(poseLimits());
}

const std::string& RdHeadTrackerStateV3::name() const
{
  static const std::string text = "TRACK";
  return text;
}

void RdHeadTrackerStateV3::setSettings(const std::shared_ptr<HeadTrackerV4Settings>& settings)
{
  _tracker->setSettings(settings->rdHeadTrackerSettings());
}

void RdHeadTrackerStateV3::setPoseLimits(const PoseLimits& limits)
{
  HeadTrackerState::setPoseLimits(limits);
  _tracker->setPoseLimits(limits);
}

dEuclidean3D RdHeadTrackerStateV3::currentPose() const { return _tracker->currentPose(); }

void RdHeadTrackerStateV3::enterState(const Result& data)
{
  DEBUG_PRECONDITION(data && data->contains<dEuclidean3D>());
  _tracker->startTracking(data->get<dEuclidean3D>());
  // _last_pose keeps its value from an earlier run; the zeroed count is what marks it as not
  // usable until this run has passed its warm-up.
  _frames_tracked = 0;
  if (!_tracker->headModel())
    _tracker->setHeadModel(headModel());
}

HeadTrackerState::Result RdHeadTrackerStateV3::doProcessVideoData(int& nextId)
{
  // Reading and clearing the flag in one step, before the model is fetched, means that a change
  // signalled during the update raises it again and is handled on the next frame.
  if (_head_model_changed.exchange(false))
    _tracker->setHeadModel(headModel());

  VideoPipePack::VideoData& data = *frame();
  const std::shared_ptr<HeadTrackerData> record =
      _tracker->track(std::dynamic_pointer_cast<CameraPack::VideoFrame>(data.videoFramePtr(0)));
  const std::shared_ptr<RdHeadTrackerSettings> settings = _tracker->settings();

  if (settings->debugMode().value()) {
    using Images = std::shared_ptr<videoLib::DebugImages>;
    if (!data.extraData().contains<Images>())
      data.extraData().insert(std::make_shared<videoLib::DebugImages>());
    videoLib::DebugImages& debug_images = *data.extraData().get<Images>();
    int index = 0;
    for (const auto& [name, image] : _tracker->debugImages()) {
      debug_images.images[index] = image;
      debug_images.newOverlay(index);
      _tracker->drawTrackingFeatures(1, *debug_images.overlays[index]);
      ++index;
    }
  }

  auto result = std::make_shared<Container::AnyContainer>();
  const int min_tracking_frames = settings->minTrackingFrames().value();
  if (!record->valid) {
    SearchHints hints;
    hints.w_RT_h = _last_pose;
    // The count exceeds the minimum only once this run has stored a pose in _last_pose, so an
    // older pose is not offered as valid.
    hints.poseValid = _frames_tracked > min_tracking_frames;
    result->insert(hints);
    nextId = 3;
    return result;
  }

  ++_frames_tracked;
  _tracker->drawTrackingFeatures(0, data.sharedItem(0, 4));
  // With a minimum of 3, frames 1 to 3 are tracked but reported as not valid, and frame 4 is the
  // first to be reported and to update _last_pose. nextId is written only when a frame fails.
  if (_frames_tracked > min_tracking_frames) {
    _last_pose = record->w_RT_h;
    record->valid = true;
    record->stateId = 4;
  } else {
    record->valid = false;
    record->stateId = 3;
  }
  result->insert(record);
  setMeasuredBrightness(0, static_cast<float>(_tracker->brightness()));
  return result;
}

RdHeadTrackerStateCPU::RdHeadTrackerStateCPU(HeadTrackerV4* owner) : RdHeadTrackerStateV3(owner)
{
  finishConstruction([](const std::shared_ptr<RdHeadTrackerSettings>& settings) {
    return std::make_shared<RenderedModelTrackerCPU>(settings);
  });
}

RdHeadTrackerStateCUDA::RdHeadTrackerStateCUDA(HeadTrackerV4* owner) : RdHeadTrackerStateV3(owner)
{
  finishConstruction([](const std::shared_ptr<RdHeadTrackerSettings>& settings) {
    return std::make_shared<RenderedModelTrackerCUDA>(settings);
  });
}

void RdHeadTrackerStateCUDA::setCudaDevice(const ov::cuda::DevicePtr& device)
{
  // The cast succeeds as long as the tracker installed by the constructor, or another of the same
  // class, is in place.
  const auto gpu = std::dynamic_pointer_cast<RenderedModelTrackerCUDA>(tracker().headModelTracker());
  DEBUG_CONDITION(gpu);
  gpu->setCudaDevice(device);
}

} // namespace HeadTrackerPack
