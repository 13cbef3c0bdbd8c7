/*
 * Checks conversions between grey pixel types: casts that clamp, scalings over the types' whole
 * ranges and scalings between two float bounds. Most tests build a one-row image with rowImage,
 * convert it and compare rowValues with numbers written out by hand; refusals are caught by
 * failureOf and compared by code or message. The last test looks at what surrounds the pixels: the
 * destination's size, the returned flag, the recorded events and the transform chain. The alias cv
 * stands for this library's own detail namespace.
 */
#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cast_and_scale_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::rowImage;
using posekit::test::rowValues;
namespace cv = ov::image::ops::convert::detail;
namespace convert = ov::image::ops::convert;

const std::string kScaleRange = "IPP function call failed: Invalid scale range: the bounds must "
                                "be finite and the upper one above the lower one";
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CastAndScale, SaturatingCasts)
{
  Image<GRAY_8U> bytes;
  // 300 is above the byte range and is clamped to 255, where keeping the low eight bits would give
  // 44.
  cv::saturateCast(rowImage<GRAY_16U>({300, 200}), iRect2D(0, 0, 2, 1), bytes);
  EXPECT_EQ(rowValues(bytes), (std::vector<std::uint8_t>{255, 200}));
  cv::saturateCast(rowImage<GRAY_16S>({-5, 7}), iRect2D(0, 0, 2, 1), bytes);
  EXPECT_EQ(rowValues(bytes), (std::vector<std::uint8_t>{0, 7}));
  Image<GRAY_8S> signedBytes;
  cv::saturateCast(rowImage<GRAY_32S>({200, -1000}), iRect2D(0, 0, 2, 1), signedBytes);
  EXPECT_EQ(rowValues(signedBytes), (std::vector<std::int8_t>{127, -128}));
  // Floats to the nearest integer, ties to even; NaN gives 0.
  const Image<GRAY_32F> floats = rowImage<GRAY_32F>({2.6f, -1.0f, 2.5f, 3.5f, kNaN, 255.5f});
  cv::saturateCast(floats, floats.rect(), bytes);
  // 2.5 and 3.5 both go to the even neighbour, 2 and 4. 255.5 would round to 256, so it also needs
  // the clamp.
  EXPECT_EQ(rowValues(bytes), (std::vector<std::uint8_t>{3, 0, 2, 4, 0, 255}));
  Image<GRAY_16S> shorts;
  cv::saturateCast(rowImage<GRAY_32F>({-2.5f, -40000.0f, kInf}), iRect2D(0, 0, 3, 1), shorts);
  EXPECT_EQ(rowValues(shorts), (std::vector<std::int16_t>{-2, -32768, 32767}));
  Image<GRAY_32F> widened;
  // In the checks of this file the returned flag is true for conversions to a wider type, as here,
  // and false for those to a narrower one.
  EXPECT_TRUE(cv::saturateCast(rowImage<GRAY_16U>({65535}), iRect2D(0, 0, 1, 1), widened));
  EXPECT_EQ(rowValues(widened), (std::vector<float>{65535.0f}));
}

