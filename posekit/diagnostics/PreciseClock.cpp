/*
 * Builds microsecond clocks from coarse system clocks and a fast counter. PreciseClocks first
 * measures the counter's frequency between two steps of each coarse clock, then ties a counter
 * value to a coarse time. Each later reading adds the counter ticks since the last stored pair,
 * and synchronises again when the result runs too far ahead of the coarse clock. Up time and UTC
 * keep separate state and locks; UTC also watches for jumps. The free functions and StopWatch use
 * one process-wide set, created on first use.
 */
#include "posekit/diagnostics/PreciseClock.h"

#include "posekit/diagnostics/CounterTimer.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PriorityZone.h"

#include "platform/clock/CoarseClock.h"
#include "platform/clock/PerformanceCounter.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace Timer {

using ov::timer::PreciseTimeValue;

namespace Private {

// Multiplying first keeps the fraction: 25,000,000 ticks at 10 MHz give 2,500,000,000 ns. Above
// about 18.4 billion ticks that product would overflow 64 bits, so the division comes first and
// the result is whole seconds. A zero frequency gives 0 rather than a division by zero.
std::uint64_t ticksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency)
{
  if (frequency == 0) {
    return 0;
  }
  constexpr std::uint64_t kBillion = 1000000000u;
  if (ticks > std::numeric_limits<std::uint64_t>::max() / kBillion) {
    return ticks / frequency * kBillion;
  }
  return ticks * kBillion / frequency;
}

struct ExtendedTickCount::State {
  std::function<std::uint32_t()> source;
  std::mutex mutex;
  std::uint32_t last = 0;
  std::int32_t wraps = 0;
};

ExtendedTickCount::ExtendedTickCount(std::function<std::uint32_t()> source) : _state(std::make_unique<State>())
{
  _state->source = std::move(source);
  // Seeds the comparison with a real reading, so the first read() has something to detect a wrap
  // against.
  _state->last = _state->source();
}

ExtendedTickCount::~ExtendedTickCount() = default;

std::uint64_t ExtendedTickCount::read()
{
  // The source is read inside the lock. Otherwise two threads could store their readings in the
  // opposite order, and the older one would look like a wrap.
  std::lock_guard<std::mutex> lock(_state->mutex);
  const std::uint32_t now = _state->source();
  // A smaller reading means the 32-bit count started over, which a millisecond count does after
  // about 49.7 days. One wrap is counted per read, so read() must run at least once in each such
  // period.
  if (now < _state->last) {
    ++_state->wraps;
  }
  _state->last = now;
  // The cast to unsigned before widening prevents sign extension. One wrap and a reading of 5 give
  // 4,294,967,301.
  return std::uint64_t(now) + (std::uint64_t(std::uint32_t(_state->wraps)) << 32);
}

PreciseTimeValue ExtendedTickCount::time() { return PreciseTimeValue::fromMilliseconds(std::int64_t(read())); }

// Named rather than anonymous: PreciseClocks::Impl, which has external linkage, holds
// ClockInfo members.
namespace precise_clock {

// Joins whole seconds and the part below a second: 2 s and 500 us give 2,000,500.
std::int64_t totalMicroseconds(const PreciseTimeValue& t) { return t.seconds() * 1000000 + t.microseconds(); }

/// One interpolated clock: the coarse clock plus counter ticks since the last
/// update.
struct ClockInfo {
  // Forms a pair with last_time: both stand for the same moment, and interpolation measures from
  // it.
  std::uint64_t last_counter = 0;
  // Nanoseconds below a whole microsecond, kept for the next reading so that frequent calls do not
  // lose time.
  std::uint32_t carried_nanoseconds = 0;
  PreciseTimeValue last_time;
  PreciseTimeValue previous_system_time; // the UTC clock's only
  std::uint64_t frequency = 1;
  PreciseTimeValue resolution;
  // How far the interpolated time may run ahead of the coarse one before a new synchronisation.
  PreciseTimeValue tolerance;
  PreciseTimeValue last_sync;
  // False until the first synchronisation, which keeps checkStability from comparing with an unset
  // last_sync.
  bool synchronised = false;
  // Stays set once set; from then on readings still interpolate but no longer synchronise for
  // running ahead.
  bool gave_up = false;
  mutable std::mutex mutex;

