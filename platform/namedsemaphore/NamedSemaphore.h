#pragma once
// Named semaphores as a single-instance guard, the stand-in for a Windows
// named semaphore that one run creates and a second run finds.
//
// On Linux: a POSIX named semaphore (sem_open) paired with an flock on
// "$XDG_RUNTIME_DIR/<name>.lock" (the name without its leading "/"), which
// the creator holds for the guard's whole life. A POSIX semaphore outlives a
// crashed process, the lock does not: a start that finds the semaphore but
// gets the lock knows the owner has died, takes the semaphore over and runs.
// Without $XDG_RUNTIME_DIR the lock is taken in /run/user/<uid> when that
// folder is the user's own, and otherwise the semaphore alone decides.
//
// Thread-compatible: one object is used by one thread at a time. Tests give
// their guards names of their own and their own $XDG_RUNTIME_DIR.

#include <memory>
#include <string>

namespace platform::namedsemaphore {

enum class CreateResult {
  /// This process made the semaphore and holds the guard.
  Created,
  /// The semaphore was left by a run that died; this process holds the guard now.
  TakenOver,
  /// Another live process holds the guard.
  AlreadyExists,
  /// Neither could be made (the error number is in errno); nothing is held.
  Failed,
};

class NamedSemaphore
{
public:
  /// Creates the semaphore name ("/" and a name without further "/"; initial
  /// count 1) and takes its guard. semaphore holds the guard for Created and
  /// TakenOver, and is null otherwise.
  static CreateResult create(const std::string& name, std::unique_ptr<NamedSemaphore>& semaphore);

  /// The lock file that goes with name; empty when no folder for it exists.
  static std::string lockFilePath(const std::string& name);

  /// Closes the semaphore, removes its name and releases the guard.
  ~NamedSemaphore();

  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  const std::string& name() const;
  /// Whether the semaphore was left by a dead run and taken over.
  bool tookOver() const;

private:
  NamedSemaphore(std::string name, void* semaphore, int lockFd, bool tookOver);

  std::string name_;
  void* semaphore_;
  int lockFd_;
  bool tookOver_;
};

const char* toString(CreateResult result);

} // namespace platform::namedsemaphore
