#pragma once
// Recursive mutex that counts how often its owner holds it.
//
// The count lets code assert that the calling thread holds a mutex exactly
// once (Lock::checkLockedOnce), which a wait needs: it releases one level.
// The mutex also remembers its owning thread, so that an unlock by a thread
// that holds no level of it is refused instead of releasing someone else's
// lock.
//
// Thread-safe. Not copyable. Threads waiting for it acquire it in no
// guaranteed order.

#include <atomic>
#include <mutex>
#include <thread>

namespace ov::thread {

class Mutex
{
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  /// A mutex must be free when destroyed; if it is not, the failed check
  /// "_count == 0" is logged (a destructor does not throw) and the levels the
  /// destroying thread holds are released.
  ~Mutex();

  /// Blocks while another thread owns the mutex; the owner may lock again.
  void lock();
  /// Releases one level.
  /// requires: the calling thread holds the mutex, else the check condition
  ///   "_count >= 0" fails and nothing is released.
  void unlock();
  /// How many levels the calling thread holds (0 when another thread, or no
  /// thread, owns the mutex).
  int count() const noexcept;

private:
  std::recursive_mutex _mutex;
  // Written only by the owner while it holds the mutex; read by any thread to
  // decide whether it is the owner.
  std::atomic<std::thread::id> _owner{};
  int _count = 0;
};

} // namespace ov::thread
