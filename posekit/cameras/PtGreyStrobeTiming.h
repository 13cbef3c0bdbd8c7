#pragma once
// The strobe outputs of the industrial camera: the register words of each
// strobe state and the timing code of a pulse. A pulse's length and delay are
// percentages of the shutter time; the camera takes them as 12-bit codes on a
// scale of seven segments of 512 steps each over 0, 0.5, 1, 2, 4, 8, 16 and
// 32 ms. Pure functions, reentrant.

#include <cstdint>
#include <optional>

namespace CameraPack::PtGrey {

/// The code of t milliseconds: 0 for negative and NaN times, 3584 (the end of the
/// scale) from 32 ms on.
std::uint32_t msToStrobeTicks(double milliseconds);

/// The strobe control word of a pulse of dutyCycle percent of the shutter time, delayed by
/// delay percent: duration code at least 1 and at most 3024 (15.25 ms).
std::uint32_t strobeControlValue(double dutyCycle, double delay, double shutterMilliseconds);

/// The registers of GPIO pin 0..3.
std::uint32_t strobeInquiryRegister(int pin);
std::uint32_t strobeControlRegister(int pin);
std::uint32_t strobePinPatternRegister(int pin);
constexpr std::uint32_t kStrobePatternLengthRegister = 0x110C;

/// What a strobe state writes: the pattern length, the pin's pattern, the control word (none
/// for a pulsed state, whose word comes from its timing) and the message ("%1": the pin).
struct StrobeStateSetting
{
  std::uint32_t patternLength;
  std::uint32_t pinPattern;
  std::optional<std::uint32_t> control;
  const char* message;
};
/// States 0 "Off" .. 7 "Strobe 0001"; none for any other.
std::optional<StrobeStateSetting> strobeStateSetting(int state);

} // namespace CameraPack::PtGrey
