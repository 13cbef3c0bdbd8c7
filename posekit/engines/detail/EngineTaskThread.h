#pragma once
// ov::engine::detail::EngineTaskThread: the thread on which an engine runs what its queued
// and camera slots ask of it. Those slots run on threads that hold locks of their own while
// they call (the FIFO-connection thread its pass, a camera its lock), and an engine step
// needs the engine lock, which an engine operation holds while it connects to the FIFO
// thread or reads the camera. So the slots only post here, and the task takes the engine
// lock with nothing else held.
//
//   tasks.post([this] { stop(); });
//
// Tasks run one at a time in the order posted. What a task raises is logged as a warning
// ("WARNING: Engine task failed: " + the text) and goes no further.
//
// Thread-safe. stop (also the destructor) discards the tasks that have not started, waits
// for a running one and ends the thread; posting afterwards does nothing. It must not be
// called with the engine lock held, nor from a task.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ov::engine::detail {

class EngineTaskThread
{
public:
  EngineTaskThread();
  EngineTaskThread(const EngineTaskThread&) = delete;
  EngineTaskThread& operator=(const EngineTaskThread&) = delete;
  ~EngineTaskThread();

  void post(std::function<void()> task);
  void stop();
  /// Waits until every task posted before the call has run (or the thread stopped).
  void drain();

private:
  void run();

  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<std::function<void()>> _tasks;
  bool _stopping = false;
  bool _busy = false;
  std::thread _thread;
};

} // namespace ov::engine::detail
