/*
 * Sets the calling thread's nice value through a process-wide function pointer, which starts at
 * the Linux setter and can be swapped while threads use it.
 */
#include "platform/threadpriority/ThreadPriority.h"

#include <atomic>

#include <sys/resource.h>
#include <unistd.h>

namespace platform::threadpriority {
namespace {

bool systemSetter(Level level)
{
  // With PRIO_PROCESS and a thread id, Linux sets that one thread's nice.
  const id_t thread = static_cast<id_t>(::gettid());
  return ::setpriority(PRIO_PROCESS, thread, niceValue(level)) == 0;
}

std::atomic<PrioritySetter> g_setter{&systemSetter};

} // namespace

int niceValue(Level level)
{
  switch (level) {
  case Level::Idle: return 19;
  case Level::Low: return 10;
  case Level::BelowNormal: return 5;
  case Level::Normal: return 0;
  case Level::AboveNormal: return -5;
  case Level::High: return -10;
  case Level::Realtime: return -20;
  }
  // Reached only by a value outside the enumerators, which counts as normal.
  return 0;
}

bool setCurrentThreadPriority(Level level)
{
  return g_setter.load(std::memory_order_acquire)(level);
}

void setPrioritySetter(PrioritySetter setter)
{
  // The stored pointer is never null, so setCurrentThreadPriority calls it unchecked.
  g_setter.store(setter ? setter : &systemSetter, std::memory_order_release);
}

} // namespace platform::threadpriority
