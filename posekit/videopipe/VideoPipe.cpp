/*
 * Wires one camera's set, a data maker, an end point and the thread configuration together, and
 * switches them on and off in a fixed order. Starting runs from the consumer to the source: the
 * end point is reset, the threads are started and awaited, and the cameras come last. Stopping
 * runs the other way, from the cameras to the threads. The flag _running decides whether start and
 * stop do anything and is a precondition of pausing and resuming the cameras. Errors of the
 * cameras reach the caller as pipe errors.
 */
#include "posekit/videopipe/VideoPipe.h"

#include "posekit/cameras/Camera.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/videopipe/VideoDataMaker.h"
#include "posekit/videopipe/VideoPipeConfiguration.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/VideoPipeThreadInterface.h"

#include <optional>

namespace VideoPipePack {

namespace {

using PipeError = Debug::Error<VideoPipe>;
using CameraError = Debug::Error<CameraPack::Camera>;

// A null camera becomes an empty list, not a list holding one null pointer, so that numCameras is
// 0 and the check in initialize catches it.
CameraPack::SynchronizedCameraSet::CameraList oneCamera(const std::shared_ptr<CameraPack::Camera>& camera)
{
  if (!camera)
    return {};
  return {camera};
}

} // namespace

VideoPipe::VideoPipe(const std::shared_ptr<CameraPack::Camera>& camera, int data_maker_thread_id,
                     int end_point_thread_id, int camera_buffer_capacity, int processor_fifo_capacity)
    : _cameraSet(oneCamera(camera), 0)
{
  initialize(data_maker_thread_id, end_point_thread_id, camera_buffer_capacity, processor_fifo_capacity);
}

VideoPipe::~VideoPipe()
{
  // An exception that left a destructor would end the process, so each kind is caught and logged
  // here. The members below still go in order: the configuration's threads hold references to the
  // end point and the maker.
  try {
    stop();
  } catch (const PipeError&) {
    Debug::logMessage("WARNING: Failed to stop pipe", DEBUG_CODE_LOCATION);
  } catch (...) {
    Debug::Private::logDestructorException(__LINE__, __FILE__, "VideoPipePack::VideoPipe::~VideoPipe");
  }
  _configuration.reset();
  _endPoint.reset();
  _dataMaker.reset();
}

// Belongs to a stopped pipe, since it replaces objects that running threads use. Processors added
// earlier are not carried over: the new configuration and end point start with empty lists, so
// they must be added again.
void VideoPipe::initialize(int data_maker_thread_id, int end_point_thread_id, int camera_buffer_capacity,
                           int processor_fifo_capacity)
{
  if (_cameraSet.numCameras() == 0)
    throw Debug::FatalProgramError("Fatal Error", "Precondition failure: !cameras().empty()",
                                   "!cameras().empty()", DEBUG_CODE_LOCATION);
  if (camera_buffer_capacity > 0)
    for (int i = 0; i < _cameraSet.numCameras(); ++i)
      _cameraSet.camera(i)->setBufferCapacity(camera_buffer_capacity);
  // The configuration's threads use the maker and the end point: it goes first.
  _configuration.reset();
  // The maker and the end point must exist before the configuration, which receives references to
  // them and hands their addresses to its threads.
  _dataMaker = std::make_unique<Private::VideoDataMaker>(*this);
  _endPoint = std::make_unique<Private::VideoPipeEndPoint>(*this);
  _configuration = std::make_unique<Private::VideoPipeConfiguration>(
      *_dataMaker, data_maker_thread_id, *_endPoint, end_point_thread_id, processor_fifo_capacity);
}

Private::VideoPipeConfiguration& VideoPipe::configuration() const
{
  if (!_configuration)
    throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", DEBUG_CODE_LOCATION);
  return *_configuration;
}

Private::VideoPipeEndPoint& VideoPipe::endPoint() const
{
  return *_endPoint;
}

Private::VideoDataMaker& VideoPipe::dataMaker() const
{
  return *_dataMaker;
}

void VideoPipe::addProcessor(VideoProcessor* processor, int thread_id)
{
  ov::thread::Lock lock(_mutex);
  configuration().addProcessor(processor, thread_id);
}

void VideoPipe::addEndPointProcessor(EndPointProcessor* processor)
{
  ov::thread::Lock lock(_mutex);
  configuration().addEndPointProcessor(processor);
}

void VideoPipe::setReleaseVideoFramesAtEndPoint(bool release)
{
  ov::thread::Lock lock(_mutex);
  configuration().endPointThread()->setReleaseVideoFrames(release);
}

void VideoPipe::setBufferPolicy(int policy)
{
  configuration().setBufferPolicy(policy);
}

void VideoPipe::start(bool start_cameras)
{
  ov::thread::Lock lock(_mutex);
  if (_running)
    return;
  // Set before anything can fail. After a start that timed out, or whose cameras failed, the pipe
  // therefore still counts as running, and stop or the destructor stops the threads that did
  // start.
  _running = true;
  DEBUG_PRECONDITION(!_configuration->allThreadsRunning());
  DEBUG_PRECONDITION(!_cameraSet.running());
  // The end point must be empty and RUNNING before the first thread can deliver an item: in the
  // IDLE state it would drop the item.
  _endPoint->restartProcessing();
  _endPoint->setState(Private::VideoPipeEndPoint::RUNNING);
  _configuration->startAllThreads();
  // Up to 100 checks with 10 ms of sleep after each, so a start is given up after about one
  // second. The cameras start only after this, when the whole chain is ready to take their frames.
  if (!_configuration->waitTillAllThreadsStarted(10, 100))
    throw PipeError("VideoPipe", "Start timed out, some VideoPipeThreads are not running", DEBUG_CODE_LOCATION);
  if (!start_cameras)
    return;
  try {
    _cameraSet.start();
  } catch (const PipeError&) {
    throw;
  } catch (const Debug::ProgramError& error) {
    throw PipeError(error, DEBUG_CODE_LOCATION);
  }
}

void VideoPipe::stop()
{
  ov::thread::Lock lock(_mutex);
  if (!_running)
    return;
  // Cleared first, so a stop that fails is not repeated: the next call, also the destructor's,
  // returns at once.
  _running = false;
  // Taken while the threads still run. timingReport locks the pipe's mutex again on this thread,
  // so the mutex has to be recursive.
  Debug::logMessage(timingReport(), DEBUG_CODE_LOCATION);
  // The camera error is kept and not thrown at once, because leaving here would skip
  // stopAllThreads.
  std::optional<std::string> cameraFailure;
  try {
    _cameraSet.stop();
  } catch (const CameraError& error) {
    cameraFailure = error.messageText();
  }
  // The threads stop also when the cameras did not: none may outlive the pipe.
  const bool threadsStopped = _configuration->stopAllThreads();
  if (cameraFailure) {
    // Only one error can be thrown. The camera's wins, and a failure of the threads is then only
    // logged.
    if (!threadsStopped)
      Debug::logMessage("WARNING: Error occured when stopping VideoPipe threads", DEBUG_CODE_LOCATION);
    throw PipeError("VideoPipe", cameraFailure->c_str(), DEBUG_CODE_LOCATION);
  }
  if (!threadsStopped)
    throw PipeError("VideoPipe", "Error occured when stopping VideoPipe threads", DEBUG_CODE_LOCATION);
  Debug::logMessage("Stopped VideoPipe", DEBUG_CODE_LOCATION);
}

void VideoPipe::stopCameras()
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_running);
  // Production goes off first, otherwise the maker would keep refilling the queues during the
  // wait. The wait is limited to about one second, and the pause goes on after it whatever its
  // result.
  _dataMaker->setEnabled(false);
  _configuration->waitTillPipeEmpty(10, 100);
  _endPoint->restartProcessing();
  try {
    _cameraSet.stop();
  } catch (const CameraError& error) {
    Debug::logMessage("WARNING: Error Stopping Cameras: " + error.traceText(), DEBUG_CODE_LOCATION);
    throw PipeError("VideoPipe", error.messageText().c_str(), DEBUG_CODE_LOCATION);
  }
  Debug::logMessage("Stopped Cameras", DEBUG_CODE_LOCATION);
}

