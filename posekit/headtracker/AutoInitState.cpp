/*
 * Drives auto-initialisation across frames: each frame looks at the search worker first and goes
 * on to the builder once the search has succeeded. The search worker is left in SUCCESS while the
 * model is built, which keeps its face and drawing available until both workers are reset.
 * Progress lives in the workers' states, so the class keeps no step counter of its own.
 */
#include "posekit/headtracker/AutoInitState.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Logging.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headmodel/HeadModelRawData.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headtracker/AutoInitThread.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"

namespace HeadTrackerPack {

namespace {
// The overlay list that carries the face search's drawing.
constexpr int kFaceOverlayLayer = 2;
} // namespace

AutoInitState::AutoInitState(HeadTrackerV4* owner) : HeadTrackerState(owner) {}

AutoInitState::~AutoInitState() = default;

const std::string& AutoInitState::name() const
{
  static const std::string text = "AUTO_INIT";
  return text;
}

void AutoInitState::enterState(const Result&) { autoInitThread()->reset(); }

HeadTrackerState::Result AutoInitState::doProcessVideoData(int& nextId)
{
  auto result = std::make_shared<Container::AnyContainer>();
  auto hd = HeadTrackerData::create();
  hd->stateId = id();
  result->insert(hd);

  const VideoPipePack::VideoData& data = *frame();
  // Runs ahead of the early returns, so that frames which merely wait for a worker are covered
  // too.
  applyDefaultBrightnessControl(data);

  const bool block = owner().settings()->blockOnWorkerThread().value();
  const std::shared_ptr<AutoInitThread> search = autoInitThread();
  const std::shared_ptr<HeadModelBuilderThread> builder = headModelBuilderThread();

  switch (search->state()) {
  case RequestWorkerThread::IN_PROGRESS:
    return result;
  case RequestWorkerThread::READY:
  case RequestWorkerThread::FAIL:
    // After a failed step the search goes on with this frame and without a reset, because the
    // searcher's history has to build up over several frames.
    search->requestSearch(data.videoFramePtr(0));
    if (block)
      search->waitWhileInProgress();
    break;
  case RequestWorkerThread::SUCCESS:
    break;
  }
  // Read again, since a blocking wait may have ended in success. Without blocking, a step still
  // running is picked up on a later frame.
  if (search->state() != RequestWorkerThread::SUCCESS)
    return result;

  switch (builder->state()) {
  case RequestWorkerThread::IN_PROGRESS:
    return result;
  case RequestWorkerThread::FAIL:
    Debug::logMessage(std::string("WARNING: HeadModelBuilderThread has failed"), DEBUG_CODE_LOCATION);
    OV_LOG(3, ov::string::String("Auto-initialisation refused the found face: head model; the head model builder "
                                 "failed on it"));
    // Resetting the builder alone would leave the search in SUCCESS, and the next frame would
    // build from the same face again.
    search->reset();
    builder->reset();
    return result;
  case RequestWorkerThread::READY: {
    auto head_model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
    const std::shared_ptr<ov::facesearch::FaceSearcherResult> face = search->face();
    head_model->addView(RenderedHeadModelPack::HeadModelRawDataSingleView(*face));
    result->insert(face);
    owner().setHeadModel(head_model);
    DEBUG_POSTCONDITION(head_model == headModel());
    // The builder gets the very model the processor now holds, so its outcome needs no handing
    // back.
    builder->requestBuildHeadModel(headModel());
    if (block)
      builder->waitWhileInProgress();
    break;
  }
  case RequestWorkerThread::SUCCESS:
    break;
  }
  if (builder->state() != RequestWorkerThread::SUCCESS)
    return result;

  headModel()->applyOptimalHeadModelParameters();
  // Fetched before search->reset(), which drops the worker's output. The objects are cloned
  // because drawing is a local that ends with this call.
  const videoLib::OverlayData drawing = search->overlay();
  videoLib::OverlayData& overlay = data.sharedItem(0, kFaceOverlayLayer);
  for (std::size_t i = 0; i < drawing.size(); ++i)
    overlay.addObject(drawing.objectAt(i)->clone());
  search->reset();
  builder->reset();
  nextId = 3;
  // Receivers of the two signals run after the parameters are adopted, the workers reset and the
  // completion marked.
  setAutoInitCompleted();
  _complete_signal.send();
  headModelChangedSignal().send();
  return result;
}

} // namespace HeadTrackerPack
