/*
 * Binds CounterTimer to the platform's performance counter and holds the shared timer.
 */
#include "posekit/diagnostics/CounterTimer.h"

#include "platform/clock/PerformanceCounter.h"

namespace Timer {

namespace Private {
std::uint64_t PerformanceCounterTimerImpl::frequency()
{
  return ::platform::clock::performanceFrequency();
}
std::uint64_t PerformanceCounterTimerImpl::count()
{
  return ::platform::clock::performanceCounter();
}
} // namespace Private

const PerformanceCounterTimer& performanceCounterTimer()
{
  // The language runs this initialisation once, even when threads race here.
  static const PerformanceCounterTimer timer;
  return timer;
}

} // namespace Timer
