// The value rules of the conversions among the gray codes, BIT and GRAY_8U,
// through convertImageBase: saturate cast (method 0) and scale (method 1).

#include "posekit/image/ops/Convert.h"
#include "posekit/image/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace convert_value_test {

using namespace ov::image;
using posekit::test::convertedRow;
using posekit::test::expectConversions;
using posekit::test::rowImage;
namespace convert = ov::image::ops::convert;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN can stand as an expected output because sameValue treats two NaNs as equal, which == would
// not.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

// Scaling maps the whole source range onto the whole destination range. A signed code is treated
// as its unsigned counterpart shifted by half the range, and widening multiplies by a factor that
// repeats the source bits, such as 257 from 8 to 16 bits.
TEST(ConvertValues, IntegerScaleThroughOffsetsAndReplication)
{
  // 257 / 257 = 1, and the signed offset gives 1 - 128 = -127.
  expectConversions<GRAY_16U, GRAY_8S>(1, {{0, -128}, {257, -127}, {65535, 127}});
  expectConversions<GRAY_16U, GRAY_8S>(0, {{200, 127}, {5, 5}});
  // 0 becomes 128 after the offset, and 128 * 257 = 32896.
  expectConversions<GRAY_8S, GRAY_16U>(1, {{-128, 0}, {0, 32896}, {127, 65535}});
  expectConversions<GRAY_8S, GRAY_16U>(0, {{-1, 0}, {100, 100}});
  // 0 becomes 2^31, and 2^31 * (2^32 + 1) = 2^63 + 2^31, the middle value here. The minimum is
  // written as -2147483647 - 1 because 2147483648 does not fit an int literal.
  expectConversions<GRAY_32S, GRAY_64U>(
      1, {{-2147483647 - 1, 0}, {0, 9223372039002259456ull}, {2147483647, kU64Max}});
  expectConversions<GRAY_64U, GRAY_8S>(1, {{kU64Max, 127}, {0, -128}});
  // -1 becomes 127, 127 * 257 = 32639, and 32639 - 32768 = -129. Scaling therefore does not keep
  // -1 at -256 as a plain shift would.
  expectConversions<GRAY_8S, GRAY_16S>(1, {{-128, -32768}, {-1, -129}, {127, 32767}});
  // The divisor is 65537, so 65536 still gives 0 and lands on -32768, while 65537 gives 1.
  expectConversions<GRAY_32U, GRAY_16S>(1,
                                        {{4294967295u, 32767}, {65536, -32768}, {65537, -32767}});
  // Narrowing truncates: 256 and 65534 lie below the next multiple of 257.
  expectConversions<GRAY_16U, GRAY_8U>(1, {{65535, 255}, {65534, 254}, {257, 1}, {256, 0}});
  // 0 becomes 32768, and 32768 / 257 = 127.5 is truncated to 127.
  expectConversions<GRAY_16S, GRAY_8U>(1, {{-32768, 0}, {32767, 255}, {0, 127}});
  expectConversions<GRAY_32S, GRAY_8U>(1, {{-2147483647 - 1, 0}, {2147483647, 255}});
  // The divisor is 16843009, or 0x01010101, so 16843008 is the last value that gives 0.
  expectConversions<GRAY_32U, GRAY_8U>(1, {{4294967295u, 255}, {16843008u, 0}, {16843009u, 1}});
  expectConversions<GRAY_8U, GRAY_8S>(1, {{200, 72}, {0, -128}, {255, 127}});
  expectConversions<GRAY_8S, GRAY_8U>(1, {{72, 200}, {-128, 0}});
  // At equal width there is no factor, only the offset of 32768.
  expectConversions<GRAY_16U, GRAY_16S>(1, {{0, -32768}, {65535, 32767}});
  expectConversions<GRAY_8U, GRAY_16U>(1, {{255, 65535}, {0, 0}, {1, 257}});
  expectConversions<GRAY_8U, GRAY_16S>(1, {{0, -32768}, {255, 32767}});
  expectConversions<GRAY_8U, GRAY_32U>(1, {{255, 4294967295u}, {1, 16843009u}});
  // The factor is 0x01010101 repeated over eight bytes, so 255 fills all 64 bits.
  expectConversions<GRAY_8U, GRAY_64U>(1, {{255, kU64Max}, {1, 72340172838076673ull}});
}

