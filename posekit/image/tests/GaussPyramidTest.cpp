// The Gauss 5 x 5 pyramid steps: the primitives against the filter's definition on the
// mirrored grid, pinned border and rounding cases, and the operations' sizes, codes, chains,
// buffer and event.

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ops/GaussPyramid.h"
#include "posekit/image/primitives/GaussPyramid.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/tests/GeometryTestSupport.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace gauss_pyramid_test {

using namespace ov::image;
using ov::memory::IppWorkBuffer;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::preconditionText;
namespace cv = ov::image::ops::cv;
namespace primitives = ov::image::primitives;

// The taps add up to 16, so the 25 products of two taps add up to 256. That sum is why the down
// step divides by 256.
constexpr int kTaps[5] = {1, 4, 6, 4, 1};

// Folds an index back into 0..n-1 without repeating the edge, so -1 reads 1 and n reads n - 2. An
// axis of one pixel returns early: the reflection would only flip the sign of i there and the loop
// would not end. n must be at least 1.
int mirrored(int i, int n)
{
  if (n == 1)
    return 0;
  // One reflection is not always enough on a short axis. With n = 2, index 3 goes to -1 and then
  // to 1.
  while (i < 0 || i >= n)
    i = i < 0 ? -i : 2 * (n - 1) - i;
  return i;
}

// The filter's definition: the weighted sum of every tap on the grid read (the source for
// down, the zero-spread source for up), with mirrored indices, as an exact integer.
template <class T>
long long definitionSum(const std::vector<T>& src, int cols, int rows, int ch, bool down, int x,
                        int y, int c)
{
  // For bytes the sum reaches at most 255 * 256 = 65280, so nothing is lost before the caller
  // rounds.
  long long sum = 0;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      const int w = kTaps[i] * kTaps[j];
      if (down) {
        // The middle tap, i = 2, falls on source column 2 * x, so each result pixel is centred on
        // an even source pixel.
        const int sx = mirrored(2 * x + i - 2, cols);
        const int sy = mirrored(2 * y + j - 2, rows);
        sum += w * static_cast<long long>(src[(std::size_t(sy) * cols + sx) * ch + c]);
      } else {
        // Mirroring happens on the doubled grid, not on the source. Both reflections keep an index
        // odd or even, so the border never turns a zero position into a source position.
        const int gx = mirrored(x + i - 2, 2 * cols);
        const int gy = mirrored(y + j - 2, 2 * rows);
        // Source pixels sit at the even positions and the odd ones count as zero. Along one axis
        // an even position meets the taps 1 + 6 + 1 and an odd one 4 + 4, which is 8 both times.
        if (gx % 2 == 0 && gy % 2 == 0)
          sum += w * static_cast<long long>(src[(std::size_t(gy / 2) * cols + gx / 2) * ch + c]);
      }
    }
  return sum;
}

// The same in double for float sources.
double definitionValue(const std::vector<float>& src, int cols, int rows, bool down, int x, int y)
{
  double sum = 0.0;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      const double w = kTaps[i] * kTaps[j];
      if (down) {
        sum += w * src[std::size_t(mirrored(2 * y + j - 2, rows)) * cols +
                       mirrored(2 * x + i - 2, cols)];
      } else {
        const int gx = mirrored(x + i - 2, 2 * cols);
        const int gy = mirrored(y + j - 2, 2 * rows);
        if (gx % 2 == 0 && gy % 2 == 0)
          sum += w * src[std::size_t(gy / 2) * cols + gx / 2];
      }
    }
  // Up divides by 64 because the taps that meet source pixels add up to 8 per axis, 8 * 8 in all,
  // at every position including the borders.
  return down ? sum / 256.0 : sum / 64.0;
}

// Halves away from zero, the rule of both integer types.
long long roundedQuotient(long long sum, int shift)
{
  // A negative sum is negated before the shift, since shifting it directly would round towards
  // minus infinity. For -1152 and a shift of 8: (1152 + 128) >> 8 is 5, giving -5.
  const long long half = 1LL << (shift - 1);
  return sum >= 0 ? (sum + half) >> shift : -((-sum + half) >> shift);
}

