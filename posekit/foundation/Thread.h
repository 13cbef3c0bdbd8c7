#pragma once
// Named worker threads that start synchronously and stop by interruption, and
// the library's interruptible sleep.
//
// A Thread runs one main function on a thread of its own. `start` returns once
// the new thread is registered in the ThreadRegistry, has its priority and has
// run the initialisation function, so the owner can rely on all three. The
// destructor interrupts the thread and joins it: the main function sees a
// ThreadInterruptedException at its next wait point (a WaitCondition wait,
// `msleep`, a `join`) and must otherwise return by itself, or the destructor
// blocks. Exceptions never leave the thread: an interruption is logged at
// level 3, any other std::exception at level 0. A Thread runs its function at
// most once.
//
// Bound to its owner: only the owner calls `start`, `join` and the destructor.
// Not copyable.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/String.h"
#include "posekit/foundation/WaitCondition.h"

#include <functional>
#include <memory>
#include <utility>

namespace boost {
class thread;
}

namespace ov::thread {

/// Scheduling priorities, lowest first.
enum Priority : int
{
  PRIORITY_IDLE = 0,
  PRIORITY_LOW = 1,
  PRIORITY_BELOW_NORMAL = 2,
  PRIORITY_NORMAL = 3,
  PRIORITY_ABOVE_NORMAL = 4,
  PRIORITY_HIGH = 5,
  PRIORITY_REALTIME = 6,
  PRIORITY_LOWEST = PRIORITY_IDLE,
  PRIORITY_HIGHEST = PRIORITY_REALTIME,
};

/// "PRIORITY_IDLE" ... "PRIORITY_REALTIME".
/// - requires: "index >= ov::thread::PRIORITY_LOWEST" and
///   "index <= ov::thread::PRIORITY_HIGHEST".
ov::string::String toString(Priority index);

/// Sleeps the calling thread; an interruption (pending or arriving) ends the
/// sleep with ThreadInterruptedException. 0 returns at once unless an
/// interruption is pending.
void msleep(int milliseconds);

class Thread
{
public:
  /// Keeps everything; with `startMode` 1 the thread is started (see
  /// `start`) before the constructor returns, any other value leaves that to
  /// the owner. `init` may be empty.
  template <class MainFunction>
  Thread(const ov::string::String& name, MainFunction mainFunction, int startMode,
         std::function<void()> init = {}, Priority priority = PRIORITY_NORMAL)
      : m_main(std::move(mainFunction)), m_init(std::move(init)), m_name(name),
        m_priority(priority)
  {
    if (startMode == 1)
      start();
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  /// Interrupts and joins the thread. Never throws.
  ~Thread();

  /// Starts the thread and waits (not interruptible) until it has registered,
  /// set its priority and run the initialisation function; does nothing once
  /// started. Throws ThreadResourceException (code 1002, the system's text)
  /// when no thread can be created; the Thread may then be started again.
  void start();

  /// Waits for the thread to end; returns at once when it never started or
  /// was joined before. An interruption of the joining thread gives
  /// ThreadInterruptedException.
  void join();

  /// The registry id of the thread; 0 before it started.
  int id() const { return m_id; }

private:
  void main();
  void adjustThreadPriority();

  std::function<void()> m_main;
  std::function<void()> m_init;
  std::unique_ptr<boost::thread> m_thread;
  ov::string::String m_name;
  bool m_started = false;
  Priority m_priority;
  int m_id = 0;
  Mutex m_mutex;
  WaitCondition m_startedCondition;
};

} // namespace ov::thread
