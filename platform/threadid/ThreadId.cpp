#include "platform/threadid/ThreadId.h"

#include <unistd.h>

namespace platform::threadid {

std::uint32_t currentThreadId()
{
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::gettid());
  return id;
}

} // namespace platform::threadid
