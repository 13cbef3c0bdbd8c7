#pragma once
// Wall-clock time of the system, the stand-in for the C run time's _ftime64.
//
// Thread-safe. The source can be replaced (tests feed fixed times); the
// replacement is process-wide and must outlive its use.

#include <cstdint>

namespace platform::clock {

/// Milliseconds since 1970-01-01 00:00:00 UTC, truncated (not rounded).
std::int64_t wallClockMilliseconds();

/// A source of wall-clock milliseconds; nullptr restores the system clock.
using WallClockSource = std::int64_t (*)();
void setWallClockSource(WallClockSource source);

} // namespace platform::clock