// The same seed gives the same values, so a failing case can be repeated.
template <class T> std::vector<T> randomValues(std::size_t n, std::uint32_t seed)
{
  posekit::test::Lcg lcg(seed);
  std::vector<T> v(n);
  for (auto& e : v) {
    // Floats are multiples of 1/8 from -125 to 125, which a float holds exactly. Integers take the
    // generator's output cut to their width, negative values included for the signed type.
    if constexpr (std::is_floating_point_v<T>)
      e = static_cast<T>(static_cast<int>(lcg.next() % 2001) - 1000) / 8.0f;
    else
      e = static_cast<T>(lcg.next());
  }
  return v;
}

// Ties an element type to its data type code and its two step functions. The primary template has
// no definition, so runStep with another element type does not compile.
template <class T> struct StepOf;
template <> struct StepOf<std::uint8_t>
{
  static constexpr primitives::PyramidDataType type = primitives::PyramidDataType::k8u;
  static constexpr auto down = &primitives::pyrDownGauss5x5_8u;
  static constexpr auto up = &primitives::pyrUpGauss5x5_8u;
};
template <> struct StepOf<std::int8_t>
{
  static constexpr primitives::PyramidDataType type = primitives::PyramidDataType::k8s;
  static constexpr auto down = &primitives::pyrDownGauss5x5_8s;
  static constexpr auto up = &primitives::pyrUpGauss5x5_8s;
};
template <> struct StepOf<float>
{
  static constexpr primitives::PyramidDataType type = primitives::PyramidDataType::k32f;
  static constexpr auto down = &primitives::pyrDownGauss5x5_32f;
  static constexpr auto up = &primitives::pyrUpGauss5x5_32f;
};

// Runs one step on packed rows; the destination rows carry 3 elements of slack, which must
// stay untouched.
template <class T>
std::vector<T> runStep(bool down, const std::vector<T>& src, int cols, int rows, int ch,
                       int& dst_cols, int& dst_rows)
{
  // Halving rounds up, so 5 columns give 3 and a single column still gives 1.
  dst_cols = down ? (cols + 1) / 2 : 2 * cols;
  dst_rows = down ? (rows + 1) / 2 : 2 * rows;
  std::int32_t size = 0;
  // Choosing by direction works because both queries share one signature; the same holds for the
  // two steps below.
  const auto query = down ? &primitives::pyrDownGauss5x5BufferSize
                          : &primitives::pyrUpGauss5x5BufferSize;
  // EXPECT is used here because the ASSERT macros need a function that returns void. The query
  // receives the source's column count but not its rows.
  EXPECT_EQ(query(cols, StepOf<T>::type, ch, &size), 0);
  IppWorkBuffer buffer(static_cast<unsigned>(size));
  // This row length counts elements, while the step functions take bytes, hence the factor
  // sizeof(T) in the call.
  const int dst_row = dst_cols * ch + 3;
  std::vector<T> dst(std::size_t(dst_row) * dst_rows, T(77));
  const auto step = down ? StepOf<T>::down : StepOf<T>::up;
  EXPECT_EQ(step(src.data(), static_cast<std::int32_t>(cols * ch * sizeof(T)), dst.data(),
                 static_cast<std::int32_t>(dst_row * sizeof(T)), cols, rows, ch, buffer.data),
            0);
  std::vector<T> packed;
  for (int y = 0; y < dst_rows; ++y) {
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(dst[std::size_t(y) * dst_row + dst_cols * ch + k], T(77)) << "slack of row " << y;
    // Only the pixels are kept, so callers index the result with dst_cols * ch elements to a row.
    packed.insert(packed.end(), dst.begin() + std::ptrdiff_t(y) * dst_row,
                  dst.begin() + std::ptrdiff_t(y) * dst_row + dst_cols * ch);
  }
  return packed;
}

// The list holds axes of one pixel, axes shorter than the five taps, where the mirror can fold
// twice, odd and even lengths, and some longer rows.
const iVector2 kSizes[] = {{1, 1}, {1, 6}, {5, 1}, {2, 2}, {3, 3}, {4, 5}, {7, 4}, {17, 9}, {40, 7}};