TEST(CastAndScale, ScalingsWithoutBounds)
{
  Image<GRAY_8S> s8;
  Image<GRAY_8U> u8;
  // Between signed and unsigned types of one width the scaling is a shift by half the range: 200 -
  // 128 = 72, 0 becomes -128 and 255 becomes 127. The next call takes the result back to the start
  // values.
  cv::scale(rowImage<GRAY_8U>({200, 0, 255}), iRect2D(0, 0, 3, 1), s8);
  EXPECT_EQ(rowValues(s8), (std::vector<std::int8_t>{72, -128, 127}));
  cv::scale(s8, s8.rect(), u8);
  EXPECT_EQ(rowValues(u8), (std::vector<std::uint8_t>{200, 0, 255}));
  Image<GRAY_16S> s16;
  cv::scale(rowImage<GRAY_16U>({0}), iRect2D(0, 0, 1, 1), s16);
  EXPECT_EQ(rowValues(s16), (std::vector<std::int16_t>{-32768}));
  Image<GRAY_16U> u16;
  // The factor is 65535 / 255 = 257, so both ends of the byte range land on the ends of the 16-bit
  // range.
  cv::scale(rowImage<GRAY_8U>({255, 0}), iRect2D(0, 0, 2, 1), u16);
  EXPECT_EQ(rowValues(u16), (std::vector<std::uint16_t>{65535, 0}));
  cv::scale(rowImage<GRAY_8U>({0}), iRect2D(0, 0, 1, 1), s16);
  EXPECT_EQ(rowValues(s16), (std::vector<std::int16_t>{-32768}));
  Image<GRAY_32S> s32;
  cv::scale(rowImage<GRAY_32U>({0, 4294967295u}), iRect2D(0, 0, 2, 1), s32);
  // The smallest value is written as a difference because the literal 2147483648 does not fit a
  // 32-bit int before the minus is applied.
  EXPECT_EQ(rowValues(s32), (std::vector<std::int32_t>{-2147483647 - 1, 2147483647}));

  // Over the whole source, GRAY_8U from the types' whole ranges.
  Image<GRAY_64F> doubles = rowImage<GRAY_64F>({0.0, DBL_MAX, -DBL_MAX, 1e300});
  // Gives the source a chain of its own, so that the comparison of the two chains below does not
  // merely match two empty ones.
  doubles.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)),
                          false);
  EXPECT_FALSE(cv::scale(doubles, u8));
  // Zero lies in the middle, at 127.5, and gives 127: this form cuts the fraction off. The span
  // from -DBL_MAX to DBL_MAX is itself too large for a double, so it cannot simply be computed as
  // upper minus lower.
  EXPECT_EQ(rowValues(u8), (std::vector<std::uint8_t>{127, 255, 0, 127}));
  EXPECT_TRUE(u8.transformChain() == doubles.transformChain());
  // 16843009 is 4294967295 / 255, the smallest source value that gives 1.
  cv::scale(rowImage<GRAY_32U>({4294967295u, 16843009u}), u8);
  EXPECT_EQ(rowValues(u8), (std::vector<std::uint8_t>{255, 1}));
  // Likewise 18446744073709551615 / 255. It needs 57 bits, more than the 53 of a double, so a
  // detour through double would lose its last bit.
  cv::scale(rowImage<GRAY_64U>({72340172838076673ull}), u8);
  EXPECT_EQ(rowValues(u8), (std::vector<std::uint8_t>{1}));
  cv::scale(rowImage<GRAY_32F>({1.0f, -FLT_MAX}), u8);
  EXPECT_EQ(rowValues(u8), (std::vector<std::uint8_t>{127, 0}));
}

TEST(CastAndScale, BoundedScalings)
{
  Image<GRAY_32F> floats;
  EXPECT_TRUE(cv::scale(rowImage<GRAY_8U>({0, 255, 51}), iRect2D(0, 0, 3, 1), floats, 0.0f, 1.0f));
  EXPECT_EQ(rowValues(floats), (std::vector<float>{0.0f, 1.0f, 0.2f}));
  // The ends are the bounds exactly, even where the range swallows the lower one.
  convert::scale(rowImage<GRAY_8U>({0, 255}), iRect2D(0, 0, 2, 1), floats, -1e30f, 1.0f);
  // In float, 1 - (-1e30) rounds to 1e30, and adding that to the lower bound would give 0 instead
  // of 1.
  EXPECT_EQ(rowValues(floats), (std::vector<float>{-1e30f, 1.0f}));

  Image<GRAY_8U> bytes;
  const Image<GRAY_32F> values = rowImage<GRAY_32F>({0.0f, 1.0f, 2.0f, -1.0f, 0.5f, kNaN});
  EXPECT_FALSE(convert::scale(values, values.rect(), bytes, 0.0f, 1.0f));
  // Values outside the bounds are clamped and NaN gives 0. 0.5 * 255 = 127.5 becomes 128, so this
  // form rounds where the one without bounds gives 127.
  EXPECT_EQ(rowValues(bytes), (std::vector<std::uint8_t>{0, 255, 255, 0, 128, 0}));
}

