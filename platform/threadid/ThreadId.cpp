#include "platform/threadid/ThreadId.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform::threadid {

std::uint32_t currentThreadId()
{
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::gettid());
  return id;
}

bool hasEnded(std::uint32_t id)
{
  // Signal 0 only asks whether the thread is there, among this process's threads alone.
  return ::tgkill(::getpid(), static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

} // namespace platform::threadid
