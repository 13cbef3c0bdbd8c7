#pragma once
// Timer::CounterTimer: the fine counter of the system with the frequency read
// once when the timer is made. Thread-safe (the frequency is constant).

#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>

namespace Timer {

namespace Private {
/// Reads the system's performance counter.
struct PerformanceCounterTimerImpl {
  static std::uint64_t frequency();
  static std::uint64_t count();
};
} // namespace Private

template <class Impl>
class CounterTimer {
public:
  CounterTimer() : _frequency(Impl::frequency()) {}

  /// Counts per second, never 0.
  std::uint64_t frequency() const { return _frequency; }
  std::uint64_t count() const { return Impl::count(); }

  /// The time from `start` to `end` (negative when end is earlier).
  ov::timer::PreciseTimeValue elapsed(std::uint64_t start, std::uint64_t end) const
  {
    const std::int64_t difference = std::int64_t(end - start);
    const std::int64_t frequency = std::int64_t(_frequency);
    const std::int64_t seconds = difference / frequency;
    // The remainder is below the frequency, so the product stays in range for
    // any frequency below 9.2e12.
    const std::int64_t microseconds = (difference % frequency) * 1000000 / frequency;
    return ov::timer::PreciseTimeValue::fromSecondsAndMicroseconds(seconds, std::int32_t(microseconds));
  }

private:
  std::uint64_t _frequency;
};

using PerformanceCounterTimer = CounterTimer<Private::PerformanceCounterTimerImpl>;

/// The process-wide performance-counter timer, made on first use.
const PerformanceCounterTimer& performanceCounterTimer();

} // namespace Timer
