#pragma once
// The calling thread's x87 floating-point control word, the stand-in for the
// C run time's _controlfp_s precision control.
//
// The precision-control field (bits 8-9) decides the significand width of
// x87 results: 0x000 24 bits, 0x200 53 bits, 0x300 64 bits (0x100 is
// reserved). On x86-64, float and double arithmetic runs on SSE and ignores
// the field; only long double results follow it. Linux starts threads with
// 64-bit precision.
//
// Per thread. On processors without an x87 unit the word is kept in a
// thread-local variable, so callers behave alike everywhere.

#include <cstdint>

namespace platform::fpu {

inline constexpr std::uint16_t kPrecisionMask = 0x300;
inline constexpr std::uint16_t kPrecision24 = 0x000;
inline constexpr std::uint16_t kPrecision53 = 0x200;
inline constexpr std::uint16_t kPrecision64 = 0x300;

/// The whole control word of the calling thread.
std::uint16_t controlWord();

/// The precision-control field of the calling thread (masked).
std::uint16_t precisionControl();

/// Sets the precision-control field, leaving every other bit as it is.
void setPrecisionControl(std::uint16_t field);

} // namespace platform::fpu
