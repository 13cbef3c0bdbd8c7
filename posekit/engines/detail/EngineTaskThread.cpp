/*
 * Runs posted closures one by one on a thread that starts with the object and lives until stop.
 * post, stop, drain and the loop in run share the queue and two flags under one mutex. A single
 * condition variable wakes both the loop and the drainers, hence notify_all. The lock is released
 * while a task runs, so a task may itself post.
 */
#include "posekit/engines/detail/EngineTaskThread.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <exception>
#include <string>

namespace ov::engine::detail {

namespace {

void logFailure(const std::string& text)
{
  Debug::logMessage("WARNING: Engine task failed: " + text,
                    Debug::CodeLocation(__LINE__, __FILE__, "ov::engine::detail::EngineTaskThread::run"));
}

} // namespace

// _thread is declared last, so the mutex, queue and flags exist before run touches them.
EngineTaskThread::EngineTaskThread() : _thread([this] { run(); }) {}

EngineTaskThread::~EngineTaskThread()
{
  stop();
}

void EngineTaskThread::post(std::function<void()> task)
{
  {
    std::lock_guard<std::mutex> guard(_mutex);
    if (_stopping)
      return;
    _tasks.push_back(std::move(task));
  }
  _changed.notify_all();
}

void EngineTaskThread::stop()
{
  {
    std::lock_guard<std::mutex> guard(_mutex);
    _stopping = true;
    _tasks.clear();
  }
  _changed.notify_all();
  if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
    _thread.join();
}

void EngineTaskThread::drain()
{
  std::unique_lock<std::mutex> lock(_mutex);
  // _busy counts too, because a running task has already left the queue.
  _changed.wait(lock, [this] { return _stopping || (_tasks.empty() && !_busy); });
}

void EngineTaskThread::run()
{
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    _changed.wait(lock, [this] { return _stopping || !_tasks.empty(); });
    if (_stopping)
      break;
    std::function<void()> task = std::move(_tasks.front());
    _tasks.pop_front();
    _busy = true;
    lock.unlock();
    try {
      try {
        task();
      } catch (const Debug::ProgramError& e) {
        logFailure(e.messageText());
      } catch (const Debug::FatalProgramError& e) {
        logFailure(e.messageText());
      } catch (const std::exception& e) {
        logFailure(e.what());
      }
    } catch (...) {
      // A log that fails has nowhere left to go.
    }
    // The captures are destroyed without the lock, so their destructors may post, and before _busy
    // falls, so a drain that ends without a stop finds them gone.
    task = nullptr;
    lock.lock();
    _busy = false;
    _changed.notify_all();
  }
  _busy = false;
  _changed.notify_all();
}

} // namespace ov::engine::detail