// The comparison is exact, so it pins the rounding as well as the weights. The shifts 8 and 6 are
// the divisions by 256 and 64.
TEST(GaussPyramidPrimitives, IntegerStepsEqualTheDefinitionExactly)
{
  for (bool down : {true, false})
    for (const iVector2& s : kSizes)
      for (int ch : {1, 3}) {
        SCOPED_TRACE(testing::Message() << (down ? "down " : "up ") << s[0] << "x" << s[1]
                                        << " channels " << ch);
        // The seed is derived from the size and channel count, which keeps each case fixed from
        // run to run.
        const auto u8 = randomValues<std::uint8_t>(std::size_t(s[0]) * s[1] * ch, s[0] * 31 + ch);
        int dc = 0;
        int dr = 0;
        const auto out8 = runStep(down, u8, s[0], s[1], ch, dc, dr);
        for (int y = 0; y < dr; ++y)
          for (int x = 0; x < dc; ++x)
            for (int c = 0; c < ch; ++c)
              ASSERT_EQ(out8[(std::size_t(y) * dc + x) * ch + c],
                        roundedQuotient(definitionSum(u8, s[0], s[1], ch, down, x, y, c),
                                        down ? 8 : 6))
                  << x << "," << y;
        // Signed data brings in negative sums, which take the other branch of roundedQuotient.
        const auto s8 = randomValues<std::int8_t>(std::size_t(s[0]) * s[1], s[1] * 17 + 3);
        const auto outs = runStep(down, s8, s[0], s[1], 1, dc, dr);
        for (int y = 0; y < dr; ++y)
          for (int x = 0; x < dc; ++x)
            ASSERT_EQ(outs[std::size_t(y) * dc + x],
                      roundedQuotient(definitionSum(s8, s[0], s[1], 1, down, x, y, 0),
                                      down ? 8 : 6))
                << x << "," << y;
      }
}

// Results stay within +-125 because the weights add up to one. The spacing of floats just below
// 128 is about 7.6e-6, so a tolerance of 1e-4 leaves room for about 13 such steps.
TEST(GaussPyramidPrimitives, FloatStepsFollowTheDefinition)
{
  for (bool down : {true, false})
    for (const iVector2& s : kSizes) {
      SCOPED_TRACE(testing::Message() << (down ? "down " : "up ") << s[0] << "x" << s[1]);
      const auto f = randomValues<float>(std::size_t(s[0]) * s[1], s[0] + 7 * s[1]);
      int dc = 0;
      int dr = 0;
      const auto out = runStep(down, f, s[0], s[1], 1, dc, dr);
      for (int y = 0; y < dr; ++y)
        for (int x = 0; x < dc; ++x)
          ASSERT_NEAR(out[std::size_t(y) * dc + x], definitionValue(f, s[0], s[1], down, x, y),
                      1e-4)
              << x << "," << y;
    }
}

// The mirror without repeating the edge, pinned on one row (an axis of one pixel repeats it):
// a repeated edge would give 11 and 10 in place of 6 and 2.
TEST(GaussPyramidPrimitives, BorderMirrorsWithoutRepeatingTheEdge)
{
  int dc = 0;
  int dr = 0;
  // With one row, all five vertical taps read that row and add up to 16, so only the horizontal
  // weights show. The last pixel is centred on column 4 and its indices 5 and 6 mirror onto 3 and
  // 2, leaving 16 * 6 / 16 = 6.
  EXPECT_EQ(runStep<float>(true, {0, 0, 0, 0, 16}, 5, 1, 1, dc, dr),
            (std::vector<float>{0, 1, 6}));
  EXPECT_EQ(runStep<float>(true, {16, 0, 0, 0, 0}, 5, 1, 1, dc, dr),
            (std::vector<float>{6, 1, 0}));
  // Up: the zero grid [16 0 0 0] filtered by 4 k; its edge index 4 mirrors onto 2.
  EXPECT_EQ(runStep<float>(false, {16, 0}, 2, 1, 1, dc, dr),
            (std::vector<float>{12, 8, 2, 0, 12, 8, 2, 0}));
}

// 36 / 256 of +-32 is +-4.5, and 36 / 64 of +-8 also: halves go away from zero on both sides.
TEST(GaussPyramidPrimitives, SignedHalvesRoundAwayFromZero)
{
  int dc = 0;
  int dr = 0;
  // Element 12 is the centre of 5 x 5. It lands on the centre of the 3 x 3 result, element 4, with
  // the weight 6 * 6 and no mirrored tap involved.
  std::vector<std::int8_t> impulse(25, 0);
  for (int v : {32, -32}) {
    impulse[12] = static_cast<std::int8_t>(v);
    const auto out = runStep(true, impulse, 5, 5, 1, dc, dr);
    // Both signs are needed: adding a half and rounding down would give 5 but -4, and truncation
    // would give 4 and -4.
    EXPECT_EQ(out[4], v > 0 ? 5 : -5);
  }
  // The centre of 3 x 3 moves to position (2, 2) of the 6 x 6 result, where it again has the
  // weight 36.
  std::vector<std::int8_t> small(9, 0);
  for (int v : {8, -8}) {
    small[4] = static_cast<std::int8_t>(v);
    const auto out = runStep(false, small, 3, 3, 1, dc, dr);
    EXPECT_EQ(out[2 * 6 + 2], v > 0 ? 5 : -5);
  }
}

