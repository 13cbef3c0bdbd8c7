/*
 * Acquires and releases a mutex, with a flag recording whether this object holds it.
 */
#include "posekit/foundation/Lock.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ProfileEvent.h"

namespace ov::thread {

Lock::Lock(Mutex* mutex, bool lockNow) : _mutex_ptr(mutex)
{
  if (lockNow)
    lock();
}

Lock::~Lock()
{
  if (!_mutex_ptr || !_is_locked)
    return;
  // An exception leaving the destructor would end the program, so an InternalException from unlock
  // is logged instead.
  try {
    _mutex_ptr->unlock();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

void Lock::lock()
{
  OV_PRECONDITION(!_is_locked);
  if (_mutex_ptr) {
    // The region measures the time spent waiting for the mutex only.
    OV_PROFILE_CODE_REGION(region, "foundation!thread/lock!Lock::lock!");
    _mutex_ptr->lock();
    region.end();
  }
  // Set only after the mutex is acquired, so a throwing lock leaves nothing for the destructor to
  // release.
  _is_locked = true;
}

void Lock::unlock()
{
  OV_PRECONDITION(_is_locked);
  if (_mutex_ptr)
    _mutex_ptr->unlock();
  _is_locked = false;
}

void Lock::checkLockedOnce() const
{
  OV_CHECKCONDITION(_is_locked && _mutex_ptr && _mutex_ptr->count() == 1);
}

} // namespace ov::thread
