/*
 * Drives a gain controller: each pass calls adjustGains, waits the time it returned and parks if a
 * pause is pending. The flags under _parkMutex carry the requests; pause sets one, while resume
 * and stop write all three and then wake the thread. The cycle itself runs without that mutex, so
 * a request need not wait for it to finish.
 */
#include "posekit/cameras/GainControllerLoop.h"

#include "posekit/cameras/GainControllerBase.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <chrono>
#include <exception>
#include <string>

namespace GainControllerPack {

GainControllerLoop::GainControllerLoop(GainControllerBase* controller)
    : CleanThread("GainControllerLoop"), _controller(controller)
{
  DEBUG_PRECONDITION(_controller);
  setPriority(Thread::REALTIME);
}

GainControllerLoop::~GainControllerLoop()
{
  Debug::logMessage("", DEBUG_CODE_LOCATION);
}

void GainControllerLoop::pause()
{
  const std::lock_guard<std::mutex> lock(_parkMutex);
  _pauseRequested = true;
}

void GainControllerLoop::resume()
{
  {
    const std::lock_guard<std::mutex> lock(_parkMutex);
    _pauseRequested = false;
    _paused = false;
    // Left true after a stop, this flag would end every wait at once and keep a restarted thread
    // from parking.
    _stopping = false;
  }
  _wake.notify_all();
}

bool GainControllerLoop::paused() const
{
  const std::lock_guard<std::mutex> lock(_parkMutex);
  return _paused;
}

void GainControllerLoop::stop(int timeLimitMs)
{
  {
    const std::lock_guard<std::mutex> lock(_parkMutex);
    _stopping = true;
    _pauseRequested = false;
    _paused = false;
  }
  // The flags are set before the wake and the wake comes before the base's stop, so a sleeping
  // thread leaves its wait and can end.
  _wake.notify_all();
  CleanThread::stop(timeLimitMs);
}

void GainControllerLoop::main()
{
  processOnce();
}

void GainControllerLoop::processOnce()
{
  int wait = 0;
  // Any failure of a cycle is logged and the loop goes on: a loop that ended
  // silently would leave the cameras uncontrolled without a word.
  try {
    wait = _controller->adjustGains();
  } catch (const std::exception& error) {
    Debug::logMessage(std::string("WARNING: Error occurred in GainController loop: ") + error.what(),
                      DEBUG_CODE_LOCATION);
    // The failed cycle returned no wait; with 0 a lasting failure would repeat and log without a
    // break.
    wait = _controller->updatePeriod.value();
  } catch (...) {
    Debug::logMessage("WARNING: Error occurred in GainController loop: unknown exception",
                      DEBUG_CODE_LOCATION);
    wait = _controller->updatePeriod.value();
  }
  std::unique_lock<std::mutex> lock(_parkMutex);
  // Only _stopping ends this wait early: a pause asked for 10 ms into a 100 ms wait takes effect
  // about 90 ms later, and a resume before then cancels it.
  if (wait > 0)
    _wake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return _stopping; });
  if (_pauseRequested && !_paused && !_stopping) {
    _paused = true;
    _wake.wait(lock, [this] { return !_paused || _stopping; });
  }
}

} // namespace GainControllerPack
