/*
 * Checks the decoding of integer codes to floats and the matching encoding. A code q decodes to
 * offset + q / d × scale, where d = 2^(bits-1) - 1 for the given width. Encoding takes the value
 * of largest magnitude as the origin and the spread of the values as the range, then truncates
 * each scaled difference, so the origin comes back exactly and the others move toward it. The
 * helpers decode and encode wrap the library calls; the origin and range from encode serve as the
 * offset and scale of decode, at the same width.
 */
#include "posekit/foundation/FixedPointCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fixed_point_coding_test {

using ov::stats::detail::decodeFixedPointPreserveMaxAbs;

// The output starts at -999, a value no row expects, so an element the decoder skipped shows up in
// the comparison. The decoder writes through an iterator and needs the room to exist beforehand.
std::vector<float> decode(unsigned bits, const std::vector<int>& q, float offset, float scale)
{
  std::vector<float> out(q.size(), -999.0f);
  decodeFixedPointPreserveMaxAbs(bits, q, offset, scale, out.begin());
  return out;
}

// Exact comparison works because the rows are chosen to give representable floats. At width 3 the
// divisor is 2^2 - 1 = 3, so code 1 gives 10 + 1/3 × 6 = 12. At width 2 the code -2 lies beyond
// the symmetric range -1..1 and is still decoded linearly: 1 - 2 × 0.5 = 0.
TEST(FixedPointCoding, WorkedValues)
{
  struct Row
  {
    const char* what;
    unsigned bits;
    float offset, scale;
    std::vector<int> q;
    std::vector<float> expected;
  } rows[] = {
      {"width 3, divisor 3", 3, 10.0f, 6.0f, {-3, 0, 1, 3}, {4.0f, 10.0f, 12.0f, 16.0f}},
      {"width 2 divides by 1", 2, 1.0f, 0.5f, {-2, -1, 0, 1}, {0.0f, 0.5f, 1.0f, 1.5f}},
      {"width 16 extremes", 16, 0.25f, 2.0f, {-32767, 0, 32767}, {-1.75f, 0.25f, 2.25f}},
      {"width 24 extremes", 24, -1.0f, 4.0f, {-8388607, 0, 8388607}, {-5.0f, -1.0f, 3.0f}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(decode(r.bits, r.q, r.offset, r.scale), r.expected);
  }
}

TEST(FixedPointCoding, QuotientStaysInDoublePrecision)
{
  // 3/127 × 3 rounded to float once is the float nearest 9/127; rounding the quotient to
  // float first would give a different, less accurate float.
  const float got = decode(8, {3}, 0.0f, 3.0f)[0];
  EXPECT_EQ(got, static_cast<float>(9.0 / 127.0));
  // Volatile forces the quotient to be stored as a float, so no extra precision survives into the
  // product.
  volatile float quotient = 3.0f / 127.0f;
  EXPECT_NE(got, quotient * 3.0f);
}

TEST(FixedPointCoding, EveryWidthMapsItsLargestMagnitudeOntoOffsetPlusMinusScale)
{
  // Each width has its own divisor 2^(bits-1) - 1; a wrong one shows at the extremes.
  const float offset = 0.25f, scale = 3.0f;
  for (unsigned bits = 2; bits <= 24; ++bits) {
    SCOPED_TRACE(bits);
    // Width 2 gives 1 and width 24 gives 8388607. The codes ±d make the quotient exactly ±1, and
    // 0.25 ± 3 is exact in float, so equality can be demanded.
    const int d = static_cast<int>((1u << (bits - 1)) - 1u);
    EXPECT_EQ(decode(bits, {-d, 0, d}, offset, scale),
              (std::vector<float>{offset - scale, offset, offset + scale}));
  }
}

TEST(FixedPointCoding, UnsupportedWidthFailsAndWritesNothing)
{
  // These sit just outside the supported 2 to 24, plus the two extremes. Width 1 would make the
  // divisor 2^0 - 1 = 0.
  for (unsigned bits : {0u, 1u, 25u, 32u}) {
    SCOPED_TRACE(bits);
    try {
      const std::vector<float> out = decode(bits, {0, 1}, 0.0f, 1.0f);
      FAIL();
    } catch (const ov::debug::detail::CheckconditionException& e) {
      EXPECT_NE(std::string(e.what()).find("Checkcondition failed: false"), std::string::npos);
    }
  }
  // The vector inside decode is lost when the call throws, so a buffer that outlives the exception
  // is needed to see that nothing was written. This call also uses the overload taking an iterator
  // pair.
  std::vector<float> out(2, -999.0f);
  const std::vector<int> q = {0, 1};
  EXPECT_ANY_THROW(decodeFixedPointPreserveMaxAbs(25, q.begin(), q.end(), 0.0f, 1.0f, out.begin()));
  EXPECT_EQ(out, std::vector<float>(2, -999.0f));
}

using ov::stats::detail::encodeFixedPointPreserveMaxAbs;

// Origin and range start at -999 so that a call which leaves them unset fails the comparisons.
struct Encoded
{
  std::vector<int> codes;
  float origin = -999.0f;
  float range = -999.0f;
};

// Gives the gap between |x| and the next larger float, the unit in which the rounding allowance
// below is counted.
double ulp(float x)
{
  const float a = std::fabs(x);
  return std::nextafter(a, std::numeric_limits<float>::infinity()) - a;
}

// The codes vector goes in empty: this overload gives it one code per value, unlike the iterator
// overload, which needs the room to exist.
Encoded encode(unsigned bits, const std::vector<float>& values)
{
  Encoded e;
  encodeFixedPointPreserveMaxAbs(bits, values, e.codes, e.origin, e.range);
  return e;
}

// First row: the origin is -1 and the range 0.5 - (-1) = 1.5. With K = 3, the value 0.25 gives
// 1.25 / 1.5 × 3 = 2.5, truncated to 2, which decodes to -1 + 2/3 × 1.5 = 0. When the origin is
// the largest value, the codes are zero or negative.
TEST(FixedPointEncoding, WorkedValues)
{
  struct Row
  {
    const char* what;
    unsigned bits;
    std::vector<float> values;
    std::vector<int> codes;
    float origin, range;
    std::vector<float> decoded;
  } rows[] = {
      {"origin the smallest, of larger magnitude", 3, {0.5f, -1.0f, 0.25f}, {3, 0, 2}, -1.0f,
       1.5f, {0.5f, -1.0f, 0.0f}},
      {"origin the largest", 8, {2.0f, -0.5f}, {0, -127}, 2.0f, 2.5f, {2.0f, -0.5f}},
      {"a tie of magnitudes goes to the largest", 4, {-1.0f, 1.0f}, {-7, 0}, 1.0f, 2.0f,
       {-1.0f, 1.0f}},
      {"all equal: range 0, every code 0", 5, {0.75f, 0.75f, 0.75f}, {0, 0, 0}, 0.75f, 0.0f,
       {0.75f, 0.75f, 0.75f}},
      {"one value", 24, {-3.0f}, {0}, -3.0f, 0.0f, {-3.0f}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const Encoded e = encode(r.bits, r.values);
    EXPECT_EQ(e.codes, r.codes);
    EXPECT_EQ(e.origin, r.origin);
    EXPECT_EQ(e.range, r.range);
    EXPECT_EQ(decode(r.bits, e.codes, e.origin, e.range), r.decoded);
  }
}

TEST(FixedPointEncoding, EveryWidthKeepsTheLargestMagnitudeAndMovesOthersTowardIt)
{
  // The fixed seed repeats the same sequence on each run. The lopsided interval makes a negative
  // origin by far the likelier one.
  std::mt19937 rng(26);
  std::uniform_real_distribution<float> value(-5.0f, 3.0f);
  for (unsigned bits = 2; bits <= 24; ++bits) {
    SCOPED_TRACE(bits);
    std::vector<float> values(200);
    for (float& v : values)
      v = value(rng);
    const Encoded e = encode(bits, values);
    const std::vector<float> decoded = decode(bits, e.codes, e.origin, e.range);
    const double k = static_cast<double>((1u << (bits - 1)) - 1u);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (std::fabs(values[i]) > std::fabs(values[largest]))
        largest = i;
      // Truncation toward the origin: the decoded value lies between the value and the origin,
      // less than range / K from the value, plus the float roundings of the difference, the
      // scaled code and the sum (which matter only where range / K nears the spacing of
      // floats, at the widest codes).
      const double moved = (static_cast<double>(decoded[i]) - values[i]) *
                           (e.origin >= values[i] ? 1.0 : -1.0);
      // The sign makes a move toward the origin positive on either side of it. With value 0.25,
      // origin -1 and decoded 0 at width 3, moved is 0.25, below range / K = 0.5.
      EXPECT_GE(moved, 0.0) << i;
      EXPECT_LT(moved, e.range / k + 2 * ulp(e.range) + ulp(e.origin)) << i;
      EXPECT_LE(std::abs(e.codes[i]), static_cast<int>(k)) << i;
    }
    EXPECT_EQ(decoded[largest], values[largest]);
    EXPECT_EQ(e.origin, values[largest]);
  }
}

TEST(FixedPointEncoding, WritesCodesOfTheCallersIntegerType)
{
  // Origin 1 and range 2 put the value 0 at -0.5 × 127 = -63.5, which truncates toward zero to
  // -63; at width 16, -16383.5 becomes -16383.
  const std::vector<float> values = {1.0f, -1.0f, 0.0f};
  std::vector<std::int8_t> narrow(3);
  std::vector<std::int16_t> wide(3);
  float origin = 0.0f, range = 0.0f;
  encodeFixedPointPreserveMaxAbs(8, values.begin(), values.end(), narrow.begin(), origin, range);
  EXPECT_EQ(narrow, (std::vector<std::int8_t>{0, -127, -63}));
  encodeFixedPointPreserveMaxAbs(16, values.begin(), values.end(), wide.begin(), origin, range);
  EXPECT_EQ(wide, (std::vector<std::int16_t>{0, -32767, -16383}));
}

TEST(FixedPointEncoding, RefusesWidthsAndValuesItCannotCode)
{
  for (unsigned bits : {0u, 1u, 25u, 32u}) {
    SCOPED_TRACE(bits);
    std::vector<int> codes = {7};
    float origin = 5.0f, range = 5.0f;
    try {
      encodeFixedPointPreserveMaxAbs(bits, {1.0f, 2.0f}, codes, origin, range);
      FAIL();
    } catch (const ov::debug::detail::CheckconditionException& e) {
      EXPECT_NE(std::string(e.what()).find("Checkcondition failed: false"), std::string::npos);
    }
    // A refused width leaves the caller's codes as they were, neither cleared nor resized.
    EXPECT_EQ(codes, std::vector<int>{7});
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float max = std::numeric_limits<float>::max();
  // NaN is tried in both positions because comparisons with it are false, so a search for extremes
  // could depend on the order. In the last row both values are finite, but their difference
  // overflows float to infinity.
  for (const std::vector<float>& values : {std::vector<float>{1.0f, nan}, {nan, 1.0f}, {inf, 0.0f},
                                           {max, -max}}) {
    std::vector<int> codes;
    float origin = 0.0f, range = 0.0f;
    EXPECT_THROW(encodeFixedPointPreserveMaxAbs(8, values, codes, origin, range),
                 ov::debug::detail::PreconditionException);
  }
}

} // namespace fixed_point_coding_test
