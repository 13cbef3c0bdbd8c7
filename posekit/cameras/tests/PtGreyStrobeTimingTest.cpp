/*
 * Checks how strobe settings become register words: milliseconds to a 12-bit code, two such codes
 * packed into one control word, and pin numbers and states to addresses and values. The codes of
 * the first test come back as the delay and duration fields of the second.
 */
#include "posekit/cameras/PtGreyStrobeTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pt_grey_strobe_timing_test {

using namespace CameraPack::PtGrey;

TEST(PtGreyStrobeTiming, MillisecondsMapOntoTheSegmentedScale)
{
  struct Case { double ms; std::uint32_t code; };
  // Codes rise by 1024 per ms up to 1 ms, then by 512 per doubling: 3.0 is halfway from 2 to 4, so
  // 1536 + 256 = 1792, and 15.25 gives 2560 + 7.25 / 8 * 512 = 3024. From 32 ms on the code stays
  // at 3584.
  const Case cases[] = {{0.0, 0},       {0.25, 256},    {0.5, 512},     {1.0, 1024},  {3.0, 1792},
                        {15.25, 3024},  {31.99, 3584},  {32.0, 3584},   {1000.0, 3584},
                        {-1.0, 0},      {std::numeric_limits<double>::quiet_NaN(), 0},
                        {1.0 / 2048.0, 0} /* half a step rounds to even */, {3.0 / 2048.0, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(msToStrobeTicks(c.ms), c.code) << c.ms;
}

TEST(PtGreyStrobeTiming, TheControlWordHoldsTheDelayAndTheClampedDuration)
{
  // Duration percent, delay percent, shutter in ms: 50% of 2 ms is 1 ms, 0x400 in the low 12 bits;
  // 25% is 0.5 ms, 0x200 in the 12 bits above.
  EXPECT_EQ(strobeControlValue(50.0, 25.0, 2.0), 0x83200400u);
  EXPECT_EQ(strobeControlValue(0.0, 0.0, 2.0), 0x83000001u); // a duration of 0 becomes 1
  EXPECT_EQ(strobeControlValue(100.0, 0.0, 20.0) & 0xFFFu, 3024u);
  // A long shutter: the delay code stays in its 12 bits and the control bits stay as they are.
  const std::uint32_t longShutter = strobeControlValue(50.0, 100.0, 200.0);
  EXPECT_EQ(longShutter & 0xFF000000u, 0x83000000u);
  EXPECT_EQ((longShutter >> 12) & 0xFFFu, 3584u);
  EXPECT_EQ(longShutter & 0xFFFu, 3024u);
}

TEST(PtGreyStrobeTiming, StatesAndPinsGiveTheirRegisters)
{
  EXPECT_EQ(strobeInquiryRegister(3), 0x140Cu);
  EXPECT_EQ(strobeControlRegister(2), 0x1508u);
  EXPECT_EQ(strobePinPatternRegister(0), 0x1118u);
  EXPECT_EQ(strobePinPatternRegister(3), 0x1148u);

  struct Case { int state; std::uint32_t length; std::uint32_t pattern; std::uint32_t control; const char* message; };
  // Patterns read from bit 15 down, so 1010 is 0xA000. States 4 and 6 share a pattern and differ
  // only in length, 2 against 4.
  const Case cases[] = {{0, 0x80000100u, 0x8000FFFFu, 0x83000001u, "GPIO%1 pin is OFF"},
                        {1, 0x80000100u, 0x8000FFFFu, 0x83000A00u, "GPIO%1 pin is set to ON"},
                        {2, 0x80000100u, 0x8000FFFFu, 0, "GPIO%1 pin is set to strobe on EVERY frame"},
                        {3, 0x80000200u, 0x80008000u, 0, "GPIO%1 pin is set to strobe on EVEN frames"},
                        {4, 0x80000200u, 0x80004000u, 0, "GPIO%1 pin is set to strobe on ODD frames"},
                        {5, 0x80000400u, 0x8000A000u, 0, "GPIO%1 pin is set to STROBE_1010_PATTERN"},
                        {6, 0x80000400u, 0x80004000u, 0, "GPIO%1 pin is set to STROBE_0100_PATTERN"},
                        {7, 0x80000400u, 0x80001000u, 0, "GPIO%1 pin is set to STROBE_0001_PATTERN"}};
  for (const Case& c : cases) {
    // Asserted before use, since an unknown state gives an empty result.
    const auto setting = strobeStateSetting(c.state);
    ASSERT_TRUE(setting) << c.state;
    EXPECT_EQ(setting->patternLength, c.length) << c.state;
    EXPECT_EQ(setting->pinPattern, c.pattern) << c.state;
    EXPECT_EQ(setting->control.value_or(0), c.control) << c.state;
    EXPECT_EQ(std::string(setting->message), c.message);
  }
  EXPECT_FALSE(strobeStateSetting(8));
  EXPECT_FALSE(strobeStateSetting(-1));
}

} // namespace pt_grey_strobe_timing_test