  /// The time `counter` stands for; `floor` is the coarse time read with it.
  PreciseTimeValue interpolate(std::uint64_t counter, const PreciseTimeValue& floor)
  {
    // Unsigned subtraction gives the right distance even if the counter wrapped once in between.
    const std::uint64_t ns = ticksToNanoseconds(counter - last_counter, frequency);
    std::uint64_t us = ns / 1000;
    // Two readings of 1500 and 1600 ns give 1 us with 500 carried, then 2 us with 100 carried. The
    // sum is at most 1998, so one subtraction is enough.
    carried_nanoseconds += std::uint32_t(ns % 1000);
    if (carried_nanoseconds > 999) {
      carried_nanoseconds -= 1000;
      ++us;
    }
    PreciseTimeValue candidate = last_time;
    candidate += PreciseTimeValue::fromMicroseconds(std::int64_t(us));
    // The result never falls behind the coarse clock. The carried remainder belonged to the
    // discarded estimate and goes with it.
    if (candidate < floor) {
      candidate = floor;
      carried_nanoseconds = 0;
    }
    return candidate;
  }

  void store(std::uint64_t counter, const PreciseTimeValue& time)
  {
    last_counter = counter;
    last_time = time;
  }
};

} // namespace precise_clock

struct PreciseClocks::Impl {
  using ClockInfo = precise_clock::ClockInfo;

  // Must stay declared before ticks, which is constructed from its tick_count; members are
  // initialised in declaration order.
  ClockSources sources;
  ExtendedTickCount ticks;
  ClockInfo up;
  ClockInfo utc;

  explicit Impl(ClockSources s) : sources(std::move(s)), ticks(sources.tick_count) {}

  void log(const std::string& message) const
  {
    // Calling an empty std::function throws, so a missing log is skipped.
    if (sources.log) {
      sources.log(message);
    }
  }

  template <class Read>
  void calibrate(ClockInfo& info, Read read, const char* resolution_text, const char* frequency_text,
                 int tolerance_factor)
  {
    PreciseTimeValue first_edge, second_edge, before_edge;
    std::uint64_t first_count = 0, second_count = 0;
    {
      // Optional, so that priority is raised only on request; the zones end with this block,
      // before any logging.
      std::optional<Thread::ProcessPriorityZone> process_zone;
      std::optional<Thread::ThreadPriorityZone> thread_zone;
      if (sources.raise_priority) {
        process_zone.emplace(Thread::REALTIME);
        thread_zone.emplace(Thread::REALTIME);
      }
      before_edge = read();
      // Spins until the coarse clock steps, because only at a step is its time known exactly. A
      // source that never advances would never let this end.
      do {
        first_edge = read();
      } while (first_edge == before_edge);
      first_count = sources.counter();
      info.resolution = first_edge;
      info.resolution -= before_edge;
      // Waits about ten steps so that the error at each edge weighs less. A resolution of 4 ms
      // sleeps 40 ms; one below 1 ms sleeps 0.
      sources.sleep_milliseconds(10 * (info.resolution.microseconds() / 1000));
      // Waking falls somewhere inside a step, so the end of the interval is again taken at an
      // edge.
      PreciseTimeValue before = read();
      do {
        second_edge = read();
      } while (second_edge == before);
      second_count = sources.counter();
    }
    log(resolution_text + std::to_string(info.resolution.microseconds()) + " us");

    // The whole interval between the edges, seconds included. A counter that
    // did not move, or edges that are not apart, leave the system's figure.
    PreciseTimeValue interval = second_edge;
    interval -= first_edge;
    const std::int64_t interval_us = precise_clock::totalMicroseconds(interval);
    const std::uint64_t counted = second_count - first_count;
    // The fallback of 1 keeps later divisions valid when the system reports no frequency.
    info.frequency = sources.counter_frequency == 0 ? 1 : sources.counter_frequency;
    // The last condition keeps the multiplication below from overflowing. As an example, 110,000
    // counts in 11,000 us give 10,000,000 per second.
    if (interval_us > 0 && counted > 0 && counted <= std::numeric_limits<std::uint64_t>::max() / 1000000u) {
      const std::uint64_t measured = counted * 1000000u / std::uint64_t(interval_us);
      if (measured > 0) {
        info.frequency = measured;
      }
    }
    log("Counter timer freq from OS: " + std::to_string(sources.counter_frequency) + " cycles/sec");
    log(frequency_text + std::to_string(info.frequency) + " cycles/sec");
    info.tolerance = info.resolution;
    info.tolerance *= tolerance_factor;
  }

