#pragma once
// Scoped lock on an ov::thread::Mutex.
//
// A Lock holds its mutex at most once. lock() and unlock() alternate strictly;
// the destructor releases what the Lock holds. A Lock on a null mutex only
// toggles its flag. Waits of WaitCondition take the Lock and release it once.
//
// Bound to one thread: a Lock is used by the thread that made it.

namespace ov::thread {

class Mutex;

class Lock
{
public:
  /// Locks at once when lockNow is true. The mutex is not owned and may be null.
  explicit Lock(Mutex* mutex, bool lockNow = true);
  explicit Lock(Mutex& mutex, bool lockNow = true) : Lock(&mutex, lockNow) {}
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  /// Releases one level when this Lock holds the mutex.
  ~Lock();

  /// requires: "!_is_locked". Acquiring is a profiled region.
  void lock();
  /// requires: "_is_locked".
  void unlock();
  /// Check condition "_is_locked && _mutex_ptr && _mutex_ptr->count() == 1":
  /// this Lock holds a mutex, and the calling thread holds it exactly once.
  void checkLockedOnce() const;

  bool isLocked() const noexcept { return _is_locked; }
  Mutex* mutex() const noexcept { return _mutex_ptr; }

private:
  Mutex* _mutex_ptr;
  bool _is_locked = false;
};

} // namespace ov::thread
