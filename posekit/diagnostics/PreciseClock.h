#pragma once
// Precise clocks to the microsecond from coarse system clocks: the up time
// (monotonic since system start) and the UTC time, each the coarse clock
// interpolated with the fine counter, calibrated at first use and
// re-synchronised when the interpolation drifts beyond a tolerance.
//
// Thread-safe: each clock serialises its calls under its own lock, the
// extended tick count under a third. The first call of either clock pays the
// calibration (about twenty coarse ticks at raised priority).

#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Timer {

/// The tick count (milliseconds since system start) extended past its 32-bit
/// wrap. A wrap is seen only if it is read at least once every 49.7 days.
ov::timer::PreciseTimeValue tickCountTime();

/// The precise up time; two calls in a row never go back.
ov::timer::PreciseTimeValue currentUpTime();

/// Writes the precise UTC time to `time`. Returns true when the system time
/// moved by more than `largest_gap_seconds` (either way) since the previous
/// call; the clock has then re-synchronised to the system time.
bool currentUtcTime(ov::timer::PreciseTimeValue& time, double largest_gap_seconds);

/// A lap timer over the fine counter (counter mode) or the up-time clock.
/// A plain value, not synchronised.
class StopWatch {
public:
  explicit StopWatch(bool counter_mode = true);
  /// The time since the start; now becomes the new start.
  ov::timer::PreciseTimeValue lap();
  /// The time since the start.
  ov::timer::PreciseTimeValue elapsed() const;

private:
  ov::timer::PreciseTimeValue _start_time;
  std::uint64_t _start_count = 0;
  bool _counter_mode;
};

namespace Private {

/// Counter ticks to nanoseconds at `frequency`, without overflow for large
/// tick counts. A frequency of 0 gives 0.
std::uint64_t ticksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency);

/// What the clocks read and call; the process-wide clocks use the system's,
/// tests their own.
struct ClockSources {
  std::function<std::uint32_t()> tick_count;                  // milliseconds, wraps
  std::function<ov::timer::PreciseTimeValue()> system_time;  // UTC, coarse
  std::function<std::uint64_t()> counter;
  std::uint64_t counter_frequency = 1; // as the system reports it
  std::function<void(int)> sleep_milliseconds;
  std::function<void(const std::string&)> log;
  bool raise_priority = false; // real-time priority during calibration
};

/// The tick count with its wraps counted.
class ExtendedTickCount {
public:
  explicit ExtendedTickCount(std::function<std::uint32_t()> source);
  ~ExtendedTickCount();
  /// Milliseconds.
  std::uint64_t read();
  ov::timer::PreciseTimeValue time();

private:
  struct State;
  std::unique_ptr<State> _state;
};

/// Both precise clocks over one set of sources; calibrates when made.
class PreciseClocks {
public:
  explicit PreciseClocks(ClockSources sources);
  ~PreciseClocks();
  PreciseClocks(const PreciseClocks&) = delete;
  PreciseClocks& operator=(const PreciseClocks&) = delete;

  ov::timer::PreciseTimeValue tickCountTime();
  ov::timer::PreciseTimeValue upTime();
  bool utcTime(ov::timer::PreciseTimeValue& time, double largest_gap_seconds);

  /// For tests and the log: the frequencies measured against each clock, the
  /// current tolerances and whether a clock gave up on drift checks.
  std::uint64_t upTimeFrequency() const;
  std::uint64_t utcFrequency() const;
  ov::timer::PreciseTimeValue upTimeTolerance() const;
  bool upTimeGaveUp() const;
  bool utcGaveUp() const;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace Private
} // namespace Timer
