#pragma once
// Lock policies: how a host class guards its own state.
//
//   class Cache : public ov::thread::policy::ObjectLevelLockable<Cache>
//   {
//     void put(...) { Lock lock(*this); ... }
//   };
//
// ObjectLevelLockable gives every host object one recursive Mutex; its Lock
// holds that mutex from construction to destruction. SingleThreaded has the
// same interface and locks nothing, for hosts used by one thread only.

#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"

namespace ov::thread::policy {

template <class Host>
class ObjectLevelLockable
{
public:
  ObjectLevelLockable() = default;
  ObjectLevelLockable(const ObjectLevelLockable&) = delete;
  ObjectLevelLockable& operator=(const ObjectLevelLockable&) = delete;

  /// An ov::thread::Lock on the host's mutex, locked at construction.
  class Lock : public ov::thread::Lock
  {
  public:
    explicit Lock(const ObjectLevelLockable& host) : ov::thread::Lock(&host._mutex, true) {}
  };

protected:
  ~ObjectLevelLockable() = default;
  /// The host's mutex (for a WaitCondition or a Lock made unlocked).
  ov::thread::Mutex& objectMutex() const noexcept { return _mutex; }

private:
  mutable ov::thread::Mutex _mutex;
};

template <class Host>
class SingleThreaded
{
public:
  class Lock
  {
  public:
    explicit Lock(const SingleThreaded&) noexcept {}
  };

protected:
  ~SingleThreaded() = default;
};

} // namespace ov::thread::policy
