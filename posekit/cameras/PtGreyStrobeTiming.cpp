/*
 * Turns strobe settings into camera register words. A pulse's percentages of the shutter time
 * become milliseconds, msToStrobeTicks maps those onto a piecewise-linear scale, and
 * strobeControlValue packs the two codes into one word. The register functions compute an address
 * from the pin, and strobeStateSetting looks up a state's fixed words, leaving the control word
 * empty where it has to come from the timing.
 */
#include "posekit/cameras/PtGreyStrobeTiming.h"

#include <cmath>

namespace CameraPack::PtGrey {

namespace {

constexpr double kBreakpoints[] = {0.0, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
constexpr std::uint32_t kStepsPerSegment = 512;
constexpr std::uint32_t kLastCode = 7 * kStepsPerSegment;
constexpr std::uint32_t kLongestDuration = 3024;

/// Rounds half to even, as the camera's table does.
std::uint32_t roundHalfEven(double value)
{
  return static_cast<std::uint32_t>(std::nearbyint(value));
}

} // namespace

std::uint32_t msToStrobeTicks(double t)
{
  // The negated test also catches NaN, for which every ordered comparison is false.
  if (!(t > 0.0))
    return 0;
  if (t >= kBreakpoints[7])
    return kLastCode; // beyond the scale: a longer code would spill into the control bits
  if (t < kBreakpoints[1])
    return roundHalfEven(t * 1024.0);
  int k = 1;
  while (t >= kBreakpoints[k + 1])
    ++k;
  // From 0.5 ms on, a segment is as long as its own start value, hence the division by it: 3 ms
  // gives k = 3 and 512 * 3 + 1 * 512 / 2 = 1792.
  return kStepsPerSegment * static_cast<std::uint32_t>(k) +
         roundHalfEven((t - kBreakpoints[k]) * kStepsPerSegment / kBreakpoints[k]);
}

std::uint32_t strobeControlValue(double dutyCycle, double delay, double shutterMilliseconds)
{
  std::uint32_t duration = msToStrobeTicks(dutyCycle * shutterMilliseconds / 100.0);
  if (duration == 0)
    duration = 1;
  if (duration > kLongestDuration)
    duration = kLongestDuration;
  const std::uint32_t delayCode = msToStrobeTicks(delay * shutterMilliseconds / 100.0);
  // With duty cycle 50, delay 25 and an 8 ms shutter the codes are 2048 (4 ms) and 1536 (2 ms),
  // which gives 0x83600800.
  return 0x83000000u | (delayCode << 12) | duration;
}

std::uint32_t strobeInquiryRegister(int pin)
{
  return 0x1400u + 4u * static_cast<std::uint32_t>(pin);
}

std::uint32_t strobeControlRegister(int pin)
{
  return 0x1500u + 4u * static_cast<std::uint32_t>(pin);
}

std::uint32_t strobePinPatternRegister(int pin)
{
  return 0x1118u + 0x10u * static_cast<std::uint32_t>(pin);
}

std::optional<StrobeStateSetting> strobeStateSetting(int state)
{
  static const StrobeStateSetting settings[] = {
      {0x80000100u, 0x8000FFFFu, 0x83000001u, "GPIO%1 pin is OFF"},
      {0x80000100u, 0x8000FFFFu, 0x83000A00u, "GPIO%1 pin is set to ON"},
      {0x80000100u, 0x8000FFFFu, std::nullopt, "GPIO%1 pin is set to strobe on EVERY frame"},
      {0x80000200u, 0x80008000u, std::nullopt, "GPIO%1 pin is set to strobe on EVEN frames"},
      {0x80000200u, 0x80004000u, std::nullopt, "GPIO%1 pin is set to strobe on ODD frames"},
      {0x80000400u, 0x8000A000u, std::nullopt, "GPIO%1 pin is set to STROBE_1010_PATTERN"},
      {0x80000400u, 0x80004000u, std::nullopt, "GPIO%1 pin is set to STROBE_0100_PATTERN"},
      {0x80000400u, 0x80001000u, std::nullopt, "GPIO%1 pin is set to STROBE_0001_PATTERN"},
  };
  if (state < 0 || state > 7)
    return std::nullopt;
  return settings[state];
}

} // namespace CameraPack::PtGrey
