/*
 * Hands out pooled frames as a script tells it, while tests change the script from other threads.
 * accessVideoFrame reads the mode under _scriptMutex and gives nothing, raises, waits or goes on
 * to makeFrame, which numbers and stamps the frame under the same lock. One condition variable,
 * _changed, serves both the blocked access and the test in waitUntilBlocked, so wake-ups go to all
 * waiters. The running state and the failure switches are atomics, read without the lock.
 */
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include "posekit/cameras/CameraInstanceInfo.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"

#include <chrono>

namespace testing_support {

namespace {

CameraPack::CameraInstanceInfo scriptedInfo()
{
  return CameraPack::CameraInstanceInfo("ScriptedCamera", 0, "ScriptedCamera", {}, "", "", 55.0f);
}

ov::image::coords::LensParameters scriptedLens(int cols, int rows)
{
  // For 64 x 48 this gives 64, 64, 31.5 and 23.5; dividing by 2.0 keeps the half.
  return ov::image::coords::LensParameters(cols, cols, (cols - 1) / 2.0, (rows - 1) / 2.0, 0, 0, cols, rows);
}

} // namespace

ScriptedCamera::ScriptedCamera(int cols, int rows, ov::image::ImageCode code, double frame_rate,
                               int pool_frames)
    : Camera(scriptedInfo(), scriptedLens(cols, rows), {}), _format(code, frame_rate, cols, rows),
      _poolFrames(pool_frames), _pool(std::make_shared<CameraPack::VideoFramePool>())
{
  std::shared_ptr<ov::image::ImageBase> image = ov::image::ops::create::create(code, ov::vector::iVector2(cols, rows));
  ov::image::ops::create::clear(*image);
  _image = image;
  _pool->setBufferSize(_pool, static_cast<unsigned>(pool_frames));
  _pool->setHeapLimit(0);
  _pool->open();
}

ScriptedCamera::~ScriptedCamera()
{
  stop();
}

void ScriptedCamera::setMode(Mode mode)
{
  std::lock_guard<std::mutex> lock(_scriptMutex);
  _mode = mode;
  // An access that is already waiting stays blocked after a change of mode, because its condition
  // looks only at _releases and _running.
  _changed.notify_all();
}

void ScriptedCamera::setErrorText(const std::string& text)
{
  std::lock_guard<std::mutex> lock(_scriptMutex);
  _errorText = text;
}

void ScriptedCamera::setNextFrameNumber(int number)
{
  std::lock_guard<std::mutex> lock(_scriptMutex);
  _nextFrameNumber = number;
}

void ScriptedCamera::scriptTimes(const ov::timer::PreciseTimeValue& up, const ov::timer::PreciseTimeValue& utc,
                                 double step_seconds)
{
  std::lock_guard<std::mutex> lock(_scriptMutex);
  _nextUp = up;
  _nextUtc = utc;
  _step = step_seconds;
}

void ScriptedCamera::setStartRaises(bool raises, bool tagged)
{
  // 0 raises nothing, 1 a plain program error, 2 the camera's tagged error; tagged has no effect
  // when raises is false.
  _startRaises = raises ? (tagged ? 2 : 1) : 0;
}

void ScriptedCamera::release()
{
  std::lock_guard<std::mutex> lock(_scriptMutex);
  // Counted, so a release that comes before the access is kept: two releases let two accesses
  // through.
  ++_releases;
  _changed.notify_all();
}

bool ScriptedCamera::waitUntilBlocked(int timeout_ms)
{
  std::unique_lock<std::mutex> lock(_scriptMutex);
  return _changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return _blocked; });
}

const std::string& ScriptedCamera::typeName() const
{
  static const std::string name = "ScriptedCamera";
  return name;
}

CameraPack::VideoFormat ScriptedCamera::currentVideoFormat() const
{
  if (_formatRaises) {
    // Needed for _errorText only; the switch itself is atomic.
    std::lock_guard<std::mutex> lock(_scriptMutex);
    throw Debug::Error<CameraPack::Camera>("Camera", "Format failure: ", _errorText, DEBUG_CODE_LOCATION);
  }
  return _format;
}

bool ScriptedCamera::setVideoFormat(const CameraPack::VideoFormat&)
{
  return false;
}

bool ScriptedCamera::setSyncMaster(const std::shared_ptr<CameraPack::Camera>&)
{
  ++_syncMasterCalls;
  return !_refusesSyncMaster;
}

void ScriptedCamera::start()
{
  // Both errors leave before _running is touched, so a start that raises does not change the
  // running state.
  if (_startRaises == 2)
    throw Debug::Error<CameraPack::Camera>("Camera", "Scripted start failure", DEBUG_CODE_LOCATION);
  if (_startRaises == 1)
    throw Debug::ProgramError("Scripted", "Scripted start failure", DEBUG_CODE_LOCATION);
  if (_startWorks)
    _running = true;
}

void ScriptedCamera::stop()
{
  if (_stopWorks)
    _running = false;
  // _running changes outside the lock. Taking the lock before notifying keeps the wake-up from
  // falling between a waiter's check and its sleep, where it would be lost. After
  // setStopWorks(false) the woken access finds its condition still false and waits on.
  std::lock_guard<std::mutex> lock(_scriptMutex);
  _changed.notify_all();
}

std::shared_ptr<CameraPack::VideoFrame> ScriptedCamera::accessVideoFrame()
{
  // Counted before the mode is looked at, so accesses that give no frame or raise count too.
  ++_accessCount;
  std::unique_lock<std::mutex> lock(_scriptMutex);
  switch (_mode) {
  case Mode::NoFrame:
    return nullptr;
  case Mode::Raise:
    throw Debug::Error<CameraPack::Camera>("Camera", "Access failure: ", _errorText, DEBUG_CODE_LOCATION);
  case Mode::Block:
    _blocked = true;
    _changed.notify_all();
    // On a stopped camera this does not wait. A release still pending wins over the stop: the
    // frame is delivered, and null comes only when _releases is 0.
    _changed.wait(lock, [this] { return _releases > 0 || !_running; });
    _blocked = false;
    if (_releases == 0)
      return nullptr;
    --_releases;
    break;
  case Mode::Deliver:
    break;
  }
  return makeFrame();
}

// The caller must hold _scriptMutex, since the number and the times are read and moved on here.
std::shared_ptr<CameraPack::VideoFrame> ScriptedCamera::makeFrame()
{
  // When the pool gives no frame, the number and times stay as they are, so the next frame
  // delivered leaves no gap.
  std::shared_ptr<CameraPack::VideoFrame> frame = _pool->get(0);
  if (!frame)
    return nullptr;
  frame->setSourceImage(_image);
  frame->setFrameNumber(static_cast<std::uint32_t>(_nextFrameNumber++));
  // The times step after use: from 10 s with a step of 0.5, frames carry 10, 10.5 and 11.
  if (_nextUp) {
    frame->setUpTime(*_nextUp);
    frame->setUtcTime(_nextUtc);
    *_nextUp += _step;
    _nextUtc += _step;
  } else {
    ov::timer::PreciseTimeValue utc;
    Timer::currentUtcTime(utc, 1.0);
    frame->setUpTime(Timer::currentUpTime());
    frame->setUtcTime(utc);
  }
  return frame;
}

} // namespace testing_support