// Values that fit the destination pass unchanged and the others stop at its nearest limit; nothing
// is rescaled.
TEST(ConvertValues, IntegerSaturateCastClamps)
{
  expectConversions<GRAY_16U, GRAY_8U>(0, {{300, 255}, {200, 200}});
  expectConversions<GRAY_16S, GRAY_8U>(0, {{-5, 0}, {300, 255}});
  expectConversions<GRAY_32S, GRAY_8S>(0, {{200, 127}, {-200, -128}});
  expectConversions<GRAY_32S, GRAY_32U>(0, {{-1, 0}, {2147483647, 2147483647u}});
  expectConversions<GRAY_64U, GRAY_32S>(0, {{kU64Max, 2147483647}, {12, 12}});
  expectConversions<GRAY_8S, GRAY_8U>(0, {{-128, 0}, {0, 0}, {127, 127}});
  expectConversions<GRAY_8U, GRAY_8S>(0, {{200, 127}, {100, 100}});
  // A double has 53 significant bits, so the largest 64-bit value rounds up to 2^64.
  expectConversions<GRAY_64U, GRAY_64F>(0, {{kU64Max, 18446744073709551616.0}});
  // A float has 24 significant bits, so 2147483647 rounds up to 2^31, while -7 is exact.
  expectConversions<GRAY_32S, GRAY_32F>(0, {{2147483647, 2147483648.0f}, {-7, -7.0f}});
}

TEST(ConvertValues, FloatSaturateCastTruncatesPixelwiseAndRoundsInTheCasts)
{
  expectConversions<GRAY_32F, GRAY_32U>(0, {{4294967296.0f, 4294967295u}, {-0.5f, 0}, {2.9f, 2}});
  // 2^31 is one above the largest value and clamps, while -2^31 is exactly the smallest and
  // passes.
  expectConversions<GRAY_32F, GRAY_32S>(
      0, {{2147483648.0f, 2147483647}, {-2147483648.0f, -2147483647 - 1}, {-2.9f, -2}});
  // In the GRAY_64U cases that follow, 2^64 - 2048, the largest double below 2^64, already gives
  // the maximum, while the next one down, 2^64 - 4096, passes exactly.
  expectConversions<GRAY_64F, GRAY_16S>(0, {{-40000.0, -32768}, {-2.9, -2}, {kInf, 32767}});
  // Exact truncation into GRAY_64U from both float types, 3.0 giving 3.
  expectConversions<GRAY_64F, GRAY_64U>(0, {{-1.0, 0},
                                            {0.0, 0},
                                            {1.0, 1},
                                            {3.0, 3},
                                            {1e30, kU64Max},
                                            {18446744073709549568.0, kU64Max},
                                            {18446744073709547520.0, 18446744073709547520ull}});
  // 13835058055282163712 is 3 * 2^62, beyond the signed 64-bit range, so going through a signed
  // integer would lose it.
  expectConversions<GRAY_32F, GRAY_64U>(0, {{3.0f, 3},
                                            {13835058055282163712.0f, 13835058055282163712ull},
                                            {18446744073709551616.0f, kU64Max},
                                            {-1.0f, 0}});
  // The casts into GRAY_8U, GRAY_8S, GRAY_16U and GRAY_16S round to nearest, ties to even.
  expectConversions<GRAY_32F, GRAY_8U>(
      0, {{2.6f, 3}, {-1.0f, 0}, {254.9f, 255}, {2.5f, 2}, {3.5f, 4}, {1e10f, 255}});
  // The tie -2.5 goes to the even -2, while -2.6 goes to the nearer -3.
  expectConversions<GRAY_32F, GRAY_8S>(0, {{-2.5f, -2}, {-2.6f, -3}, {1e38f, 127}});
  expectConversions<GRAY_32F, GRAY_16U>(0, {{65535.4f, 65535}, {0.5f, 0}, {1.5f, 2}});
  // 2.9 gives 2 here, but 2.6 from GRAY_32F gives 3 above: the two float sources do not share a
  // rounding rule.
  expectConversions<GRAY_64F, GRAY_8U>(0, {{300.0, 255}, {2.9, 2}, {-0.1, 0}});
}