TEST(GaussPyramidPrimitives, Statuses)
{
  std::int32_t size = 0;
  EXPECT_EQ(primitives::pyrDownGauss5x5BufferSize(0, primitives::PyramidDataType::k8u, 1, &size),
            primitives::kStatusSizeError);
  // Two channels are refused as a bad argument, not as a size error.
  EXPECT_EQ(primitives::pyrUpGauss5x5BufferSize(8, primitives::PyramidDataType::k8u, 2, &size),
            primitives::kStatusBadArgument);
  // Three channels of 1 << 30 columns already exceed a 32-bit count before the element size comes
  // in, so the query must report an error instead of a wrapped size.
  EXPECT_EQ(primitives::pyrDownGauss5x5BufferSize(1 << 30, primitives::PyramidDataType::k32f, 3,
                                                  &size),
            primitives::kStatusSizeError);
  std::uint8_t bytes[64] = {};
  // The images and sizes are valid, so the missing work buffer is what causes the status.
  EXPECT_EQ(primitives::pyrDownGauss5x5_8u(bytes, 8, bytes, 8, 4, 4, 1, nullptr),
            primitives::kStatusNullPointer);
}

TEST(GaussPyramid, SizesAndPreconditions)
{
  // Sizes halve rounding up, axis by axis: (641 + 1) / 2 = 321 and (481 + 1) / 2 = 241.
  EXPECT_EQ(cv::pyramidDownSize(iVector2(641, 481)), iVector2(321, 241));
  EXPECT_EQ(cv::pyramidDownSize(iVector2(1, 1)), iVector2(1, 1));
  EXPECT_EQ(cv::pyramidDownSize(iVector2(4, 5)), iVector2(2, 3));
  EXPECT_EQ(cv::pyramidUpSize(iVector2(320, 240)), iVector2(640, 480));
  EXPECT_EQ(cv::scaleSize2i(iVector2(3, 5), 3), iVector2(9, 15));

  IppWorkBuffer buffer;
  const Image<GRAY_8U> src(iVector2(641, 481));
  Image<GRAY_8U> right(iVector2(321, 241));
  EXPECT_EQ(failureOf([&] { cv::pyramidDownGauss5x5(src, right, buffer); }).code, -1);
  // This is the size that halving with truncation would give, and it must be refused.
  Image<GRAY_8U> wrong(iVector2(320, 240));
  EXPECT_EQ(failureOf([&] { cv::pyramidDownGauss5x5(src, wrong, buffer); }).message,
            preconditionText("dest_image_base.size() == pyramidDownSize(source_image_base.size())"));
  const Image<GRAY_8U> small(iVector2(320, 240));
  EXPECT_EQ(failureOf([&] { cv::pyramidUpGauss5x5(small, right, buffer); }).message,
            preconditionText("dest_image_base.size() == pyramidUpSize(source_image_base.size())"));
  // The size is the right one here, so only the differing image code can fail.
  Image<GRAY_32F> other(iVector2(321, 241));
  EXPECT_EQ(failureOf([&] { cv::pyramidDownGauss5x5(src, other, buffer); }).message,
            preconditionText("source_image_base.imageCode() == dest_image_base.imageCode()"));
  const Image<GRAY_8U> one(iVector2(1, 1));
  Image<GRAY_8U> onePixel(iVector2(1, 1));
  EXPECT_EQ(failureOf([&] { cv::pyramidDownGauss5x5(one, onePixel, buffer); }).code, -1);

  // A code without a step fails with the image error, leaving the destination's chain.
  const Image<GRAY_16U> deep(iVector2(8, 8));
  // 16 x 16 is the correct up size for 8 x 8, so the size check passes and the missing step is
  // what gets reported.
  Image<GRAY_16U> deepDst(iVector2(16, 16));
  const auto failure = failureOf([&] { cv::pyramidUpGauss5x5(deep, deepDst, buffer); });
  EXPECT_EQ(failure.code, 1201);
  EXPECT_EQ(failure.message, "Image error: pyramidUpGaussian not implemented for that imagecode");
  EXPECT_TRUE(deepDst.transformChain().isEmpty());
  Image<GRAY_16U> deepHalf(iVector2(4, 4));
  EXPECT_EQ(failureOf([&] { cv::pyramidDownGauss5x5(deep, deepHalf, buffer); }).code, 1201);
}

