/*
 * Drives a background pose search from the video frames. Each frame reads the worker's state and
 * acts on it: a free worker gets the frame as its next request, a busy one is left alone, and a
 * success is copied into the result before the worker is reset. Tracked poses bypass the frames
 * and go straight into the worker's queue, while a changed head model raises a flag for the next
 * request.
 */
#include "posekit/headtracker/SearchStateV2.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/SearchHints.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/SearchStateV2Thread.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/VideoData.h"

namespace HeadTrackerPack {

SearchStateV2::SearchStateV2(HeadTrackerV4* owner)
    : HeadTrackerState(owner), _search_thread(std::make_unique<SearchStateV2Thread>(Thread::NORMAL))
{
  headModelChangedSignal().connect(_head_model_changed_slot, ov::pattern::signalslot::policy::DirectConnection());
  poseSignal().connect(_tracked_pose_slot, ov::pattern::signalslot::policy::DirectConnection());
  _search_thread->setWorkerPriority(owner->settings()->workerThreadPriority().value());
  _search_thread->start();
}

SearchStateV2::~SearchStateV2()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _search_thread->stopLoop();
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string& SearchStateV2::name() const
{
  static const std::string text = "SEARCH";
  return text;
}

void SearchStateV2::setSettings(const std::shared_ptr<HeadTrackerV4Settings>& settings)
{
  _search_thread->setSettings(settings->searchStateV2Settings());
}

void SearchStateV2::setPoseLimits(const PoseLimits& limits)
{
  HeadTrackerState::setPoseLimits(limits);
  _search_thread->setPoseLimits(limits);
}

void SearchStateV2::onTrackedPose(ov::projgeom::dEuclidean3D pose) { _search_thread->addTrackedPose(pose); }

void SearchStateV2::enterState(const Result& data)
{
  // Waits for a running step, then drops its outcome and the poses still queued, so a success from
  // an earlier stay in this state cannot end the new one.
  _search_thread->reset();
  if (data && data->contains<SearchHints>()) {
    const SearchHints& hints = data->get<SearchHints>();
    if (hints.poseValid)
      _search_thread->setReferencePose(hints.w_RT_h);
  }
}

HeadTrackerState::Result SearchStateV2::doProcessVideoData(int& nextId)
{
  auto result = std::make_shared<Container::AnyContainer>();
  auto hd = HeadTrackerData::create();
  hd->stateId = id();
  result->insert(hd);

  VideoPipePack::VideoData& data = *frame();
  applyDefaultBrightnessControl(data);

  const RequestWorkerThread::State state = _search_thread->state();
  const bool outcome = state == RequestWorkerThread::SUCCESS || state == RequestWorkerThread::FAIL;
  // `settings()` takes the worker's mutex, so `outcome` is tested first: during a search the frame
  // does not wait here.
  if (outcome && _search_thread->settings()->debugMode().value()) {
    using Images = std::shared_ptr<videoLib::DebugImages>;
    if (!data.extraData().contains<Images>())
      data.extraData().insert(std::make_shared<videoLib::DebugImages>());
    const auto rendered = _search_thread->renderedImage();
    if (rendered)
      data.extraData().get<Images>()->images[0] = rendered;
  }
  if (state == RequestWorkerThread::READY || state == RequestWorkerThread::FAIL) {
    std::shared_ptr<RenderedHeadModelPack::HeadModelV1> model;
    // The flag is cleared before the model is read, so a change that arrives in between raises it
    // again and goes with the next request.
    if (_head_model_changed.exchange(false))
      model = headModel();
    const auto settings = owner().settings();
    _search_thread->setWorkerPriority(settings->workerThreadPriority().value());
    _search_thread->requestSearch(std::dynamic_pointer_cast<CameraPack::VideoFrame>(data.videoFramePtr(0)),
                                  static_cast<double>(data.cameraFrameRate), model);
    if (settings->blockOnWorkerThread().value())
      _search_thread->waitWhileInProgress();
  }
  // After a blocking wait the second read can find the success on the same frame. A search that
  // was still running at the first read is left for the next frame, which also attaches its debug
  // image.
  if (state != RequestWorkerThread::IN_PROGRESS && _search_thread->state() == RequestWorkerThread::SUCCESS) {
    result->insert(_search_thread->w_RT_h());
    nextId = 4;
    // Destroys the output, so the pose has to be copied out first.
    _search_thread->reset();
  }
  return result;
}

} // namespace HeadTrackerPack