// Method 0 clamps infinities to the finite limits of the destination but lets NaN through. Method
// 1 keeps both when widening.
TEST(ConvertValues, FloatCodesIntoEachOther)
{
  expectConversions<GRAY_64F, GRAY_32F>(
      0, {{1e300, FLT_MAX}, {kInf, FLT_MAX}, {-kInf, -FLT_MAX}, {1.5, 1.5f}, {kNaN, kNaNF}});
  // Infinity becomes DBL_MAX and not FLT_MAX, so the limit comes from the destination type.
  expectConversions<GRAY_32F, GRAY_64F>(0, {{kInfF, DBL_MAX}, {-kInfF, -DBL_MAX}, {0.25f, 0.25}});
  expectConversions<GRAY_32F, GRAY_64F>(1, {{kInfF, kInf}, {kNaNF, kNaN}});
  expectConversions<GRAY_64F, GRAY_32F>(1, {{DBL_MAX, FLT_MAX}, {-DBL_MAX, -FLT_MAX}, {0.0, 0.0f}});
}

// The float side of a scale spans -FLT_MAX to FLT_MAX, or the DBL_MAX equivalent, not 0 to 1. Zero
// is therefore the middle of the integer range.
TEST(ConvertValues, FloatScaleOverTheWholeFiniteRange)
{
  // No 8-bit value maps to 0.0: 127 gives (2 * 127 / 255 - 1) * FLT_MAX = -FLT_MAX / 255, about
  // -1.334e36, and 128 gives its mirror image.
  expectConversions<GRAY_8U, GRAY_32F>(1, {{0, -FLT_MAX},
                                           {255, FLT_MAX},
                                           {127, static_cast<float>(-1.3344405750530544e36)},
                                           {128, static_cast<float>(1.3344405750530544e36)}});
  expectConversions<GRAY_8U, GRAY_64F>(1, {{0, -DBL_MAX}, {255, DBL_MAX}});
  // Zero lies at 127.5 of 255, and 127.5 - 128 = -0.5 truncates to 0. For 1e38 the position is
  // about 164.97, which gives 36.97 and then 36.
  expectConversions<GRAY_32F, GRAY_8S>(1,
                                       {{0.0f, 0}, {1e38f, 36}, {FLT_MAX, 127}, {-FLT_MAX, -128}});
  // 0.5 * 65535 = 32767.5 truncates to 32767, and 1.0 is too small beside FLT_MAX to move it.
  expectConversions<GRAY_32F, GRAY_16U>(1, {{0.0f, 32767}, {1.0f, 32767}});
  expectConversions<GRAY_32F, GRAY_64U>(1, {{0.0f, 9223372036854775808ull}, {FLT_MAX, kU64Max}});
  expectConversions<GRAY_64F, GRAY_64U>(1, {{0.0, 9223372036854775808ull}, {-DBL_MAX, 0}});
  expectConversions<GRAY_64U, GRAY_64F>(1, {{0, -DBL_MAX}, {kU64Max, DBL_MAX}});
  // Scale into GRAY_8U puts every ordinary value in the middle.
  expectConversions<GRAY_32F, GRAY_8U>(1, {{0.0f, 127}, {1.0f, 127}, {255.0f, 127}, {1e38f, 164}});
  expectConversions<GRAY_64F, GRAY_8U>(1, {{0.0, 127}, {DBL_MAX, 255}, {-DBL_MAX, 0}});
}

// Converting NaN to an integer type is undefined in C++, and NaN fails ordered comparisons, so
// clamping alone does not settle the result. Zero is required under both methods, even where
// scaling puts 0.0 in the middle of the range.
TEST(ConvertValues, NanGivesZeroInEveryIntegerDestination)
{
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    expectConversions<GRAY_32F, GRAY_8U>(method, {{kNaNF, 0}});
    expectConversions<GRAY_32F, GRAY_8S>(method, {{kNaNF, 0}});
    expectConversions<GRAY_32F, GRAY_16U>(method, {{kNaNF, 0}});
    expectConversions<GRAY_32F, GRAY_16S>(method, {{kNaNF, 0}});
    expectConversions<GRAY_32F, GRAY_32U>(method, {{kNaNF, 0}});
    expectConversions<GRAY_32F, GRAY_32S>(method, {{kNaNF, 0}});
    expectConversions<GRAY_32F, GRAY_64U>(method, {{kNaNF, 0}});
    expectConversions<GRAY_64F, GRAY_8U>(method, {{kNaN, 0}});
    expectConversions<GRAY_64F, GRAY_8S>(method, {{kNaN, 0}});
    expectConversions<GRAY_64F, GRAY_16S>(method, {{kNaN, 0}});
    expectConversions<GRAY_64F, GRAY_32U>(method, {{kNaN, 0}});
    expectConversions<GRAY_64F, GRAY_32S>(method, {{kNaN, 0}});
    expectConversions<GRAY_64F, GRAY_64U>(method, {{kNaN, 0}});
    expectConversions<GRAY_32F, BIT>(method, {{kNaNF, false}});
    const auto bgr = convertedRow<GRAY_64F, BGR_24U>({kNaN}, method);
    EXPECT_EQ(bgr[0], (posekit::test::PixelOf<BGR_24U>{0, 0, 0}));
    // Two pixels fill one YUY2 pair; the check reads the Y of the second.
    const auto yuy2 = convertedRow<GRAY_32F, YUY2>({kNaNF, kNaNF}, method);
    EXPECT_EQ(yuy2[1][0], 0);
  }
}