// Every code of the steps keeps a constant image constant, borders and odd sizes included.
template <ImageCode C> void expectConstantKept(double value)
{
  // A failed ASSERT leaves only this function, so the remaining codes of the calling test still
  // run. The comparison is exact because value * 256 / 256 and value * 64 / 64 lose nothing for
  // the values used.
  IppWorkBuffer buffer;
  for (const iVector2& s : kSizes) {
    const Image<C> src = posekit::test::imageOfValues<C>(s[0], s[1], [&](int, int) { return value; });
    Image<C> down(cv::pyramidDownSize(s));
    cv::pyramidDownGauss5x5(src, down, buffer);
    Image<C> up(cv::pyramidUpSize(s));
    cv::pyramidUpGauss5x5(src, up, buffer);
    for (const Image<C>* out : {&down, &up})
      for (int y = 0; y < out->rows(); ++y)
        for (int x = 0; x < out->cols(); ++x)
          ASSERT_EQ(posekit::test::readValue(*out, x, y), value)
              << imageCodeName(C).toStdString() << " " << s[0] << "x" << s[1] << " at " << x
              << "," << y;
  }
}

TEST(GaussPyramid, ConstantImagesStayConstant)
{
  expectConstantKept<GRAY_8U>(201);
  expectConstantKept<GRAY_8S>(-77);
  expectConstantKept<GRAY_32F>(-3.25);
  expectConstantKept<RGB_24U>(9);
  // 255 tests the top of the range: (255 * 256 + 128) >> 8 is 255 again.
  expectConstantKept<BGR_24U>(255);
}

// An impulse spreads as the kernel: k(i) k(j) / 256 down, 4 k(i) k(j) / 256 from the even grid
// positions up; and each channel of BGR_24U is filtered alone.
TEST(GaussPyramid, AnImpulseGivesTheKernelWeights)
{
  IppWorkBuffer buffer;
  // The height 256 cancels the division of the down step, so the results are the integer products
  // of taps, 36 at the centre.
  const Image<GRAY_32F> impulse =
      posekit::test::imageOfValues<GRAY_32F>(9, 9, [](int x, int y) { return x == 4 && y == 4 ? 256 : 0; });
  Image<GRAY_32F> down(iVector2(5, 5));
  cv::pyramidDownGauss5x5(impulse, down, buffer);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      // Index of the tap that joins result x to source column 4. x = 2 gives 2, the middle tap,
      // and x = 0 gives -2, out of reach. The kernel is symmetric, so the direction of counting
      // does not matter.
      const int i = 2 * x - 4 + 2;
      const int j = 2 * y - 4 + 2;
      const double expected = (i >= 0 && i < 5 && j >= 0 && j < 5) ? kTaps[i] * kTaps[j] : 0;
      EXPECT_EQ(posekit::test::readValue(down, x, y), expected) << x << "," << y;
    }
  Image<GRAY_32F> up(iVector2(18, 18));
  cv::pyramidUpGauss5x5(impulse, up, buffer);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 18; ++x) {
      // Source column 4 lies at grid position 8. There the expected value is 4 * 36 = 144, which
      // equals 256 * 36 / 64.
      const int i = x - 8 + 2;
      const int j = y - 8 + 2;
      const double expected = (i >= 0 && i < 5 && j >= 0 && j < 5) ? 4 * kTaps[i] * kTaps[j] : 0;
      EXPECT_EQ(posekit::test::readValue(up, x, y), expected) << x << "," << y;
    }

  Image<BGR_24U> colour(iVector2(5, 5));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      colour.pixelAt(x, y).set({0, static_cast<std::uint8_t>(x == 2 && y == 2 ? 128 : 0), 40});
  Image<BGR_24U> half(iVector2(3, 3));
  cv::pyramidDownGauss5x5(colour, half, buffer);
  const auto centre = half.pixelAt(1, 1).get();
  // The outer channels are constant, so a value other than 0 or 40 would show that the impulse
  // leaked out of the middle channel.
  EXPECT_EQ(centre[0], 0);
  // 128 * 36 is 4608, exactly 18 * 256, and the added half does not change the 18.
  EXPECT_EQ(centre[1], (128 * 36 + 128) >> 8);
  EXPECT_EQ(centre[2], 40);
}

