/*
 * Watches one process through a pidfd, or by its id when none could be opened. The constructor
 * settles which way is used and check() follows it, with _goneAtStart going before both. Each
 * descriptor has one owner: a move leaves -1 behind, so it is closed once.
 */
#include "platform/processwatch/ProcessWatch.h"

#include <cerrno>
#include <utility>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::processwatch {
namespace {

int openPidfd(pid_t pid) noexcept
{
#ifdef SYS_pidfd_open
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  // Differs from ESRCH, so the constructor does not take the process for gone.
  errno = ENOSYS;
  return -1;
#endif
}

} // namespace

WatchedProcess::WatchedProcess(pid_t pid) : _pid(pid)
{
  if (pid <= 0) {
    // kill() would address process groups with such an id.
    _goneAtStart = true;
    return;
  }
  _fd = openPidfd(pid);
  if (_fd < 0 && errno == ESRCH)
    _goneAtStart = true;
}

WatchedProcess::~WatchedProcess()
{
  if (_fd >= 0)
    ::close(_fd);
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : _pid(other._pid), _fd(std::exchange(other._fd, -1)), _goneAtStart(other._goneAtStart),
      _error(other._error)
{
}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept
{
  if (this != &other) {
    if (_fd >= 0)
      ::close(_fd);
    _pid = other._pid;
    _fd = std::exchange(other._fd, -1);
    _goneAtStart = other._goneAtStart;
    _error = other._error;
  }
  return *this;
}

Liveness WatchedProcess::check() const noexcept
{
  if (_goneAtStart)
    return Liveness::Gone;
  if (_fd >= 0) {
    // A pidfd becomes readable when its process ends.
    pollfd p{_fd, POLLIN, 0};
    // A timeout of 0 makes this a query that does not wait.
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) {
      _error = errno;
      return Liveness::Unknown;
    }
    if (ready == 0)
      return Liveness::Alive;
    if (p.revents & POLLIN)
      return Liveness::Gone;
    // Ready without POLLIN says nothing about the process, so the answer stays Unknown.
    _error = EBADF;
    return Liveness::Unknown;
  }
  if (::kill(_pid, 0) == 0)
    return Liveness::Alive;
  if (errno == ESRCH)
    return Liveness::Gone;
  if (errno == EPERM)
    return Liveness::Alive;
  _error = errno;
  return Liveness::Unknown;
}

} // namespace platform::processwatch
