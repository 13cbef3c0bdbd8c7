#pragma once
// The system's coarse clocks (the stand-ins for the tick count and the
// system time): cheap reads with a resolution of a scheduler tick.
//
// Thread-safe. The sources can be replaced (tests feed wraps and jumps); a
// replacement is process-wide and must outlive its use.

#include <cstdint>

namespace platform::clock {

/// Milliseconds since system start, modulo 2^32 (wraps every 49.7 days).
std::uint32_t tickCount();
/// Milliseconds since 1970-01-01 00:00:00 UTC from the coarse real-time clock.
std::int64_t coarseSystemTimeMilliseconds();

using TickCountSource = std::uint32_t (*)();
using SystemTimeSource = std::int64_t (*)();
/// nullptr restores the system clock.
void setTickCountSource(TickCountSource source);
void setCoarseSystemTimeSource(SystemTimeSource source);

} // namespace platform::clock
