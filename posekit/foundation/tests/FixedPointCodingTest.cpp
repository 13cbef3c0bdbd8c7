#include "posekit/foundation/FixedPointCoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ov::stats::detail::decodeFixedPointPreserveMaxAbs;

std::vector<float> decode(unsigned bits, const std::vector<int>& q, float offset, float scale)
{
  std::vector<float> out(q.size(), -999.0f);
  decodeFixedPointPreserveMaxAbs(bits, q, offset, scale, out.begin());
  return out;
}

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
  volatile float quotient = 3.0f / 127.0f;
  EXPECT_NE(got, quotient * 3.0f);
}

TEST(FixedPointCoding, EveryWidthMapsItsLargestMagnitudeOntoOffsetPlusMinusScale)
{
  // Each width has its own divisor 2^(bits-1) - 1; a wrong one shows at the extremes.
  const float offset = 0.25f, scale = 3.0f;
  for (unsigned bits = 2; bits <= 24; ++bits) {
    SCOPED_TRACE(bits);
    const int d = static_cast<int>((1u << (bits - 1)) - 1u);
    EXPECT_EQ(decode(bits, {-d, 0, d}, offset, scale),
              (std::vector<float>{offset - scale, offset, offset + scale}));
  }
}

TEST(FixedPointCoding, UnsupportedWidthFailsAndWritesNothing)
{
  for (unsigned bits : {0u, 1u, 25u, 32u}) {
    SCOPED_TRACE(bits);
    try {
      const std::vector<float> out = decode(bits, {0, 1}, 0.0f, 1.0f);
      FAIL();
    } catch (const ov::debug::detail::CheckconditionException& e) {
      EXPECT_NE(std::string(e.what()).find("Checkcondition failed: false"), std::string::npos);
    }
  }
  std::vector<float> out(2, -999.0f);
  const std::vector<int> q = {0, 1};
  EXPECT_ANY_THROW(decodeFixedPointPreserveMaxAbs(25, q.begin(), q.end(), 0.0f, 1.0f, out.begin()));
  EXPECT_EQ(out, std::vector<float>(2, -999.0f));
}

} // namespace
