/*
 * Reads the coarse clocks through two replaceable function pointers held in atomics, so a reader
 * on any thread calls either the system source or a whole replacement.
 */
#include "platform/clock/CoarseClock.h"

#include <atomic>
#include <ctime>

namespace platform::clock {

namespace {

std::int64_t milliseconds(clockid_t id)
{
  timespec now{};
  clock_gettime(id, &now);
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The narrowing keeps the low 32 bits, so 4294967301 ms reads as 5. Differences between two counts
// survive the wrap when taken in unsigned 32-bit arithmetic.
std::uint32_t systemTickCount() { return std::uint32_t(std::uint64_t(milliseconds(CLOCK_MONOTONIC_COARSE))); }
std::int64_t systemCoarseTime() { return milliseconds(CLOCK_REALTIME_COARSE); }

std::atomic<TickCountSource> g_tickSource{&systemTickCount};
std::atomic<SystemTimeSource> g_timeSource{&systemCoarseTime};

} // namespace

std::uint32_t tickCount() { return g_tickSource.load(std::memory_order_acquire)(); }
std::int64_t coarseSystemTimeMilliseconds() { return g_timeSource.load(std::memory_order_acquire)(); }

void setTickCountSource(TickCountSource source)
{
  g_tickSource.store(source ? source : &systemTickCount, std::memory_order_release);
}

void setCoarseSystemTimeSource(SystemTimeSource source)
{
  g_timeSource.store(source ? source : &systemCoarseTime, std::memory_order_release);
}

} // namespace platform::clock
