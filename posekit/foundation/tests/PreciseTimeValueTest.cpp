/*
 * Checks a time value held as whole seconds plus microseconds, where both parts are expected to
 * carry the same sign and the microseconds to stay within 999999 either way. Tables of inputs go
 * through the setters, factories, double conversions and operators, and the stored pair is
 * compared field by field, so the split matters as well as the total. Further tests feed values
 * outside the range of 64-bit seconds and expect an exception, in several cases with the old value
 * still in place. The last test swaps the clock source for a fixed one and takes it out again
 * after one reading.
 */
#include "posekit/foundation/PreciseTimeValue.h"

#include "platform/clock/WallClock.h"

#include <boost/math/policies/error_handling.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace precise_time_value_test {

using ov::timer::PreciseTimeValue;

// Compares the stored pair instead of a double total, so a result of 1 s and -300000 us fails
// where 0 s and 700000 us is due.
void expectFields(const PreciseTimeValue& t, std::int64_t s, std::int32_t us)
{
  EXPECT_EQ(t.seconds(), s);
  EXPECT_EQ(t.microseconds(), us);
}

struct SetCase
{
  std::int64_t s;
  std::int32_t us;
  std::int64_t expectedS;
  std::int32_t expectedUs;
};

TEST(PreciseTimeValue, SetNormalisesCarryThenSign)
{
  // Whole seconds are carried out of the microseconds first, truncating towards zero, then a sign
  // mismatch is settled by moving one second. So 2 s and -2500000 us becomes 0 s and -500000 us by
  // carry alone, while -1 s and 300000 us has nothing to carry and becomes 0 s and -700000 us. The
  // last row, the smallest 32-bit value, cannot be negated in 32 bits.
  const std::vector<SetCase> cases = {
      {1, 1500000, 2, 500000},
      {1, -300000, 0, 700000},
      {-1, 300000, 0, -700000},
      {0, -300000, 0, -300000},
      {2, -2500000, 0, -500000},
      {0, 999999, 0, 999999},
      {0, -1000000, -1, 0},
      {-3, -2999999, -5, -999999},
      {5, 0, 5, 0},
      {0, std::numeric_limits<std::int32_t>::min(), -2147, -483648},
  };
  // Each row runs through both set and the factory, so the two cannot drift apart in how they
  // normalise.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + " s " + std::to_string(c.us) + " us");
    PreciseTimeValue t;
    t.set(c.s, c.us);
    expectFields(t, c.expectedS, c.expectedUs);
    expectFields(PreciseTimeValue::fromSecondsAndMicroseconds(c.s, c.us), c.expectedS,
                 c.expectedUs);
  }

  PreciseTimeValue t;
  t.set(3, 250000);
  // Replacing one field keeps the other and normalises again: -1 s with the 250000 us already
  // there is -750000 us in total.
  t.setSeconds(-1);
  expectFields(t, 0, -750000);
  // The seconds are 0 by now, so the carry of 2 out of 2000001 us gives 2 s and 1 us.
  t.setMicroseconds(2000001);
  expectFields(t, 2, 1);
}

struct DoubleCase
{
  double x;
  std::int64_t s;
  std::int32_t us;
};

