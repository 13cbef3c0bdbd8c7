#pragma once
// The diagnostics layer's table of the process's threads: kernel thread id to
// a readable name, "Main(4242)" for the main thread. Every code location takes
// its thread name from here, and it decides which thread is the main thread.
//
// Thread-safe. One process-wide object, made on first use and destroyed at
// exit before the logger. Registration takes the singleton creation mutex and
// then the registry's lock, always in that order; nothing is logged while
// either is held.

#include "posekit/diagnostics/SingletonHolder.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Thread {

class ThreadRegistry {
public:
  /// Makes sure the debug logger exists first, so that it outlives the registry.
  ThreadRegistry();
  ~ThreadRegistry();
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;

  /// Registers the calling thread as "Main" and as the main thread, then puts
  /// it into its apartment.
  /// Throws Debug::FatalProgramError "Main thread already registered" when a
  /// main thread exists, or what registerThisThread throws.
  void registerMainThread();
  /// Registers the calling thread as name + "(" + id + ")" and logs
  /// "Thread \"name\" has started (id=N)".
  /// Throws Debug::FatalProgramError "Thread already registered: " (details the
  /// name) when the thread is registered already.
  void registerThisThread(const std::string& name);
  /// Removes the calling thread; a thread that is not registered is only logged.
  void unregisterThisThread();

  /// The registered name of a thread, or its decimal id when it is not registered.
  std::string nameOf(std::uint32_t threadId) const;
  /// nameOf the calling thread.
  std::string currentThreadName() const;
  /// Whether the calling thread is the registered main thread (no lock).
  bool isMainThread() const;
  bool hasMainThread() const;

  /// isMainThread of the registry, false while it is being made or after it
  /// went at exit; never creates it.
  static bool callingThreadIsMain();
  /// The kernel's id of the calling thread.
  static std::uint32_t currentThreadId();

private:
  // Called with the creation mutex and the table's lock held.
  std::string insert(std::uint32_t id, const std::string& name);
  // Called after both are released.
  static void announce(std::uint32_t id, const std::string& name, const std::string& registeredName);

  mutable std::recursive_mutex _lock;
  std::map<std::uint32_t, std::string> _threads;
  std::atomic<std::uint32_t> _mainThreadId{0};
};

using ThreadRegistryHolder =
    Pattern::Singleton::SingletonHolder<ThreadRegistry, Pattern::Singleton::BeforeCritical>;

} // namespace Thread
