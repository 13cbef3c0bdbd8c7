/*
 * Turns counter values into a smoothed period, its typical deviation and a rate in hertz. start
 * notes a counter value, stop converts the distance to seconds and blends it into the averages,
 * and tick chains the two. rate and report only read that state. The set looks profilers up by id
 * and forwards to them.
 */
#include "posekit/diagnostics/TimingProfiler.h"

#include "posekit/diagnostics/CounterTimer.h"
#include "posekit/diagnostics/ProgramError.h"

#include <QString>
#include <QTextStream>

#include <cmath>

namespace Timer {

namespace {
constexpr std::size_t kNameWidth = 35;
}

TimingProfiler::TimingProfiler()
    : TimingProfiler(std::string(), performanceCounterTimer().frequency(), 0.9, -1.0)
{
}

TimingProfiler::TimingProfiler(const std::string& name, std::uint64_t clock_rate_hz, double filter_amount,
                               double outlier_threshold)
    : _name(name), _tick_period(0.0), _filter_amount(filter_amount), _outlier_threshold(outlier_threshold)
{
  DEBUG_PRECONDITION(clock_rate_hz > 0);
  DEBUG_PRECONDITION(_filter_amount >= 0.0);
  DEBUG_PRECONDITION(_filter_amount < 1.0);
  // Seconds per count, set only after the checks so that a zero rate is never divided by: 1000000
  // Hz gives 0.000001.
  _tick_period = 1.0 / double(clock_rate_hz);
}

void TimingProfiler::start(std::uint64_t t)
{
  _last_tick = t;
  _armed = true;
}

void TimingProfiler::stop(std::uint64_t t)
{
  // The subtraction is unsigned, so t must not lie before _last_tick; an earlier value would wrap
  // to a huge interval.
  const double h = double(t - _last_tick) * _tick_period;
  // The first sample becomes the period as it is, with no outlier test, since there is nothing to
  // compare it with.
  if (_count <= 0) {
    _deviation = 0.0;
    ++_count;
    _period = h;
  } else {
    // Distance from the old period, so it must be taken before _period changes. With filter 0.9,
    // period 0.010 and a sample of 0.020, o is 0.010 and the new period 0.1 * 0.020 + 0.9 * 0.010
    // = 0.011.
    const double o = std::fabs(h - _period);
    // A rejected sample leaves period, deviation and count alone. The comparison is strict, so a
    // threshold of 0 rejects everything after the first sample.
    if (_outlier_threshold < 0.0 || _outlier_threshold > o) {
      _deviation = _count == 1 ? o : (1.0 - _filter_amount) * o + _filter_amount * _deviation;
      ++_count;
      _period = (1.0 - _filter_amount) * h + _filter_amount * _period;
    }
  }
  _armed = false;
}

void TimingProfiler::tick(std::uint64_t t)
{
  // The first tick only arms, so five ticks from a fresh profiler measure four intervals.
  if (_armed) {
    stop(t);
  }
  start(t);
}

double TimingProfiler::rate(bool use_current, std::uint64_t t) const
{
  double p = _period;
  if (use_current && _armed) {
    const double since = double(t - _last_tick) * _tick_period;
    // Only a wait longer than the period counts: at 0.02 s the rate is 50, and after 0.1 s of
    // silence it falls to 10.
    if (since > p) {
      p = since;
    }
  }
  // The limit also avoids dividing by the zero period of a profiler without samples.
  return p > 0.001 ? 1.0 / p : 1000.0;
}

std::string TimingProfiler::report(bool use_current, std::uint64_t t) const
{
  QString text;
  QTextStream stream(&text);
  // Right-aligns names: one of 6 characters gets 29 spaces. The test also keeps the unsigned
  // difference from wrapping for longer names, which are printed whole.
  if (_name.size() < kNameWidth) {
    stream << QString(int(kNameWidth - _name.size()), QLatin1Char(' '));
  }
  const double hz = rate(use_current, t);
  stream << QString::fromStdString(_name) << QLatin1String(": period ") << Qt::fixed
         << qSetRealNumberPrecision(3) << _period << QLatin1String("(s) variance ") << _deviation
         << QLatin1String("(s) rate ");
  // 1000 is what rate returns for a tiny or unknown period, so it is printed as not available.
  if (std::fabs(hz - 1000.0) <= 0.001) {
    stream << QLatin1String("N/A");
  } else {
    stream << hz << QLatin1String("(hz)");
  }
  stream.flush();
  return text.toStdString();
}

void TimingProfilerSet::addProfile(const std::string& name, std::int32_t profile_id, std::uint64_t clock_rate_hz,
                                   double filter_amount, double outlier_threshold)
{
  // emplace would silently keep the old profiler for a duplicate id, so the check comes first.
  DEBUG_PRECONDITION(_profilers.find(profile_id) == _profilers.end());
  _profilers.emplace(profile_id, TimingProfiler(name, clock_rate_hz, filter_amount, outlier_threshold));
}

const TimingProfiler& TimingProfilerSet::findProfiler(std::int32_t profile_id) const
{
  auto i = _profilers.find(profile_id);
  DEBUG_POSTCONDITION(i != _profilers.end());
  return i->second;
}

TimingProfiler& TimingProfilerSet::findProfiler(std::int32_t profile_id)
{
  auto i = _profilers.find(profile_id);
  DEBUG_POSTCONDITION(i != _profilers.end());
  return i->second;
}

std::string TimingProfilerSet::report(bool use_current, std::uint64_t t) const
{
  std::string text;
  for (const auto& [id, profiler] : _profilers) {
    text += profiler.report(use_current, t);
    text += '\n';
  }
  return text;
}

} // namespace Timer