TEST(GaussPyramid, ChainsRecordTheScalingWithoutOffset)
{
  IppWorkBuffer buffer;
  Image<GRAY_8U> src(iVector2(20, 12));
  // The source starts as a crop, with p = l - (4, 2). The scalings must therefore combine with an
  // existing transform.
  src.appendTransform(coords::HomographyTransform(dVector2(1.0, 1.0), dVector2(-4.0, -2.0)), false);
  Image<GRAY_8U> down(iVector2(10, 6));
  cv::pyramidDownGauss5x5(src, down, buffer);
  Image<GRAY_8U> up(iVector2(40, 24));
  cv::pyramidUpGauss5x5(src, up, buffer);
  // Merged into the crop: one homography, (10, 6) of the source being (5, 3) of the half.
  ASSERT_EQ(down.transformChain().chainedTransform2D().size(), 1u);
  EXPECT_EQ(down.transformChain().p_from_l(dVector2(14.0, 8.0)), dVector2(5.0, 3.0));
  // (9, 5) is pixel (5, 3) of the crop, and doubling it gives (10, 6).
  EXPECT_EQ(up.transformChain().p_from_l(dVector2(9.0, 5.0)), dVector2(10.0, 6.0));
  // Halving the crop also halves its offset: 0.5 * (x - 4) = 0.5 * x - 2 and 0.5 * (y - 2) = 0.5 *
  // y - 1.
  EXPECT_EQ(down.transformChain().l_H_p().forwardHomography(),
            ov::matrix::dMatrix3x3(0.5, 0.0, -2.0, 0.0, 0.5, -1.0, 0.0, 0.0, 1.0));
}

TEST(GaussPyramid, StepsShareTheCallersBuffer)
{
  IppWorkBuffer buffer;
  const Image<GRAY_8U> src = posekit::test::randomGray(64, 48, 5);
  Image<GRAY_8U> half(iVector2(32, 24));
  cv::pyramidDownGauss5x5(src, half, buffer);
  // The address and size after the first step are the reference: an equal or narrower source must
  // neither move nor resize the buffer.
  const std::uint8_t* data = buffer.data;
  const unsigned size = buffer.size;
  ASSERT_NE(data, nullptr);
  Image<GRAY_8U> again(iVector2(32, 24));
  cv::pyramidDownGauss5x5(src, again, buffer);
  // The temporary destination lives until the end of this statement, long enough for the call.
  cv::pyramidDownGauss5x5(half, *std::make_unique<Image<GRAY_8U>>(iVector2(16, 12)), buffer);
  EXPECT_EQ(buffer.data, data);
  EXPECT_EQ(buffer.size, size);
  // A wider source asks for more and the buffer grows to it.
  const Image<GRAY_8U> wide(iVector2(256, 4));
  // This source has fewer pixels than the first, 1024 against 3072, so the growth comes from its
  // width and not its area.
  Image<GRAY_8U> wideHalf(iVector2(128, 2));
  cv::pyramidDownGauss5x5(wide, wideHalf, buffer);
  EXPECT_GT(buffer.size, size);
}

TEST(GaussPyramid, RaisesOneResizeEventWithInterpolationFive)
{
  IppWorkBuffer buffer;
  const Image<GRAY_8S> src(iVector2(9, 7));
  Image<GRAY_8S> dst(iVector2(5, 4));
  // The recorder is created after both images, immediately before the step whose event it should
  // catch.
  EventRecorder recorder;
  cv::pyramidDownGauss5x5(src, dst, buffer);
  // ASSERT guards the access to events()[0] below.
  ASSERT_EQ(recorder.kinds(), std::vector<int>{5});
  const auto& e = recorder.events()[0];
  EXPECT_EQ(e.image, &dst);
  EXPECT_EQ(e.extra1, reinterpret_cast<std::intptr_t>(&src));
  EXPECT_EQ(e.extra2, 5);
  // The remaining fields hold the source's columns and rows, then the destination's.
  EXPECT_EQ((std::vector<std::intptr_t>{e.extra3, e.extra4, e.extra5, e.extra6}),
            (std::vector<std::intptr_t>{9, 7, 5, 4}));
}

} // namespace gauss_pyramid_test
