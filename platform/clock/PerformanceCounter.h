#pragma once
// The fine counter of the system (the stand-in for the performance counter):
// a monotonic count that no clock setting or frequency slewing touches.
//
// Thread-safe. The source can be replaced (tests feed chosen counts); the
// replacement is process-wide and must outlive its use.

#include <cstdint>

namespace platform::clock {

/// The current count.
std::uint64_t performanceCounter();
/// Counts per second (never 0).
std::uint64_t performanceFrequency();

/// A source of counts and its frequency; a null count restores the system
/// counter. A frequency of 0 is taken as 1.
using CounterSource = std::uint64_t (*)();
void setPerformanceCounterSource(CounterSource source, std::uint64_t frequency);

} // namespace platform::clock