TEST(CastAndScale, EqualBoundsMakeAStepAtTheBound)
{
  const struct
  {
    // below must give 0 and above 255; a value equal to the bound counts as below. In the FLT_MAX
    // row no finite float lies above the bound, so there the bound itself must give 255.
    float bound, below, above;
  } cases[] = {{0.5f, 0.5f, 0.5000001f},
               {1000.0f, 1000.0f, 1000.001f},
               {-4.0f, -4.0f, -3.9f},
               {FLT_MAX, 1e38f, FLT_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    const Image<GRAY_32F> src = rowImage<GRAY_32F>({c.below, c.above});
    Image<GRAY_8U> dst;
    // The code is -1 when the call does not fail, so equal bounds are accepted towards GRAY_8U.
    ASSERT_EQ(failureOf([&] { cv::scale(src, src.rect(), dst, c.bound, c.bound); }).code, -1);
    EXPECT_EQ(rowValues(dst), (std::vector<std::uint8_t>{0, 255}));
  }
}

TEST(CastAndScale, UnusableBoundsAreRefused)
{
  const Image<GRAY_32F> floats = rowImage<GRAY_32F>({1.0f});
  const Image<GRAY_8U> bytes = rowImage<GRAY_8U>({1});
  Image<GRAY_8U> toBytes;
  Image<GRAY_32F> toFloats;
  // Reversed bounds, a NaN, and an infinity at either end. Equal bounds are not in the list
  // because only the direction into GRAY_32F refuses them.
  const std::pair<float, float> bad[] = {{1.0f, 0.0f}, {kNaN, 1.0f}, {0.0f, kInf}, {-kInf, 0.0f}};
  for (const auto& [lo, hi] : bad) {
    SCOPED_TRACE(std::to_string(lo) + " " + std::to_string(hi));
    const auto f = failureOf([&] { cv::scale(floats, floats.rect(), toBytes, lo, hi); });
    EXPECT_EQ(f.code, 1202);
    EXPECT_EQ(f.message, kScaleRange);
    EXPECT_EQ(failureOf([&] { cv::scale(bytes, bytes.rect(), toFloats, lo, hi); }).message,
              kScaleRange);
  }
  // Into GRAY_32F the bounds are taken as they stand: equal ones span nothing.
  EXPECT_EQ(failureOf([&] { cv::scale(bytes, bytes.rect(), toFloats, 2.0f, 2.0f); }).message,
            kScaleRange);
  // A refusal of the bounds therefore does not leave the destination as it was, unlike the refusal
  // of a region at the end of the last test.
  EXPECT_EQ(toFloats.size(), iVector2(1, 1)); // sized before the refusal
  // A region without pixels has no range to refuse.
  EXPECT_EQ(failureOf([&] { cv::scale(bytes, iRect2D(0, 0, 0, 1), toFloats, 2.0f, 2.0f); }).code,
            -1);
}

TEST(CastAndScale, FrameOfEveryRoutine)
{
  Image<GRAY_16U> src(iVector2(6, 5));
  posekit::test::fillPattern(src);
  Image<GRAY_32S> dst;
  {
    EventRecorder recorder;
    // A region of width 0 is no error: the destination takes the size 0 x 3, and an event is still
    // recorded.
    EXPECT_TRUE(cv::saturateCast(src, iRect2D(1, 2, 0, 3), dst));
    EXPECT_EQ(dst.size(), iVector2(0, 3));
    ASSERT_EQ(recorder.kinds().back(), 7);
    EXPECT_EQ(recorder.events().back().extra3, 0);
  }
  {
    EventRecorder recorder;
    Image<GRAY_8U> bytes;
    EXPECT_FALSE(cv::scale(src, iRect2D(1, 2, 3, 3), bytes));
    EXPECT_EQ(bytes.size(), iVector2(3, 3));
    // Destination (2, 2) comes from source (1 + 2, 2 + 2). 65535 / 255 = 257, and the integer
    // division cuts off as the scaling does.
    EXPECT_EQ(bytes.pixelAt(2, 2).get(), src.pixelAt(3, 4).get() / 257);
    // The region's corner in the source, (1, 2), must map to the first pixel of the result.
    EXPECT_EQ(bytes.transformChain().p_from_l(dVector2(1.0, 2.0)), dVector2(0.0, 0.0));
    EXPECT_EQ(recorder.events().back().extra3, 1);
  }
  Image<GRAY_32S> untouched(iVector2(1, 1));
  // Columns 4 to 6 do not fit a width of 6. The region is checked before the destination is sized,
  // so untouched stays 1 x 1.
  EXPECT_EQ(failureOf([&] { cv::saturateCast(src, iRect2D(4, 0, 3, 1), untouched); }).code, 1201);
  EXPECT_EQ(untouched.size(), iVector2(1, 1));
}

} // namespace cast_and_scale_test
