#pragma once
// For tests: a child process that takes a named semaphore's guard and holds
// it until it is killed, as a run that crashes holds it. Header-only.

#include "platform/namedsemaphore/NamedSemaphore.h"

#include <csignal>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace platform::namedsemaphore {

class GuardInChild
{
public:
  /// Starts the child and waits until it has taken the guard (or failed to).
  explicit GuardInChild(const std::string& name)
  {
    int ready[2];
    if (::pipe(ready) != 0)
      return;
    child_ = ::fork();
    if (child_ == 0) {
      std::unique_ptr<NamedSemaphore> guard;
      const char answer = NamedSemaphore::create(name, guard) == CreateResult::Created ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1)
        ::_exit(2);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    holds_ = child_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~GuardInChild() { kill(); }

  GuardInChild(const GuardInChild&) = delete;
  GuardInChild& operator=(const GuardInChild&) = delete;

  /// Whether the child holds the guard.
  bool holds() const { return holds_; }

  /// Kills the child without a chance to close anything, and reaps it.
  /// Answers whether it died by the signal.
  bool kill()
  {
    if (child_ <= 0)
      return false;
    ::kill(child_, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(child_, &status, 0) == child_;
    child_ = -1;
    holds_ = false;
    return reaped && WIFSIGNALED(status);
  }

private:
  pid_t child_ = -1;
  bool holds_ = false;
};

} // namespace platform::namedsemaphore
