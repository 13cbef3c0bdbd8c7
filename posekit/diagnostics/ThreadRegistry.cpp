/*
 * Maps kernel thread ids to readable names and remembers which id is the main thread. Registration
 * changes the table through insert under the creation mutex and the table's lock, then calls
 * announce once both are released. Name lookups need only the table's lock, and the main thread
 * test reads an atomic.
 */
#include "posekit/diagnostics/ThreadRegistry.h"

#include "posekit/diagnostics/CrashHandler.h"
#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/WinComInitializer.h"
#include "platform/threadid/ThreadId.h"
#include "platform/threadname/ThreadName.h"

namespace Thread {

// The holder inserts the registry's tracker only after this constructor returns, so the logger's
// tracker is already in the list. With equal longevities the newer tracker goes first, which still
// destroys the registry before the logger.
ThreadRegistry::ThreadRegistry() { Debug::Private::DebugLoggerHolder::instance(); }

ThreadRegistry::~ThreadRegistry() = default;

std::uint32_t ThreadRegistry::currentThreadId()
{
  return ::platform::threadid::currentThreadId();
}

void ThreadRegistry::registerMainThread()
{
  const std::uint32_t id = currentThreadId();
  std::string registeredName;
  {
    Pattern::Singleton::Detail::CreationLock creation;
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // Zero stands for "no main thread yet". Checking and storing under one hold of the lock keeps
    // two threads from both becoming main.
    if (_mainThreadId.load() != 0)
      throw Debug::FatalProgramError("Fatal Error", "Main thread already registered", DEBUG_CODE_LOCATION);
    // Must precede the store: if insert throws because this thread is already registered,
    // _mainThreadId stays 0.
    registeredName = insert(id, "Main");
    _mainThreadId.store(id);
  }
  announce(id, "Main", registeredName);
  Platform::Private::WinComInitializerHolder::instance();
}

void ThreadRegistry::registerThisThread(const std::string& name)
{
  const std::uint32_t id = currentThreadId();
  std::string registeredName;
  {
    // A thread making a singleton already holds the creation mutex and may then need a thread name
    // from this table. Taking the two in the opposite order here could deadlock with it.
    Pattern::Singleton::Detail::CreationLock creation;
    std::lock_guard<std::recursive_mutex> lock(_lock);
    registeredName = insert(id, name);
  }
  announce(id, name, registeredName);
}

std::string ThreadRegistry::insert(std::uint32_t id, const std::string& name)
{
  if (_threads.count(id) != 0)
    throw Debug::FatalProgramError("Fatal Error", "Thread already registered: ", name, DEBUG_CODE_LOCATION);
  // Id 4242 with the name "Main" gives "Main(4242)".
  std::string registeredName = name + "(" + std::to_string(id) + ")";
  // Runs before the emplace, so an exception from it leaves the table unchanged.
  Debug::installUnexpectedHandler();
  _threads.emplace(id, registeredName);
  return registeredName;
}

void ThreadRegistry::announce(std::uint32_t id, const std::string& name, const std::string& registeredName)
{
  // Outside the locks: the logger takes them again for the line's location,
  // and its listeners may log from other threads.
  ::platform::threadname::setCurrentThreadName(registeredName);
  Debug::logMessage("Thread \"" + name + "\" has started (id=" + std::to_string(id) + ")", DEBUG_CODE_LOCATION);
}

void ThreadRegistry::unregisterThisThread()
{
  const std::uint32_t id = currentThreadId();
  // The closing line still carries the registered name in its location.
  const Debug::CodeLocation location = DEBUG_CODE_LOCATION;
  std::string registeredName;
  bool found = false;
  {
    Pattern::Singleton::Detail::CreationLock creation;
    std::lock_guard<std::recursive_mutex> lock(_lock);
    const auto entry = _threads.find(id);
    if (entry != _threads.end()) {
      found = true;
      // Copied before the erase, which invalidates the entry. _mainThreadId is not touched, so
      // isMainThread stays true for a main thread that has unregistered.
      registeredName = entry->second;
      _threads.erase(entry);
    }
  }
  if (found) {
    Debug::logMessage("Thread \"" + registeredName + "\" has ended", location);
    return;
  }
  Debug::logMessage("WARNING: Calling thread not found in thread registry:" + std::to_string(id), location);
  Debug::logMessage("Thread (" + std::to_string(id) + ") has ended", location);
}

std::string ThreadRegistry::nameOf(std::uint32_t threadId) const
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  const auto entry = _threads.find(threadId);
  return entry != _threads.end() ? entry->second : std::to_string(threadId);
}

std::string ThreadRegistry::currentThreadName() const { return nameOf(currentThreadId()); }

bool ThreadRegistry::isMainThread() const
{
  const std::uint32_t main = _mainThreadId.load();
  return main != 0 && main == currentThreadId();
}

bool ThreadRegistry::callingThreadIsMain()
{
  // _creating is a plain bool written under this mutex, hence the lock. Once exists() holds,
  // instance() returns the ready object and creates nothing.
  Pattern::Singleton::Detail::CreationLock creation;
  if (!ThreadRegistryHolder::exists() || ThreadRegistryHolder::isCreating())
    return false;
  return ThreadRegistryHolder::instance().isMainThread();
}

bool ThreadRegistry::hasMainThread() const
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  return _mainThreadId.load() != 0;
}

} // namespace Thread
