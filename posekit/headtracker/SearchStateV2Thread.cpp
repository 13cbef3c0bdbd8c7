/*
 * Runs pose hypotheses on the worker's thread and feeds tracked poses to the searcher. A request
 * stores a frame, its rate and perhaps a head model; `work` then enters the queued poses, takes
 * over the model, searches, and leaves pose and debug image in the output until the next request
 * or reset. The searcher is used under the worker's mutex, the queue under its own.
 */
#include "posekit/headtracker/SearchStateV2Thread.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadModelRawData.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headmodel/SearcherV2.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/Image.h"
#include "posekit/foundation/Lock.h"

namespace HeadTrackerPack {

SearchStateV2Thread::SearchStateV2Thread(Thread::Priority priority)
    : RequestWorkerThread("SearchStateV2Thread", "SearchStateV2ThreadState", priority),
      _searcher(std::make_unique<SearcherV2>())
{
}

// The loop calls this class's overrides and uses its members, which are gone by the time the base
// destructor runs, so the thread has to end here.
SearchStateV2Thread::~SearchStateV2Thread() { shutdown(); }

void SearchStateV2Thread::requestSearch(const std::shared_ptr<CameraPack::VideoFrame>& frame, double frame_rate,
                                        const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model)
{
  // `request` runs the lambda at once under the worker's mutex, so capturing the arguments by
  // reference is enough and a running step keeps its input until it ends.
  request([&] { _input = std::make_unique<Input>(Input{frame, frame_rate, head_model}); });
}

void SearchStateV2Thread::resetWork()
{
  ov::thread::Lock queue_lock(&_queue_mutex);
  _queue.clear();
}

void SearchStateV2Thread::addTrackedPose(const ov::projgeom::dEuclidean3D& pose)
{
  {
    ov::thread::Lock queue_lock(&_queue_mutex);
    _queue.push_back(pose);
  }
  // No wake is needed during a request: `work` empties the queue as it starts, and a pose that
  // comes later stays queued for the loop.
  if (state() != IN_PROGRESS)
    wakeForWork();
}

std::size_t SearchStateV2Thread::queuedPoses()
{
  ov::thread::Lock queue_lock(&_queue_mutex);
  return _queue.size();
}

bool SearchStateV2Thread::hasWorkBetweenRequests() { return queuedPoses() != 0; }

void SearchStateV2Thread::workBetweenRequests()
{
  std::vector<ov::projgeom::dEuclidean3D> poses;
  {
    ov::thread::Lock queue_lock(&_queue_mutex);
    // The swap keeps the queue's lock short. The poses are then entered in order of arrival
    // without it, so `addTrackedPose` does not wait for the searcher.
    poses.swap(_queue);
  }
  for (const auto& pose : poses)
    _searcher->addPose(pose);
}

void SearchStateV2Thread::setReferencePose(const ov::projgeom::dEuclidean3D& pose)
{
  ov::thread::Lock lock(&mutex());
  _searcher->setReferencePose(pose);
}

void SearchStateV2Thread::setPoseLimits(const PoseLimits& limits)
{
  ov::thread::Lock lock(&mutex());
  _searcher->setPoseLimits(limits);
}

void SearchStateV2Thread::setSettings(const std::shared_ptr<SearchStateV2Settings>& settings)
{
  ov::thread::Lock lock(&mutex());
  _searcher->setSettings(settings);
}

std::shared_ptr<SearchStateV2Settings> SearchStateV2Thread::settings()
{
  ov::thread::Lock lock(&mutex());
  return _searcher->settings();
}

ov::projgeom::dEuclidean3D SearchStateV2Thread::w_RT_h()
{
  ov::thread::Lock lock(&mutex());
  DEBUG_PRECONDITION(_output);
  return _output->w_RT_h;
}

std::shared_ptr<ov::image::ImageBase> SearchStateV2Thread::renderedImage()
{
  ov::thread::Lock lock(&mutex());
  DEBUG_PRECONDITION(_output);
  return _output->rendered_image;
}

bool SearchStateV2Thread::work()
{
  // Poses queued since the loop woke go in before the hypothesis is drawn.
  workBetweenRequests();
  // Made before the search and kept when it fails, so the debug image can be read after either
  // outcome.
  _output = std::make_unique<Output>();
  const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& model = _input->head_model;
  // This comparison must come before `setHeadModel`, after which the two models would be equal. A
  // model without views is still set below, but the pose matrix is not restarted from it.
  if (model && model != _searcher->headModel() && model->numViews() > 0) {
    const auto& view = *model->view(0);
    _searcher->initialiseFromPose(ov::image::coords::cameraToWorldPose(view.transformChain(), view.c_RT_h()));
  }
  if (model)
    _searcher->setHeadModel(model);
  const bool found = _searcher->search(_input->frame, _input->frame_rate, _output->w_RT_h);
  if (_searcher->settings()->debugMode().value())
    _output->rendered_image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(_searcher->renderedImage());
  return found;
}

} // namespace HeadTrackerPack
