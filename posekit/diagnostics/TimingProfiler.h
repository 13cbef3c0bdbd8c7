#pragma once
// Timer::TimingProfiler: an exponentially filtered period, jitter and rate
// meter fed with counter values; Timer::TimingProfilerSet: profilers keyed by
// number. Neither is locked: each belongs to the one thread that feeds it.

#include <cstdint>
#include <map>
#include <string>

namespace Timer {

class TimingProfiler {
public:
  /// Empty name, the performance counter's frequency, filter 0.9, no
  /// outlier threshold.
  TimingProfiler();
  /// - requires: clock_rate_hz > 0, 0 <= filter_amount < 1 (else
  ///   Debug::FatalProgramError). A negative threshold accepts every sample.
  TimingProfiler(const std::string& name, std::uint64_t clock_rate_hz, double filter_amount,
                 double outlier_threshold);

  void start(std::uint64_t t);
  /// Measures from the last tick held to t and disarms.
  void stop(std::uint64_t t);
  /// stop (when armed) and start: successive ticks measure event intervals.
  void tick(std::uint64_t t);

  /// Hertz; 1000 when the period is 1 ms or less (or unknown). With
  /// use_current, a longer wait since the last tick lowers the rate.
  double rate(bool use_current, std::uint64_t t) const;
  /// One line: padded name, period, variance and rate.
  std::string report(bool use_current, std::uint64_t t) const;

  const std::string& name() const { return _name; }
  double period() const { return _period; }
  double deviation() const { return _deviation; }
  std::int32_t count() const { return _count; }
  bool armed() const { return _armed; }

private:
  std::string _name;
  double _tick_period;
  double _filter_amount;
  double _outlier_threshold;
  std::uint64_t _last_tick = 0;
  bool _armed = false;
  double _period = 0.0;
  double _deviation = 0.0;
  std::int32_t _count = 0;
};

class TimingProfilerSet {
public:
  /// - requires: profile_id is new (else Debug::FatalProgramError).
  void addProfile(const std::string& name, std::int32_t profile_id, std::uint64_t clock_rate_hz,
                  double filter_amount, double outlier_threshold);
  /// - ensures: the id is present (else Debug::FatalProgramError).
  const TimingProfiler& findProfiler(std::int32_t profile_id) const;
  TimingProfiler& findProfiler(std::int32_t profile_id);

  void start(std::int32_t profile_id, std::uint64_t t) { findProfiler(profile_id).start(t); }
  void stop(std::int32_t profile_id, std::uint64_t t) { findProfiler(profile_id).stop(t); }
  void tick(std::int32_t profile_id, std::uint64_t t) { findProfiler(profile_id).tick(t); }
  double rate(std::int32_t profile_id, bool use_current, std::uint64_t t) const
  {
    return findProfiler(profile_id).rate(use_current, t);
  }
  std::string report(std::int32_t profile_id, bool use_current, std::uint64_t t) const
  {
    return findProfiler(profile_id).report(use_current, t);
  }
  /// Every profiler's report in ascending id order, each ended by "\n".
  std::string report(bool use_current, std::uint64_t t) const;

private:
  std::map<std::int32_t, TimingProfiler> _profilers;
};

} // namespace Timer
