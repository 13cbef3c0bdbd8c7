#pragma once
// Whether a process still runs, the stand-in for enumerating the running
// processes and looking for an id among them.
//
// On Linux a process is watched through a pidfd taken when the watch begins
// (pidfd_open), so that an id the system hands to a new process after the
// watched one ended is never taken for it. Where pidfds are not available
// the id is checked with kill(pid, 0): ESRCH means gone, EPERM alive.
//
// A WatchedProcess is bound to one thread at a time; check() may be called
// from any thread that holds it.

#include <sys/types.h>

namespace platform::processwatch {

enum class Liveness {
  Alive,
  Gone,
  /// The check itself failed (error() tells why).
  Unknown
};

class WatchedProcess
{
public:
  /// Begins the watch. A process that is already gone is Gone from the start.
  explicit WatchedProcess(pid_t pid);
  ~WatchedProcess();
  WatchedProcess(WatchedProcess&& other) noexcept;
  WatchedProcess& operator=(WatchedProcess&& other) noexcept;
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  pid_t pid() const noexcept { return _pid; }
  /// Whether the watch holds a pidfd (else the id is checked).
  bool exact() const noexcept { return _fd >= 0; }
  Liveness check() const noexcept;
  /// The errno of the last check that answered Unknown.
  int error() const noexcept { return _error; }

private:
  pid_t _pid = 0;
  int _fd = -1;
  bool _goneAtStart = false;
  mutable int _error = 0;
};

} // namespace platform::processwatch
