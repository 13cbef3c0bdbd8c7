/*
 * Runs AutoInit::search on a worker thread, one frame per request. requestSearch stores the frame,
 * work fills a fresh Output from it, and face and overlay hand that out under the lock.
 */
#include "posekit/headtracker/AutoInitThread.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headtracker/AutoInit.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/videopipe/OverlayData.h"

namespace HeadTrackerPack {

// Overlay lists come from their pool, through the class's own operator new.
AutoInitThread::Output::Output() : overlay(new videoLib::OverlayData) {}

AutoInitThread::Output::~Output() = default;

AutoInitThread::AutoInitThread(Thread::Priority priority, const ov::string::String& coefficient_set)
    : RequestWorkerThread("AutoInitThread", "AutoInit State", priority),
      _auto_init(std::make_shared<AutoInit>(coefficient_set))
{
}

AutoInitThread::~AutoInitThread()
{
  // Stops the worker while the members that work uses still exist and its override is still in
  // place; the base destructor would come too late for both.
  shutdown();
}

void AutoInitThread::requestSearch(const std::shared_ptr<ov::camera::VideoFrame>& video_frame)
{
  request([&] { _input = std::make_unique<Input>(Input{video_frame}); });
}

void AutoInitThread::setSettings(const std::shared_ptr<AutoInitSettings>& settings)
{
  ov::thread::Lock lock(&mutex());
  _auto_init->setSettings(settings);
}

std::shared_ptr<ov::facesearch::FaceSearcherResult> AutoInitThread::face()
{
  ov::thread::Lock lock(&mutex());
  DEBUG_PRECONDITION(_output);
  return _output->face;
}

videoLib::OverlayData AutoInitThread::overlay()
{
  ov::thread::Lock lock(&mutex());
  DEBUG_PRECONDITION(_output);
  // Returned by value, so the caller can go on using it after a reset has dropped the output.
  return *_output->overlay;
}

void AutoInitThread::resetWork()
{
  _auto_init->reset();
}

bool AutoInitThread::work()
{
  // Replaced before the search, so a step that finds nothing leaves an empty face.
  _output = std::make_unique<Output>();
  DEBUG_CONDITION(_input->video_frame);
  return _auto_init->search(_input->video_frame, _output->face, _output->overlay.get());
}

} // namespace HeadTrackerPack