  /// Step 2 of a synchronisation: false when the clock gave up.
  bool checkStability(ClockInfo& info, const PreciseTimeValue& now, const char* unstable_text)
  {
    if (info.synchronised) {
      PreciseTimeValue since = now;
      since -= info.last_sync;
      // Needing another synchronisation within a minute suggests that counter and clock disagree,
      // so the tolerance doubles. From 2 ms, six such quick repeats reach 128 ms, and the seventh
      // finds it above 0.1 s and gives up. Repeats further apart leave the tolerance alone.
      if (since < 60.0) {
        if (info.tolerance > 0.1) {
          info.gave_up = true;
          log(unstable_text);
          return false;
        }
        info.tolerance *= 2;
      }
    }
    return true;
  }

  void synchroniseUpTime()
  {
    log(std::string());
    const PreciseTimeValue now = ticks.time();
    if (!checkStability(up, now, "Unstable up-time clock detected. Giving up on precision estimates.")) {
      return;
    }
    PreciseTimeValue edge;
    // Also waits for the coarse clock to catch up with the last time given out, since
    // interpolation may have run ahead; up time therefore does not go back.
    do {
      edge = ticks.time();
    } while (edge == now || edge < up.last_time);
    up.store(sources.counter(), edge);
    up.last_sync = edge;
    up.carried_nanoseconds = 0;
    up.synchronised = true;
  }

  void synchroniseUtc(bool force)
  {
    log(std::string());
    const PreciseTimeValue now = sources.system_time();
    // A forced synchronisation follows a jump of the system clock, so it neither widens the
    // tolerance nor counts towards giving up.
    if (!force && !checkStability(utc, now, "Unstable system clock detected. Giving up on precision estimates.")) {
      return;
    }
    PreciseTimeValue edge;
    // Unlike the up-time loop, this accepts an earlier time, because the system clock can be set
    // back.
    do {
      edge = sources.system_time();
    } while (edge == now);
    utc.store(sources.counter(), edge);
    utc.last_sync = edge;
    utc.carried_nanoseconds = 0;
    // The next jump is measured from this edge, not from the reading before the wait.
    utc.previous_system_time = edge;
    utc.synchronised = true;
  }
};

// Each clock is calibrated before it is synchronised, so its starting pair is fresh. With a 1 ms
// resolution the factors allow 2 ms for up time and 32 ms for UTC. No locks are taken, as no other
// thread can reach the object yet.
PreciseClocks::PreciseClocks(ClockSources sources) : _impl(std::make_unique<Impl>(std::move(sources)))
{
  Impl& impl = *_impl;
  impl.calibrate(
      impl.up, [&impl] { return impl.ticks.time(); }, "System Up-Time clock resolution: ",
      "Counter timer freq vs up-time clock: ", 2);
  impl.synchroniseUpTime();
  impl.calibrate(
      impl.utc, [&impl] { return impl.sources.system_time(); }, "System UTC clock resolution: ",
      "Counter timer freq vs system UTC clock: ", 32);
  impl.synchroniseUtc(false);
}

PreciseClocks::~PreciseClocks() = default;

PreciseTimeValue PreciseClocks::tickCountTime() { return _impl->ticks.time(); }

PreciseTimeValue PreciseClocks::upTime()
{
  Impl& impl = *_impl;
  std::lock_guard<std::mutex> lock(impl.up.mutex);
  const PreciseTimeValue tick = impl.ticks.time();
  const std::uint64_t counter = impl.sources.counter();
  const PreciseTimeValue candidate = impl.up.interpolate(counter, tick);
  if (!impl.up.gave_up) {
    PreciseTimeValue ahead = candidate;
    ahead -= tick;
    // The lock stays held while synchronising, so other callers wait for the coarse step too. If
    // the clock gives up here, last_time is still the previous result.
    if (ahead > impl.up.tolerance) {
      impl.synchroniseUpTime();
      return impl.up.last_time;
    }
  }
  impl.up.store(counter, candidate);
  return candidate;
}

bool PreciseClocks::utcTime(PreciseTimeValue& time, double largest_gap_seconds)
{
  Impl& impl = *_impl;
  std::lock_guard<std::mutex> lock(impl.utc.mutex);
  const PreciseTimeValue system = impl.sources.system_time();
  const std::uint64_t counter = impl.sources.counter();
  PreciseTimeValue jump = system;
  jump -= impl.utc.previous_system_time;
  impl.utc.previous_system_time = system;
  // The difference includes the time between calls: with a limit of 5 s, calls 10 s apart report a
  // jump even if nobody set the clock.
  const bool jumped = std::fabs(jump.toSeconds()) > largest_gap_seconds;
  if (jumped) {
    impl.synchroniseUtc(true);
  } else {
    const PreciseTimeValue candidate = impl.utc.interpolate(counter, system);
    PreciseTimeValue ahead = candidate;
    ahead -= system;
    if (!impl.utc.gave_up && ahead > impl.utc.tolerance) {
      impl.synchroniseUtc(false);
    } else {
      impl.utc.store(counter, candidate);
    }
  }
  // Each branch leaves its answer in last_time; when the clock has just given up, that is the
  // value stored before.
  time = impl.utc.last_time;
  return jumped;
}

