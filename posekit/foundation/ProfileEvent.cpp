#include "posekit/foundation/ProfileEvent.h"

#include <mutex>

namespace ov::debug::profiling {
namespace {

// A plain mutex: acquiring the library's own Lock is itself a profiled region.
std::mutex& registrationMutex()
{
  static std::mutex m;
  return m;
}

std::int32_t g_event_count = 0;

} // namespace

void registerEvent(ProfileEvent* event)
{
  if (event->id.load(std::memory_order_acquire) != 0)
    return;
  std::lock_guard<std::mutex> guard(registrationMutex());
  if (event->id.load(std::memory_order_relaxed) == 0)
    event->id.store(++g_event_count, std::memory_order_release);
}

// No profile consumer exists yet, so no event is ever enabled and entries and
// exits have nowhere to go.
void beginCodeRegion(ProfileEvent* event) { registerEvent(event); }

void endCodeRegion(ProfileEvent* event) { registerEvent(event); }

} // namespace ov::debug::profiling