void VideoPipe::startCameras()
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_running);
  // The clock is reset before the cameras start and production is enabled after, so the first item
  // made from the restarted cameras sets the new start time.
  _dataMaker->resetStartTime();
  try {
    _cameraSet.start();
  } catch (const CameraError& error) {
    Debug::logMessage("WARNING: Error Starting Cameras: " + error.traceText(), DEBUG_CODE_LOCATION);
    throw PipeError("VideoPipe", error.messageText().c_str(), DEBUG_CODE_LOCATION);
  }
  Debug::logMessage("Started Cameras", DEBUG_CODE_LOCATION);
  _dataMaker->setEnabled(true);
}

std::string VideoPipe::timingReport() const
{
  ov::thread::Lock lock(_mutex);
  std::string report = "VideoPipe Timing Report\n";
  for (const Private::VideoPipeThreadInterface* thread : _configuration->threads())
    report += thread->timingReport();
  return report + _endPoint->timingReport();
}

bool VideoPipe::running() const
{
  ov::thread::Lock lock(_mutex);
  return _running;
}

int VideoPipe::numCameras() const
{
  return _cameraSet.numCameras();
}

std::shared_ptr<CameraPack::Camera> VideoPipe::camera(int index) const
{
  return _cameraSet.camera(index);
}

// Gives 0 while there is no configuration, unlike configuration(), which treats that as fatal.
float VideoPipe::dataMakerRate() const
{
  return _configuration ? _configuration->dataMakerThread()->processingRate() : 0.0f;
}

float VideoPipe::endPointRate() const
{
  return _configuration ? _configuration->endPointThread()->processingRate() : 0.0f;
}

} // namespace VideoPipePack
