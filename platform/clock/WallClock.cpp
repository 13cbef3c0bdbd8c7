/*
 * Reads the real-time clock in milliseconds through an atomic function pointer that tests can
 * swap.
 */
#include "platform/clock/WallClock.h"

#include <atomic>
#include <ctime>

namespace platform::clock {
namespace {

std::int64_t systemWallClock()
{
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Integer division drops the part below a millisecond: 1 s and 999999 ns give 1000, not 1001.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<WallClockSource> g_wallClockSource{&systemWallClock};

} // namespace

std::int64_t wallClockMilliseconds()
{
  return g_wallClockSource.load(std::memory_order_acquire)();
}

void setWallClockSource(WallClockSource source)
{
  g_wallClockSource.store(source ? source : &systemWallClock, std::memory_order_release);
}

} // namespace platform::clock
