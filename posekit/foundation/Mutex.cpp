#include "posekit/foundation/Mutex.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/ThreadSanitizerNotes.h"

namespace ov::thread {

Mutex::~Mutex()
{
  const bool heldByMe = _owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  const bool held = _owner.load(std::memory_order_relaxed) != std::thread::id();
  try {
    if (held)
      ov::debug::detail::throwCheckconditionFailed("_count == 0", __LINE__, __FILE__,
                                                   "ov::thread::Mutex::~Mutex");
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
  // Destroying a locked mutex is undefined; what the destroying thread holds
  // it can at least give back. A mutex held by another thread is that
  // thread's fault and cannot be mended here.
  if (heldByMe) {
    for (; _count > 0; --_count)
      _mutex.unlock();
    _owner.store(std::thread::id(), std::memory_order_relaxed);
  }
  forgetMutex(&_mutex);
}

void Mutex::lock()
{
  _mutex.lock();
  if (_count == 0)
    _owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++_count;
}

void Mutex::unlock()
{
  // Tested before anything changes: a thread that holds no level (its own
  // count would fall below zero) releases nothing, not even a level that
  // another thread holds.
  if (_owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || _count <= 0)
    ov::debug::detail::throwCheckconditionFailed("_count >= 0", __LINE__, __FILE__,
                                                 "ov::thread::Mutex::unlock");
  if (--_count == 0)
    _owner.store(std::thread::id(), std::memory_order_relaxed);
  _mutex.unlock();
}

int Mutex::count() const noexcept
{
  return _owner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? _count : 0;
}

} // namespace ov::thread