TEST(PreciseTimeValue, FromAndToDoubleSeconds)
{
  // The fraction is rounded to the nearest microsecond and may carry: 1.9999996 has 999999.6 us,
  // which rounds to 1000000 and makes 2 s. 1e-7 is a tenth of a microsecond and rounds to zero.
  const std::vector<DoubleCase> cases = {
      {0.0, 0, 0},        {-0.5, 0, -500000},          {1.9999996, 2, 0}, {-1.9999996, -2, 0},
      {1.25, 1, 250000},  {-2.75, -2, -750000},        {1e-7, 0, 0},      {0.000001, 0, 1},
      {-0.000001, 0, -1}, {1e15, 1000000000000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    expectFields(PreciseTimeValue(c.x), c.s, c.us);
    // Assignment from a double is a separate entry point and must give the same pair as the
    // constructor.
    PreciseTimeValue assigned;
    assigned = c.x;
    expectFields(assigned, c.s, c.us);
  }
  EXPECT_DOUBLE_EQ(PreciseTimeValue::fromSecondsAndMicroseconds(0, -500000).toSeconds(), -0.5);
  EXPECT_DOUBLE_EQ(PreciseTimeValue::fromSecondsAndMicroseconds(3, 250000).toSeconds(), 3.25);
}

TEST(PreciseTimeValue, UnrepresentableDoublesThrowTheRoundingErrorAndChangeNothing)
{
  // Doubles of this size lie 2048 apart, so the last value, -2^63 - 2048, is the nearest one below
  // the smallest 64-bit integer. The largest integer, 2^63 - 1, has no double of its own, and 2^63
  // is the first one out of range.
  const double cases[] = {std::nan(""),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1e300,
                          -1e300,
                          9223372036854775808.0, // 2^63: one past the largest seconds
                          -9223372036854777856.0};
  for (const double x : cases) {
    SCOPED_TRACE(x);
    // The braces are needed: with parentheses the statement would declare a new variable named x
    // and throw nothing.
    EXPECT_THROW(PreciseTimeValue{x}, boost::math::rounding_error);
    PreciseTimeValue t = PreciseTimeValue::fromSecondsAndMicroseconds(7, 8);
    // A try block takes the place of EXPECT_THROW here because the message is checked along with
    // the type.
    try {
      t = x;
      ADD_FAILURE() << "nothing thrown";
    } catch (const boost::math::rounding_error& e) {
      EXPECT_NE(std::string(e.what()).find("can not be represented in the target integer type"),
                std::string::npos)
          << e.what();
    }
    expectFields(t, 7, 8);
    // boost's rounding_error derives from std::runtime_error, so this check accepts it as well as
    // other runtime errors.
    EXPECT_THROW(t += x, std::runtime_error);
    expectFields(t, 7, 8);
  }
  // The most negative seconds are representable.
  expectFields(PreciseTimeValue(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min(),
               0);
}

struct TextCase
{
  std::int64_t s;
  std::int32_t us;
  const char* text;
};

TEST(PreciseTimeValue, ClockText)
{
  // Hours are not folded into days: 90061 s is 25 h, 1 min and 1 s. The sign is written once in
  // front, which is the one place -0.5 s can show it, as its hours, minutes and seconds are all
  // zero. The last row has no positive counterpart in 64 bits, so negating the seconds before
  // splitting them would overflow.
  const std::vector<TextCase> cases = {
      {3723, 45, "1:02:03:000045"},
      {0, -500000, "-0:00:00:500000"},
      {90061, 0, "25:01:01:000000"},
      {-3723, -45, "-1:02:03:000045"},
      {0, 0, "0:00:00:000000"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-2562047788015215:30:08:000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PreciseTimeValue::fromSecondsAndMicroseconds(c.s, c.us).toString().toStdString(),
              c.text);
  }
}

TEST(PreciseTimeValue, MillisecondsAndMicrosecondsFactories)
{
  // milliseconds() gives just the part below one second, cut towards zero: 999999 us is 999 and
  // -1500 us is -1, not -2.
  EXPECT_EQ(PreciseTimeValue::fromSecondsAndMicroseconds(1, 999999).milliseconds(), 999);
  EXPECT_EQ(PreciseTimeValue::fromSecondsAndMicroseconds(0, -1500).milliseconds(), -1);
  expectFields(PreciseTimeValue::fromMilliseconds(-1500), -1, -500000);
  expectFields(PreciseTimeValue::fromMilliseconds(2500), 2, 500000);
  expectFields(PreciseTimeValue::fromMicroseconds(2000001), 2, 1);
  expectFields(PreciseTimeValue::fromMicroseconds(-2000001), -2, -1);
  expectFields(PreciseTimeValue::fromSecondsAndMilliseconds(1, 1500), 2, 500000);
  // Milliseconds beyond the 32-bit range of microseconds still carry exactly.
  expectFields(PreciseTimeValue::fromSecondsAndMilliseconds(0, 2000000000), 2000000, 0);
}

TEST(PreciseTimeValue, Arithmetic)
{
  // 999999 us times 3000 is 2999997000, more than 32 bits hold, so the product needs a wider type.
  // It carries 2999 s onto 3000 s and leaves 997000 us.
  PreciseTimeValue t = PreciseTimeValue::fromSecondsAndMicroseconds(1, 999999);
  t *= 3000;
  expectFields(t, 5999, 997000);

  t = PreciseTimeValue::fromSecondsAndMicroseconds(1, 500000);
  t *= -3;
  expectFields(t, -4, -500000);

  PreciseTimeValue sum(0.6);
  sum += 0.7;
  expectFields(sum, 1, 300000);

  PreciseTimeValue difference(1.0);
  difference -= 1.5;
  expectFields(difference, 0, -500000);

  // 2.1 s less 3.2 s is -1.1 s, and adding 1.100001 s leaves exactly 1 us, with no rounding
  // residue as doubles might leave.
  PreciseTimeValue a = PreciseTimeValue::fromSecondsAndMicroseconds(2, 100000);
  a -= PreciseTimeValue::fromSecondsAndMicroseconds(3, 200000);
  expectFields(a, -1, -100000);
  a += PreciseTimeValue::fromSecondsAndMicroseconds(1, 100001);
  expectFields(a, 0, 1);
  // Here the right operand is the very object being changed.
  a -= a;
  expectFields(a, 0, 0);

  expectFields(PreciseTimeValue(2.5) + PreciseTimeValue(0.75), 3, 250000);
  expectFields(PreciseTimeValue(2.5) - PreciseTimeValue(0.75), 1, 750000);

  PreciseTimeValue unchanged(1.5);
  unchanged += 0.0;
  expectFields(unchanged, 1, 500000);
}

TEST(PreciseTimeValue, SecondsBeyondTheRangeThrowInsteadOfWrapping)
{
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  // The seconds alone fit, but 600000 us twice carries one more second past the maximum. The
  // failed addition must leave the old pair behind.
  PreciseTimeValue big = PreciseTimeValue::fromSecondsAndMicroseconds(max, 600000);
  EXPECT_THROW(big += PreciseTimeValue::fromSecondsAndMicroseconds(0, 600000), std::overflow_error);
  expectFields(big, max, 600000);
  EXPECT_THROW(big *= 2, std::overflow_error);
  PreciseTimeValue low = PreciseTimeValue::fromSecondsAndMicroseconds(min, 0);
  EXPECT_THROW(low -= PreciseTimeValue(1.0), std::overflow_error);
  // The negated minimum is 2^63, one past the largest seconds, so subtracting it from zero and
  // multiplying it by -1 both overflow.
  EXPECT_THROW(PreciseTimeValue(0.0) -= low, std::overflow_error);
  EXPECT_THROW(low *= -1, std::overflow_error);
  PreciseTimeValue t;
  EXPECT_THROW(t.set(max, 1000000), std::overflow_error);
}

TEST(PreciseTimeValue, Comparison)
{
  // With zero seconds the sign lives in the microseconds, so comparing seconds alone would call
  // these first two equal.
  const auto minusHalf = PreciseTimeValue::fromSecondsAndMicroseconds(0, -500000);
  const auto plusHalf = PreciseTimeValue::fromSecondsAndMicroseconds(0, 500000);
  const auto minusOneAndHalf = PreciseTimeValue::fromSecondsAndMicroseconds(-1, -500000);
  EXPECT_TRUE(minusOneAndHalf < minusHalf);
  EXPECT_TRUE(minusHalf < plusHalf);
  EXPECT_FALSE(plusHalf < plusHalf);
  EXPECT_TRUE(plusHalf == PreciseTimeValue(0.5));
  EXPECT_TRUE(plusHalf > minusHalf);
  EXPECT_TRUE(plusHalf < 0.6);
  EXPECT_TRUE(plusHalf > 0.4);
  EXPECT_FALSE(plusHalf > 0.5);
  // NaN is refused as it is on construction, whereas a plain double comparison would quietly yield
  // false.
  EXPECT_THROW((void)(plusHalf < std::nan("")), boost::math::rounding_error);
}

// The reading counts as milliseconds: -1500 has to come out of now() as -1 s and -500000 us.
std::int64_t fixedClock()
{
  return -1500;
}

TEST(PreciseTimeValue, NowFollowsTheWallClockToTheMillisecond)
{
  const auto first = PreciseTimeValue::now();
  const auto second = PreciseTimeValue::now();
  // Equal readings are allowed, since both calls may fall within the same millisecond.
  EXPECT_FALSE(second < first);
  EXPECT_EQ(first.microseconds() % 1000, 0);

  platform::clock::setWallClockSource(&fixedClock);
  const auto fixed = PreciseTimeValue::now();
  // Cleared straight after the single reading and before the check, so fixedClock does not stay
  // installed for later tests.
  platform::clock::setWallClockSource(nullptr);
  expectFields(fixed, -1, -500000);
}

} // namespace precise_time_value_test
