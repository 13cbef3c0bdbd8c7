/*
 * Supplies a nanosecond count and its frequency from two process-wide atomics, which are replaced
 * together so that counts divided by frequency still give seconds.
 */
#include "platform/clock/PerformanceCounter.h"

#include <atomic>
#include <ctime>

namespace platform::clock {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000u;

std::uint64_t systemCounter()
{
  // CLOCK_MONOTONIC_RAW: not slewed by time synchronisation, so the counter's
  // frequency is constant.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return std::uint64_t(now.tv_sec) * kNanosecondsPerSecond + std::uint64_t(now.tv_nsec);
}

std::atomic<CounterSource> g_counterSource{&systemCounter};
std::atomic<std::uint64_t> g_frequency{kNanosecondsPerSecond};

} // namespace

std::uint64_t performanceCounter()
{
  return g_counterSource.load(std::memory_order_acquire)();
}

std::uint64_t performanceFrequency() { return g_frequency.load(std::memory_order_acquire); }

void setPerformanceCounterSource(CounterSource source, std::uint64_t frequency)
{
  if (source == nullptr) {
    g_frequency.store(kNanosecondsPerSecond, std::memory_order_release);
    g_counterSource.store(&systemCounter, std::memory_order_release);
    return;
  }
  // A zero becomes 1 so that callers can divide by the frequency. It is stored before the source:
  // a thread whose acquire load sees the new source then also sees a frequency at least as new.
  g_frequency.store(frequency == 0 ? 1 : frequency, std::memory_order_release);
  g_counterSource.store(source, std::memory_order_release);
}

} // namespace platform::clock