// Read without the lock because the frequency is set only during construction; tolerance and
// gave_up can change later and need it.
std::uint64_t PreciseClocks::upTimeFrequency() const { return _impl->up.frequency; }
std::uint64_t PreciseClocks::utcFrequency() const { return _impl->utc.frequency; }
PreciseTimeValue PreciseClocks::upTimeTolerance() const
{
  std::lock_guard<std::mutex> lock(_impl->up.mutex);
  return _impl->up.tolerance;
}
bool PreciseClocks::upTimeGaveUp() const
{
  std::lock_guard<std::mutex> lock(_impl->up.mutex);
  return _impl->up.gave_up;
}
bool PreciseClocks::utcGaveUp() const
{
  std::lock_guard<std::mutex> lock(_impl->utc.mutex);
  return _impl->utc.gave_up;
}

namespace {

// The process's clocks are never destroyed: threads of the library may still read them
// while the statics' destructors run at exit.
ExtendedTickCount& systemTicks()
{
  // Separate from the tick count inside systemClocks, so tickCountTime() works without waiting for
  // calibration.
  static ExtendedTickCount& ticks = *new ExtendedTickCount(&::platform::clock::tickCount);
  return ticks;
}

PreciseClocks& systemClocks()
{
  // The first caller pays for the calibration sleeps and spins, and threads arriving meanwhile
  // wait for the static's initialisation.
  static PreciseClocks& clocks = *new PreciseClocks([] {
    ClockSources sources;
    sources.tick_count = &::platform::clock::tickCount;
    sources.system_time = [] {
      return PreciseTimeValue::fromMilliseconds(::platform::clock::coarseSystemTimeMilliseconds());
    };
    sources.counter = [] { return performanceCounterTimer().count(); };
    sources.counter_frequency = performanceCounterTimer().frequency();
    sources.sleep_milliseconds = [](int ms) { Thread::msleep(ms); };
    sources.log = [](const std::string& message) { Debug::logMessage(message, DEBUG_CODE_LOCATION); };
    sources.raise_priority = true;
    return sources;
  }());
  return clocks;
}

} // namespace
} // namespace Private

PreciseTimeValue tickCountTime() { return Private::systemTicks().time(); }

PreciseTimeValue currentUpTime() { return Private::systemClocks().upTime(); }

bool currentUtcTime(PreciseTimeValue& time, double largest_gap_seconds)
{
  return Private::systemClocks().utcTime(time, largest_gap_seconds);
}

// Counter mode never touches the interpolated clocks, so it does not trigger their calibration.
StopWatch::StopWatch(bool counter_mode) : _counter_mode(counter_mode)
{
  if (_counter_mode) {
    _start_count = performanceCounterTimer().count();
  } else {
    _start_time = currentUpTime();
  }
}

namespace {
PreciseTimeValue counterDifference(std::uint64_t difference)
{
  const std::uint64_t frequency = performanceCounterTimer().frequency();
  // Same overflow rule as ticksToNanoseconds: at 10 MHz, differences beyond about 21 days are
  // reported in whole seconds.
  const std::uint64_t us = difference > std::numeric_limits<std::uint64_t>::max() / 1000000u
                               ? difference / frequency * 1000000u
                               : difference * 1000000u / frequency;
  return PreciseTimeValue::fromMicroseconds(std::int64_t(us));
}
} // namespace

PreciseTimeValue StopWatch::lap()
{
  if (_counter_mode) {
    const std::uint64_t now = performanceCounterTimer().count();
    const PreciseTimeValue result = counterDifference(now - _start_count);
    // The reading that ends this lap also starts the next, so no time is lost between laps.
    _start_count = now;
    return result;
  }
  const PreciseTimeValue now = currentUpTime();
  PreciseTimeValue result = now;
  result -= _start_time;
  _start_time = now;
  return result;
}

PreciseTimeValue StopWatch::elapsed() const
{
  if (_counter_mode) {
    return counterDifference(performanceCounterTimer().count() - _start_count);
  }
  PreciseTimeValue result = currentUpTime();
  result -= _start_time;
  return result;
}

} // namespace Timer
