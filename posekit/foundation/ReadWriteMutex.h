#pragma once
// Reader/writer mutex with upgradable ownership, and its scoped locks.
//
// At any moment the mutex has any number of ReadLock holders, or one
// UpgradableLock holder together with readers, or one exclusive holder
// (WriteLock, or UpgradeToWriteLock made from the UpgradableLock). An
// UpgradeToWriteLock waits until the readers are gone and gives the
// upgradable ownership back when destroyed. Not recursive: a thread must not
// take a second lock of the same mutex while it holds one.
//
// Thread-safe. Not copyable. Each acquisition is a profiled region; locking
// allocates nothing.

#include <memory>

namespace ov::thread {

class ReadWriteMutex
{
public:
  ReadWriteMutex();
  ReadWriteMutex(const ReadWriteMutex&) = delete;
  ReadWriteMutex& operator=(const ReadWriteMutex&) = delete;
  ~ReadWriteMutex();

private:
  friend class ReadLock;
  friend class WriteLock;
  friend class UpgradableLock;
  friend class UpgradeToWriteLock;
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

/// Shared ownership for the lock's lifetime.
class ReadLock
{
public:
  explicit ReadLock(ReadWriteMutex& mutex);
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ~ReadLock();

private:
  ReadWriteMutex& _mutex;
};

/// Exclusive ownership for the lock's lifetime.
class WriteLock
{
public:
  explicit WriteLock(ReadWriteMutex& mutex);
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock();

private:
  ReadWriteMutex& _mutex;
};

/// Upgradable ownership: shared with readers, exclusive among upgradable holders.
class UpgradableLock
{
public:
  explicit UpgradableLock(ReadWriteMutex& mutex);
  UpgradableLock(const UpgradableLock&) = delete;
  UpgradableLock& operator=(const UpgradableLock&) = delete;
  ~UpgradableLock();

private:
  friend class UpgradeToWriteLock;
  ReadWriteMutex& _mutex;
};

/// Turns an UpgradableLock's ownership exclusive for its own lifetime.
/// The UpgradableLock must outlive it.
class UpgradeToWriteLock
{
public:
  explicit UpgradeToWriteLock(UpgradableLock& lock);
  UpgradeToWriteLock(const UpgradeToWriteLock&) = delete;
  UpgradeToWriteLock& operator=(const UpgradeToWriteLock&) = delete;
  ~UpgradeToWriteLock();

private:
  ReadWriteMutex& _mutex;
};

} // namespace ov::thread
