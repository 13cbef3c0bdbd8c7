/*
 * Maps each scoped lock onto one ownership mode of a boost::shared_mutex: the constructor blocks
 * until it has that mode and the destructor gives the same mode back. UpgradeToWriteLock reaches
 * the mutex through the UpgradableLock it converts, so it has to be destroyed first. Every
 * constructor opens its profiled region before it blocks, so the wait falls inside the region.
 */
#include "posekit/foundation/ReadWriteMutex.h"

#include "posekit/foundation/ProfileEvent.h"

#include <boost/thread/shared_mutex.hpp>

namespace ov::thread {

struct ReadWriteMutex::Impl
{
  boost::shared_mutex mutex;
};

ReadWriteMutex::ReadWriteMutex() : _impl(std::make_unique<Impl>()) {}

// Defaulted here because unique_ptr can delete Impl only where Impl is complete.
ReadWriteMutex::~ReadWriteMutex() = default;

ReadLock::ReadLock(ReadWriteMutex& mutex) : _mutex(mutex)
{
  OV_PROFILE_CODE_REGION(region, "foundation!thread/readwritemutex!ReadLock::ReadLock!");
  _mutex._impl->mutex.lock_shared();
}

ReadLock::~ReadLock() { _mutex._impl->mutex.unlock_shared(); }

WriteLock::WriteLock(ReadWriteMutex& mutex) : _mutex(mutex)
{
  OV_PROFILE_CODE_REGION(region, "foundation!thread/readwritemutex!WriteLock::WriteLock!");
  _mutex._impl->mutex.lock();
}

WriteLock::~WriteLock() { _mutex._impl->mutex.unlock(); }

UpgradableLock::UpgradableLock(ReadWriteMutex& mutex) : _mutex(mutex)
{
  OV_PROFILE_CODE_REGION(region,
                         "foundation!thread/readwritemutex!UpgradableLock::UpgradableLock!");
  _mutex._impl->mutex.lock_upgrade();
}

UpgradableLock::~UpgradableLock() { _mutex._impl->mutex.unlock_upgrade(); }

UpgradeToWriteLock::UpgradeToWriteLock(UpgradableLock& lock) : _mutex(lock._mutex)
{
  OV_PROFILE_CODE_REGION(region,
                         "foundation!thread/readwritemutex!UpgradeToWriteLock::UpgradeToWriteLock!");
  // Converts in one step, so no other writer gets in between and whatever was read under the
  // UpgradableLock still holds.
  _mutex._impl->mutex.unlock_upgrade_and_lock();
}

// Restores the mode that the UpgradableLock's destructor will release.
UpgradeToWriteLock::~UpgradeToWriteLock() { _mutex._impl->mutex.unlock_and_lock_upgrade(); }

} // namespace ov::thread