// A bit becomes the largest or smallest finite value of the destination, the same under both
// methods. In the other direction the threshold is the middle of the range rounded down, and the
// threshold itself counts as set.
TEST(ConvertValues, BitImagesAsGrayAndGrayAsBits)
{
  for (int method : {0, 1}) {
    expectConversions<BIT, GRAY_16S>(method, {{true, 32767}, {false, -32768}});
    expectConversions<BIT, GRAY_32F>(method, {{true, FLT_MAX}, {false, -FLT_MAX}});
    expectConversions<BIT, GRAY_64U>(method, {{true, kU64Max}, {false, 0}});
    expectConversions<BIT, GRAY_8S>(method, {{true, 127}, {false, -128}});
    expectConversions<BIT, GRAY_8U>(method, {{true, 255}, {false, 0}});
  }
  // Set from the middle of the range up.
  expectConversions<GRAY_16U, BIT>(0, {{32767, true}, {32766, false}});
  expectConversions<GRAY_32U, BIT>(0, {{2147483647u, true}, {2147483646u, false}});
  expectConversions<GRAY_64U, BIT>(
      0, {{9223372036854775807ull, true}, {9223372036854775806ull, false}});
  // The middle of -128 to 127 is -0.5, which rounds down to -1, so -1 is set and -2 is not.
  expectConversions<GRAY_8S, BIT>(0, {{-1, true}, {-2, false}});
  expectConversions<GRAY_32S, BIT>(0, {{-1, true}, {-2, false}});
  // -0.0 compares equal to 0.0 and is set, while the tiniest negative value is not.
  expectConversions<GRAY_32F, BIT>(0, {{0.0f, true}, {-0.0f, true}, {-1e-30f, false}});
  expectConversions<GRAY_64F, BIT>(0, {{0.0, true}, {-4.9e-324, false}});
  // This pair takes no method, so the 7 is accepted and the threshold stays at 127.
  expectConversions<GRAY_8U, BIT>(7, {{127, true}, {126, false}, {255, true}});

  // GRAY_8U into BIT with a threshold of one's own.
  const Image<GRAY_8U> src = rowImage<GRAY_8U>({99, 100, 200});
  Image<BIT> bits;
  // The threshold is inclusive: 100 is set and 99 is not.
  convert::convert(src, src.rect(), bits, std::uint8_t{100});
  EXPECT_EQ(posekit::test::rowValues(bits), (std::vector<bool>{false, true, true}));
}

TEST(ConvertValues, BitDestinationsKeepTheirPaddingBits)
{
  // A destination of the region's size keeps its memory: the three bits after pixel 4 stay set.
  const Image<GRAY_16U> gray = rowImage<GRAY_16U>({0, 0, 0, 0, 0});
  // GRAY_8U and the other gray codes reach BIT by different routines, so both sources are tried.
  const Image<GRAY_8U> bytes = rowImage<GRAY_8U>({0, 0, 0, 0, 0});
  Image<BIT> dst(ov::vector::iVector2(5, 1));
  dst.rowPointer(0)[0] = 0xFF;
  convert::convertImageBase(gray, dst, 0);
  // Pixel 0 is the highest bit, so clearing five pixels turns 0xFF into 0x07.
  EXPECT_EQ(dst.rowPointer(0)[0], 0x07);
  // Set again because the first conversion left 0x07, which would let a second one that wrote
  // nothing pass.
  dst.rowPointer(0)[0] = 0xFF;
  convert::convertImageBase(bytes, dst, 0);
  EXPECT_EQ(dst.rowPointer(0)[0], 0x07);
}

} // namespace convert_value_test
