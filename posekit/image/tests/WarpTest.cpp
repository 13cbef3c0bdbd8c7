// Affine and perspective warps: identity copies on every code, sampling rules of both paths
// against the rules written out, what each path writes and returns when the matrix misses the
// source, the failures (all before a pixel is written), the YUV paths and the recorded chain.

#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/image/primitives/SimdLevel.h"
#include "posekit/image/primitives/Warp.h"
#include "posekit/image/tests/ConvertTestSupport.h"
#include "posekit/image/tests/GeometryTestSupport.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"
#include "posekit/image/tests/SimdLevelTestSupport.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace warp_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::preconditionText;
using posekit::test::readValue;
namespace geom = ov::image::ops::geom;
namespace primitives = ov::image::primitives;
using ops::INTERPOLATION_CUBIC;
using ops::INTERPOLATION_LANCZOS;
using ops::INTERPOLATION_LINEAR;
using ops::INTERPOLATION_NN;
using ops::INTERPOLATION_SUPER;

// Every warp here takes the matrix that maps a destination pixel to the source position it
// samples, so the identity reads each pixel from its own place.
const dMatrix3x3 kIdentity(1, 0, 0, 0, 1, 0, 0, 0, 1);

// Destination pixel (x, y) samples source (x + tx, y + ty), so a positive shift moves the picture
// towards the origin: translation(4, 0) on an 8-column image fills columns 0 to 3 from 4 to 7 and
// leaves 4 to 7 without a source.
dMatrix3x3 translation(double tx, double ty)
{
  return dMatrix3x3(1, 0, tx, 0, 1, ty, 0, 0, 1);
}

// Every byte of plane memory, padding included.
std::vector<unsigned char> memoryOf(const ImageBase& image)
{
  std::vector<unsigned char> bytes;
  for (unsigned p = 0; p < image.numPlanes(); ++p) {
    const ImagePlane& plane = image.plane(p);
    // Reads one run from row 0 over stepBytes times rows, which relies on rows lying in increasing
    // memory order. Because the step is counted and not just the pixels, a write past the end of a
    // row also shows up when two results are compared.
    bytes.insert(bytes.end(), plane.rowPointer(0),
                 plane.rowPointer(0) + std::size_t(plane.stepBytes()) * plane.rows());
  }
  return bytes;
}

// The codes whose warp leaves the destination alone when nothing is sampled.
// AMatrixMissingTheSource picks its expectation by this list, so a code moved to or from the
// primitive path has to be moved here too.
bool isPrimitiveCode(ImageCode c)
{
  return c == GRAY_8U || c == GRAY_16U || c == GRAY_32F || c == BGR_24U || c == RGB_24U ||
         c == BGRA_32U || c == ARGB_32U;
}

// Values every code holds exactly, floats included (a byte pattern could be NaN), and gray
// for the YUV codes.
std::shared_ptr<ImageBase> sourceOf(ImageCode code, const iVector2& size, int salt)
{
  std::shared_ptr<ImageBase> image = ops::create::create(code, size);
  // The pattern fills every code first; the float and YUV codes are then overwritten below with
  // values that survive their own path.
  posekit::test::fillPattern(*image, salt);
  visitImageCode(code, [&](auto c) {
    constexpr ImageCode C = decltype(c)::value;
    if constexpr (C == GRAY_32F || C == GRAY_64F) {
      auto& typed = static_cast<Image<C>&>(*image);
      // The remainder is 0 to 96, so values run from -40 to 104 in steps of 1.5, all exact in a
      // float. With salt 3, pixel (1, 0) gives 40 * 1.5 - 40 = 20.
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x)
          typed.pixelAt(x, y).set(static_cast<float>((x * 37 + y * 11 + salt) % 97) * 1.5f - 40);
    } else if constexpr (C == YUY2 || C == I420) {
      // Gray, inside the RGB gamut that the YUV codes pass through.
      auto& typed = static_cast<Image<C>&>(*image);
      // Values stay between 16 and 215, clear of both ends of the byte range, so the round trip
      // through RGB has no need to clip them.
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x)
          posekit::test::writeValue(typed, x, y, 16 + (x * 37 + y * 11 + salt) % 200);
    }
  });
  return image;
}

// The width of 14 is even, as the shared chroma of the YUV codes needs, but no multiple of 8, so a
// BIT row ends in a partly used byte.
TEST(Warp, TheIdentityCopiesEveryCode)
{
  for (ImageCode code : posekit::test::kAllCodes) {
    // Cubic is left out because the codes on the per-pixel path refuse it, as
    // ReferenceSamplingRules checks.
    for (auto interpolation : {INTERPOLATION_NN, INTERPOLATION_LINEAR}) {
      SCOPED_TRACE(testing::Message() << imageCodeName(code).toStdString() << " "
                                      << interpolation);
      const auto src = sourceOf(code, iVector2(14, 8), 3);
      const auto dst = ops::create::create(code, iVector2(14, 8));
      EXPECT_TRUE(geom::warpAffineImageBase(*src, kIdentity, *dst, interpolation));
      if (code == YUY2 || code == I420) {
        // Through RGB_24U: Y within the conversions' rounding.
        visitImageCode(code, [&](auto c) {
          constexpr ImageCode C = decltype(c)::value;
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 14; ++x)
              ASSERT_NEAR(readValue(static_cast<const Image<C>&>(*dst), x, y),
                          readValue(static_cast<const Image<C>&>(*src), x, y), 2)
                  << x << "," << y;
        });
        continue;
      }
      if (code == BIT) { // the padding bits of the last byte are nobody's pixels
        const auto& s = static_cast<const Image<BIT>&>(*src);
        const auto& d = static_cast<const Image<BIT>&>(*dst);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 14; ++x)
            ASSERT_EQ(d.pixelAt(x, y).get(), s.pixelAt(x, y).get()) << x << "," << y;
        continue;
      }
      // Only the bytes that hold the 14 pixels are compared. The two images are allocated
      // separately and the warp owes nothing to the padding after them.
      const std::int64_t row = ImagePlane::rowBytes(14, src->bitsPerPixel());
      for (int y = 0; y < 8; ++y)
        ASSERT_EQ(std::memcmp(src->rowPointer(y), dst->rowPointer(y), std::size_t(row)), 0) << y;
    }
  }
  // 64-bit values beyond a double's integers come through linear sampling unchanged.
  Image<GRAY_64U> big(iVector2(2, 1));
  // 2^64 - 1 and 2^62 + 1 both need more than the 53 bits of a double's significand. A blend done
  // in double would round them to 2^64 and 2^62, so this catches a linear path that converts even
  // when the neighbour's weight is zero.
  big.pixelAt(0, 0).set(~std::uint64_t{0});
  big.pixelAt(1, 0).set((std::uint64_t{1} << 62) + 1);
  Image<GRAY_64U> copy(iVector2(2, 1));
  geom::warpAffine(big, kIdentity, copy, INTERPOLATION_LINEAR);
  EXPECT_EQ(copy.pixelAt(0, 0).get(), ~std::uint64_t{0});
  EXPECT_EQ(copy.pixelAt(1, 0).get(), (std::uint64_t{1} << 62) + 1);
}

// A matrix that sends every pixel outside: the per-pixel warp writes 0 and the primitive path
// writes nothing; both say false, and the whole-image form records the warp either way.
TEST(Warp, AMatrixMissingTheSource)
{
  // A shift of 1000 puts even destination column 0 far beyond the 8 source columns, so no pixel
  // has a sample.
  const dMatrix3x3 away = translation(1000, 0);
  for (ImageCode code : posekit::test::kAllCodes) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto src = sourceOf(code, iVector2(8, 6), 1);
    // The destination starts with a pattern of its own (salt 5 against 1), so untouched, zeroed
    // and copied pixels can be told apart.
    const auto dst = sourceOf(code, iVector2(8, 6), 5);
    const std::vector<unsigned char> before = memoryOf(*dst);
    EXPECT_FALSE(geom::warpAffineImageBase(*src, away, *dst, INTERPOLATION_LINEAR));
    // The return value is false, yet the chain must hold the warp: lens x 1003 less the shift of
    // 1000 is destination x 3. The source has no transform of its own here, so lens and source
    // positions coincide.
    EXPECT_EQ(dst->transformChain().p_from_l(dVector2(1003, 2)), dVector2(3, 2));
    if (isPrimitiveCode(code)) {
      EXPECT_EQ(memoryOf(*dst), before);
    } else if (code == YUY2 || code == I420) {
      // A whole destination starts black through RGB_24U.
      visitImageCode(code, [&](auto c) {
        constexpr ImageCode C = decltype(c)::value;
        // The visitor instantiates this lambda for the other codes as well, and their pixels do
        // not compare with Bytes3, so the check must be compiled for the two YUV codes only.
        if constexpr (C == YUY2 || C == I420) {
          const auto black = static_cast<const Image<C>&>(*dst).pixelAt(3, 3).get();
          EXPECT_EQ(black, (detail::Bytes3{0, 128, 128}));
        }
      });
    } else {
      visitImageCode(code, [&](auto c) {
        constexpr ImageCode C = decltype(c)::value;
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(readValue(static_cast<const Image<C>&>(*dst), x, y), 0.0) << x << "," << y;
      });
    }
  }
}

// The rules of the per-pixel warp: nearest halves to even, linear truncates toward zero and
// repeats the last column, and the in-region test comes before the division.
TEST(Warp, ReferenceSamplingRules)
{
  // Columns hold 0, 10, 20, 30, 40, so a sampled value divided by 10 is the source position it
  // came from.
  const Image<GRAY_16S> ramp =
      posekit::test::imageOfValues<GRAY_16S>(5, 2, [](int x, int) { return 10 * x; });
  Image<GRAY_16S> dst(iVector2(2, 1));
  ASSERT_TRUE(geom::warpAffine(ramp, translation(2.5, 0), dst, INTERPOLATION_NN));
  EXPECT_EQ(dst.pixelAt(0, 0).get(), 20); // 2.5 -> 2
  EXPECT_EQ(dst.pixelAt(1, 0).get(), 40); // 3.5 -> 4
  // The two positions are 3.5 and 4.5. The second still lies in the region, which ends before 5,
  // but has no column 5 to blend with, so column 4 stands in for it.
  ASSERT_TRUE(geom::warpAffine(ramp, translation(3.5, 0), dst, INTERPOLATION_LINEAR));
  EXPECT_EQ(dst.pixelAt(0, 0).get(), 35);
  EXPECT_EQ(dst.pixelAt(1, 0).get(), 40); // the last column blends with itself

  Image<GRAY_8S> pair(iVector2(2, 1));
  Image<GRAY_8S> mid(iVector2(1, 1));
  // Both signs are needed to pin the rule: rounding down would give -114 for -113.5, and rounding
  // to the nearest would give 114 for 113.5. Only truncation yields 113 and -113.
  for (int sign : {1, -1}) {
    pair.pixelAt(0, 0).set(static_cast<std::int8_t>(sign * 100));
    pair.pixelAt(1, 0).set(static_cast<std::int8_t>(sign * 127));
    geom::warpAffine(pair, translation(0.5, 0), mid, INTERPOLATION_LINEAR);
    EXPECT_EQ(mid.pixelAt(0, 0).get(), sign * 113); // +-113.5 truncated
  }

  // (u, v, w) = (2, 0, 0.5) lies in the region before the division, at 4 after it.
  const dMatrix3x3 projective(1, 0, 2, 0, 1, 0, 0, 0, 0.5);
  Image<GRAY_32S> wide = posekit::test::imageOfValues<GRAY_32S>(8, 1, [](int x, int) { return x; });
  Image<GRAY_32S> out(iVector2(1, 1));
  // The region is 3 columns of an 8-column image whose values equal their column. A read at the
  // divided position 4 would return 4, and a region test made after the division would reject the
  // pixel and return false.
  EXPECT_TRUE(geom::detail::warpAffineReference(wide, iRect2D(0, 0, 3, 1), projective, out,
                                                out.rect(), INTERPOLATION_NN));
  EXPECT_EQ(out.pixelAt(0, 0).get(), 2); // position 4, clamped into the 3-column region

  // BIT: set only where the blend reaches 1.
  Image<BIT> bits = posekit::test::imageOfValues<BIT>(3, 1, [](int x, int) { return x < 2 ? 1 : 0; });
  Image<BIT> sampled(iVector2(2, 1));
  geom::warpAffine(bits, translation(0.5, 0), sampled, INTERPOLATION_LINEAR);
  EXPECT_TRUE(sampled.pixelAt(0, 0).get());
  EXPECT_FALSE(sampled.pixelAt(1, 0).get());

  // Cubic is offered by the primitive path but not for this code, and the refusal is a failed
  // precondition, not the IPP-style error that the primitive codes give for an unsupported filter.
  Image<GRAY_16S> any(iVector2(2, 1));
  EXPECT_EQ(failureOf([&] { geom::warpAffine(ramp, kIdentity, any, INTERPOLATION_CUBIC); }).message,
            preconditionText("false && \"interpolation mode not supported\""));
}

// The primitive path against the sampling written out: rotated and scaled GRAY_32F with all
// three filters, only positions inside the half-open region written.
TEST(Warp, PrimitiveSamplingOnARotation)
{
  const Image<GRAY_32F> src = posekit::test::imageOfValues<GRAY_32F>(
      21, 17, [](int x, int y) { return std::cos(x * 0.7) * 50 + y * 3; });
  const iRect2D roi(2, 1, 16, 14);
  const double a = 0.3;
  // A rotation by 0.3 radians with scales of 1.1 and 0.9, placed so that some destination pixels
  // fall outside the source region and the untouched marker gets tested as well.
  const dMatrix3x3 m(1.1 * std::cos(a), -std::sin(a), 6.2, std::sin(a), 0.9 * std::cos(a), -2.4, 0,
                     0, 1);
  // Neighbours are clamped to the region and not to the image: columns stop at 17 although the
  // source has 21. A filter that reads real pixels beyond the region would therefore differ from
  // this.
  const auto at = [&](int i, int j) {
    return readValue(src, std::clamp(i, roi.x(), roi.x() + roi.cols() - 1),
                     std::clamp(j, roi.y(), roi.y() + roi.rows() - 1));
  };
  // The cubic convolution kernel with parameter -0.5. It is 1 at distance 0 and 0 at 1 and 2, so
  // whole positions return the pixel itself. Halfway between pixels the four weights are -0.0625,
  // 0.5625, 0.5625 and -0.0625, which add up to 1.
  const auto keys = [](double d) {
    d = std::fabs(d);
    return d <= 1 ? 1.5 * d * d * d - 2.5 * d * d + 1
           : d < 2 ? -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2
                   : 0.0;
  };
  for (auto interpolation : {INTERPOLATION_NN, INTERPOLATION_LINEAR, INTERPOLATION_CUBIC}) {
    SCOPED_TRACE(interpolation);
    // The marker lies far below the source values, which stay between -50 and 98, so a pixel
    // written by mistake cannot pass for an untouched one.
    Image<GRAY_32F> dst = posekit::test::imageOfValues<GRAY_32F>(24, 20, [](int, int) { return -999; });
    EXPECT_TRUE(geom::warpAffine(src, roi, m, dst, iRect2D(1, 2, 22, 17), interpolation));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) {
        const double u = m(0, 0) * x + m(0, 1) * y + m(0, 2);
        const double v = m(1, 0) * x + m(1, 1) * y + m(1, 2);
        // Written pixels must lie in the destination region, columns 1 to 22 and rows 2 to 18, and
        // sample a position inside the half-open source region. The test is on the exact position,
        // before any rounding.
        const bool written = x >= 1 && x < 23 && y >= 2 && y < 19 && u >= roi.x() &&
                             u < roi.x() + roi.cols() && v >= roi.y() && v < roi.y() + roi.rows();
        double expected = -999;
        if (written) {
          const int i = int(std::floor(u));
          const int j = int(std::floor(v));
          if (interpolation == INTERPOLATION_NN) {
            // A position such as 17.6 is inside the region but rounds to column 18, which the
            // clamp brings back to 17.
            expected = at(int(std::nearbyint(u)), int(std::nearbyint(v)));
          } else if (interpolation == INTERPOLATION_LINEAR) {
            const double fx = u - i;
            const double fy = v - j;
            expected = ((1 - fx) * at(i, j) + fx * at(i + 1, j)) * (1 - fy) +
                       ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1)) * fy;
          } else {
            expected = 0;
            // The 4 by 4 neighbourhood reaches one pixel before and two after the floor, so near
            // the region's border several of its terms repeat the edge pixel.
            for (int jj = j - 1; jj <= j + 2; ++jj)
              for (int ii = i - 1; ii <= i + 2; ++ii)
                expected += keys(u - ii) * keys(v - jj) * at(ii, jj);
          }
        }
        ASSERT_NEAR(readValue(dst, x, y), expected, 1e-3) << x << "," << y;
      }
  }
}

// 16-bit results round to the nearest, halves to even (GRAY_8U's fixed point rounds its
// halves up); every byte of BGRA_32U, alpha too, is warped, each channel alone.
TEST(Warp, PrimitiveRoundingAndChannels)
{
  // Position 0.5 is the telling one: 100.5 becomes 100 in 16 bits and 101 in 8 bits. Position 1.5
  // gives 102 under both rules.
  const Image<GRAY_16U> pairs =
      posekit::test::imageOfValues<GRAY_16U>(4, 1, [](int x, int) { return 100 + x; });
  Image<GRAY_16U> half(iVector2(3, 1));
  geom::warpAffine(pairs, translation(0.5, 0), half, INTERPOLATION_LINEAR);
  EXPECT_EQ(half.pixelAt(0, 0).get(), 100); // 100.5
  EXPECT_EQ(half.pixelAt(1, 0).get(), 102); // 101.5
  const Image<GRAY_8U> bytes =
      posekit::test::imageOfValues<GRAY_8U>(4, 1, [](int x, int) { return 100 + x; });
  Image<GRAY_8U> byteHalf(iVector2(3, 1));
  geom::warpAffine(bytes, translation(0.5, 0), byteHalf, INTERPOLATION_LINEAR);
  EXPECT_EQ(byteHalf.pixelAt(0, 0).get(), 101);
  EXPECT_EQ(byteHalf.pixelAt(1, 0).get(), 102);

  Image<BGRA_32U> colour(iVector2(2, 1));
  colour.pixelAt(0, 0).set({10, 20, 30, 0});
  colour.pixelAt(1, 0).set({20, 40, 60, 200});
  Image<BGRA_32U> blended(iVector2(1, 1));
  // Weights are 0.75 and 0.25. Blue is 12.5, which goes to the even 12, green 25, red 37.5, which
  // goes to the even 38, and alpha 50. The first pixel's alpha of 0 does not take away its share
  // of the colour.
  geom::warpAffine(colour, translation(0.25, 0), blended, INTERPOLATION_LINEAR);
  EXPECT_EQ(blended.pixelAt(0, 0).get(), (detail::Bytes4{12, 25, 38, 50}));
}

// The GRAY_8U linear warp in fixed point: its SSE2 and AVX2 variants give the reference's bits
// on any matrix and region, and all lie within 1 of the exact blend at the exact position.
class FixedPointWarp : public posekit::test::SimdLevelTest
{
};

TEST_P(FixedPointWarp, VariantsAgreeAndStayWithinOneOfTheExactBlend)
{
  const Image<GRAY_8U> src = posekit::test::randomGray(53, 41, 9);
  // Covers source columns 3 to 47 and rows 2 to 37, leaving real pixels on each side that a
  // variant must not blend in.
  const iRect2D roi(3, 2, 45, 36);
  // The set covers whole positions, constant fractions, a rotation, an enlargement (0.37 source
  // pixels per step) and a reduction (1.7 per step). Several also leave part of the destination
  // without a source.
  const dMatrix3x3 matrices[] = {
      kIdentity,
      translation(-7.25, 3.5),
      dMatrix3x3(0.95, -0.31, 9.3, 0.31, 0.95, -6.1, 0, 0, 1),
      dMatrix3x3(0.37, 0.02, 4.9, -0.05, 0.41, 7.7, 0, 0, 1),
      dMatrix3x3(1.7, 0.6, -20.2, -0.4, 1.3, 1.01, 0, 0, 1),
  };
  for (const dMatrix3x3& m : matrices) {
    const double* c = m.data();
    const primitives::WarpRegion sr{roi.x(), roi.y(), roi.cols(), roi.rows()};
    // Leaves a border one pixel wide around the 61 by 47 destination, so a vector loop that writes
    // past either end of a row is noticed.
    const primitives::WarpRegion dr{1, 1, 59, 45};
    Image<GRAY_8U> reference(iVector2(61, 47));
    Image<GRAY_8U> variant(iVector2(61, 47));
    // Both destinations need the same fill, because whole rows are compared below, including the
    // pixels that neither call writes.
    ops::create::set<GRAY_8U>(3, reference);
    ops::create::set<GRAY_8U>(3, variant);
    const int s1 = primitives::warpAffine8u(src.rowPointer(0), src.stepBytes(), sr,
                                            reference.plane(0u).rowPointer(0),
                                            reference.stepBytes(), dr, c, 1,
                                            primitives::Resampling::kLinear,
                                            primitives::SimdLevel::kScalar);
    const int s2 = primitives::warpAffine8u(src.rowPointer(0), src.stepBytes(), sr,
                                            variant.plane(0u).rowPointer(0), variant.stepBytes(),
                                            dr, c, 1, primitives::Resampling::kLinear, GetParam());
    ASSERT_EQ(s1, s2);
    for (int y = 0; y < 47; ++y) {
      ASSERT_EQ(std::memcmp(reference.rowPointer(y), variant.rowPointer(y), 61), 0) << y;
      for (int x = 0; x < 61; ++x) {
        const double u = c[0] * x + c[1] * y + c[2];
        const double v = c[3] * x + c[4] * y + c[5];
        // Repeats the region rules in plain numbers: destination columns 1 to 59 and rows 1 to 45,
        // source positions in [3, 48) by [2, 38). Anything else must keep the fill value 3.
        if (!(x >= 1 && x < 60 && y >= 1 && y < 46 && u >= 3 && u < 48 && v >= 2 && v < 38)) {
          ASSERT_EQ(variant.pixelAt(x, y).get(), 3);
          continue;
        }
        // Truncation equals the floor here, since the test above leaves only positions of at least
        // 3 and 2.
        const int i = int(u);
        const int j = int(v);
        const double fx = u - i;
        const double fy = v - j;
        const auto p = [&](int a, int b) {
          // Only the upper side needs a clamp, to the region's last column 47 and last row 37,
          // because i and j already start inside the region.
          return double(src.pixelAt(std::min(a, 47), std::min(b, 37)).get());
        };
        const double exact = ((1 - fx) * p(i, j) + fx * p(i + 1, j)) * (1 - fy) +
                             ((1 - fx) * p(i, j + 1) + fx * p(i + 1, j + 1)) * fy;
        // Both sides are whole numbers, so the result may be off by one gray level at most. That
        // leaves room for the fixed point's coarser fractions and for its different treatment of
        // halves.
        ASSERT_LE(std::fabs(variant.pixelAt(x, y).get() - std::nearbyint(exact)), 1.0)
            << x << "," << y;
      }
    }
  }
}

// The scalar instance compares the reference with itself, so there it is the bound against the
// exact blend that does the checking.
INSTANTIATE_TEST_SUITE_P(Levels, FixedPointWarp,
                         testing::Values(primitives::SimdLevel::kScalar, primitives::SimdLevel::kSse2,
                                         primitives::SimdLevel::kAvx2),
                         posekit::test::simdLevelName);

TEST(Warp, FailuresComeBeforeAnyPixel)
{
  const Image<GRAY_8U> src = posekit::test::randomGray(10, 8, 1);
  Image<GRAY_8U> dst = posekit::test::randomGray(10, 8, 2);
  // Gives the destination a chain that is not empty, so that a failing call which clears or
  // replaces the chain is caught as well as one that adds to it.
  dst.appendTransform(coords::HomographyTransform(dVector2(2, 2), dVector2(0, 0)), false);
  const std::vector<unsigned char> before = memoryOf(dst);
  const coords::ImageTransformChain chain = dst.transformChain();
  // The upper left block has determinant 1 * 4 - 2 * 2 = 0, while the last row is a proper affine
  // one, so the call gets past the last-row check and fails on singularity.
  const dMatrix3x3 singular(1, 2, 0, 2, 4, 0, 0, 0, 1);
  // The calls share one destination and run in order. Code 1202 goes with the IPP-style messages
  // and code 1 with failed preconditions, so a check that changes from one kind to the other
  // breaks its case here.
  const struct
  {
    const char* what;
    std::function<void()> call;
    int code;
    std::string message;
  } cases[] = {
      {"singular", [&] { geom::warpAffine(src, singular, dst, INTERPOLATION_LINEAR); }, 1202,
       "IPP function call failed: Singular transformation matrix"},
      {"singular region",
       [&] { geom::warpAffine(src, src.rect(), singular, dst, dst.rect(), INTERPOLATION_NN); },
       1202, "IPP function call failed: Singular transformation matrix"},
      {"perspective singular",
       [&] {
         // The third row repeats the first, which makes the determinant 0. The perspective form
         // puts no demand on the last row, so singularity is what stops it.
         geom::warpPerspective(src, dMatrix3x3(1, 0, 0, 0, 1, 0, 1, 0, 0), dst, INTERPOLATION_NN);
       },
       1202, "IPP function call failed: Singular transformation matrix"},
      {"empty region",
       [&] { geom::warpAffine(src, iRect2D(0, 0, 0, 4), kIdentity, dst, dst.rect(), INTERPOLATION_NN); },
       1202, "IPP function call failed: Zero size image passed"},
      {"super",
       [&] { geom::warpAffine(src, kIdentity, dst, INTERPOLATION_SUPER); }, 1202,
       "IPP function call failed: Unsupported interpolation: this operation offers nearest, "
       "linear and cubic"},
      {"lanczos",
       [&] { geom::warpPerspective(src, kIdentity, dst, INTERPOLATION_LANCZOS); }, 1202,
       "IPP function call failed: Unsupported interpolation: this operation offers nearest, "
       "linear and cubic"},
      {"value", [&] { geom::warpAffine(src, kIdentity, dst, static_cast<ops::Interpolation>(7)); },
       1, preconditionText("interpolation < INTERPOLATION_END")},
      {"source region",
       [&] { geom::warpAffine(src, iRect2D(5, 0, 6, 8), kIdentity, dst, dst.rect(), INTERPOLATION_NN); },
       1, preconditionText("src_roi.isInside(src.rect())")},
      {"destination region",
       [&] { geom::warpAffine(src, src.rect(), kIdentity, dst, iRect2D(0, 4, 10, 5), INTERPOLATION_NN); },
       1, preconditionText("dst_roi.isInside(dst.rect())")},
      {"last row",
       [&] { geom::warpAffine(src, dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1.001), dst, INTERPOLATION_NN); },
       1,
       preconditionText("ov::math::isEqual(0.0, src_A_dst(2, 0)) && ov::math::isEqual(0.0, "
                        "src_A_dst(2, 1)) && ov::math::isEqual(1.0, src_A_dst(2, 2))")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto failure = failureOf(c.call);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(memoryOf(dst), before);
    EXPECT_TRUE(dst.transformChain().equals(chain));
  }
  // A per-pixel code refuses the last row as early, and a singular matrix before its pixels too.
  Image<GRAY_32S> ints(iVector2(4, 4));
  ops::create::set<GRAY_32S>(5, ints);
  Image<GRAY_32S> intsDst(iVector2(4, 4));
  // The fill of 9 differs from both values a premature write could leave at pixel (1, 1): 5 from
  // the source, or the 0 this path writes for a position outside.
  ops::create::set<GRAY_32S>(9, intsDst);
  EXPECT_EQ(failureOf([&] {
              geom::warpAffine(ints, dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1.001), intsDst,
                               INTERPOLATION_NN);
            }).code,
            1);
  EXPECT_EQ(failureOf([&] { geom::warpAffine(ints, singular, intsDst, INTERPOLATION_NN); }).message,
            "IPP function call failed: Singular transformation matrix");
  EXPECT_EQ(intsDst.pixelAt(1, 1).get(), 9);

  // The size matches the source, so the image code is the only thing left to object to.
  Image<GRAY_16U> other(iVector2(10, 8));
  EXPECT_EQ(failureOf([&] {
              geom::warpAffineImageBase(src, kIdentity, other, INTERPOLATION_NN);
            }).message,
            preconditionText("src_base.imageCode() == dst_base.imageCode()"));
  // Two images of the same unknown code pass the equality check above and reach the choice by
  // code, which has no case for them.
  posekit::test::UnknownCodeImage a(iVector2(4, 4));
  posekit::test::UnknownCodeImage b(iVector2(4, 4));
  EXPECT_EQ(failureOf([&] { geom::warpAffineImageBase(a, kIdentity, b, INTERPOLATION_NN); }).message,
            "IPP function call failed: Unsupported image code.");
}

// Two units in the last place from 1 are accepted as the affine last row.
TEST(Warp, LastRowWithinUnitsInTheLastPlace)
{
  const Image<GRAY_8U> src = posekit::test::randomGray(6, 6, 3);
  Image<GRAY_8U> dst(iVector2(6, 6));
  // The literal is 1 + 2^-51 as a double. An exact comparison would refuse it, while the 1.001 of
  // the failure cases lies far outside the tolerance.
  EXPECT_TRUE(geom::warpAffine(src, dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1.0000000000000004), dst,
                               INTERPOLATION_NN));
}

// The chain gets src_A_dst as the backward matrix of a homography merged into the source's.
TEST(Warp, ChainRecordsTheBackwardMatrix)
{
  Image<GRAY_8U> src = posekit::test::randomGray(20, 20, 4);
  src.appendTransform(coords::HomographyTransform(dVector2(0.5, 0.5), dVector2(0, 0)), false);
  const dMatrix3x3 m(0.8, -0.6, 5, 0.6, 0.8, -1, 0, 0, 1);
  Image<GRAY_8U> dst(iVector2(15, 15));
  geom::warpAffine(src, m, dst, INTERPOLATION_LINEAR);
  // The source's scale and the warp are both homographies, so they combine into one entry instead
  // of two.
  ASSERT_EQ(dst.transformChain().chainedTransform2D().size(), 1u);
  // Lens (20, 8) is source pixel (10, 4); the destination pixel the warp samples from there.
  const dVector2 p = dst.transformChain().p_from_l(dVector2(20, 8));
  EXPECT_NEAR(m(0, 0) * p.x() + m(0, 1) * p.y() + m(0, 2), 10, 1e-12);
  EXPECT_NEAR(m(1, 0) * p.x() + m(1, 1) * p.y() + m(1, 2), 4, 1e-12);

  Image<GRAY_8U> seen(iVector2(15, 15));
  const dMatrix3x3 projective(1, 0.1, 0, 0, 1, 0, 0.01, 0, 1);
  geom::warpPerspective(src, projective, seen, INTERPOLATION_NN);
  const dVector2 q = seen.transformChain().p_from_l(dVector2(20, 8));
  // The recorded matrix needs its division: q is about (10.62, 4.42) with w about 1.106, and
  // leaving w out would give about 11.06 instead of 10.
  const double w = projective(2, 0) * q.x() + projective(2, 1) * q.y() + projective(2, 2);
  EXPECT_NEAR((q.x() + 0.1 * q.y()) / w, 10, 1e-9);

  // The region form leaves the chain.
  Image<GRAY_8U> part(iVector2(15, 15));
  geom::warpAffine(src, src.rect(), m, part, iRect2D(0, 0, 5, 5), INTERPOLATION_LINEAR);
  EXPECT_TRUE(part.transformChain().isEmpty());
}

// The perspective warp tests the region after the division and writes only what lies inside.
TEST(Warp, PerspectiveWritesPositionsInsideTheRegion)
{
  const Image<GRAY_8U> src = posekit::test::randomGray(30, 20, 6);
  // Over this destination w runs from 0.9 to about 1.07, so it is never zero and keeps its sign.
  // Pixel (0, 0) lands at about (-3.3, -2.2), outside the region, and must keep the fill.
  const dMatrix3x3 m(1.2, 0.1, -3, 0.05, 1.1, -2, 0.004, 0.002, 0.9);
  Image<GRAY_8U> dst(iVector2(32, 24));
  ops::create::set<GRAY_8U>(7, dst);
  const iRect2D roi(3, 2, 22, 15);
  EXPECT_TRUE(geom::warpPerspective(src, roi, m, dst, dst.rect(), INTERPOLATION_NN));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      const double w = m(2, 0) * x + m(2, 1) * y + m(2, 2);
      const double u = (m(0, 0) * x + m(0, 1) * y + m(0, 2)) / w;
      const double v = (m(1, 0) * x + m(1, 1) * y + m(1, 2)) / w;
      const bool inside = u >= 3 && u < 25 && v >= 2 && v < 17;
      // As in the affine case, the region decides on the unrounded position and the rounded one is
      // clamped: u = 24.7 is inside, rounds to 25 and reads column 24.
      const int expected =
          inside ? src.pixelAt(std::clamp(int(std::nearbyint(u)), 3, 24),
                               std::clamp(int(std::nearbyint(v)), 2, 16))
                       .get()
                 : 7;
      ASSERT_EQ(dst.pixelAt(x, y).get(), expected) << x << "," << y;
    }
}

// The YUV codes warp through RGB_24U: a whole destination leaves black where nothing was
// sampled, and a region warp passes only its region through RGB_24U.
TEST(Warp, YuvThroughRgb)
{
  Image<YUY2> src(iVector2(8, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      src.pixelAt(x, y).set({static_cast<std::uint8_t>(60 + 10 * x), 100, 150});
  Image<YUY2> whole(iVector2(8, 4));
  // A fill that is neither black nor a source colour, so old content left in columns 4 to 7 would
  // show.
  ops::create::set<YUY2>({200, 30, 220}, whole);
  EXPECT_TRUE(geom::warpAffine(src, translation(4, 0), whole, INTERPOLATION_NN));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto p = whole.pixelAt(x, y).get();
      if (x >= 4) {
        EXPECT_EQ(p, (detail::Bytes3{0, 128, 128})) << x << "," << y;
      } else {
        EXPECT_NEAR(p[0], 60 + 10 * (x + 4), 2) << x << "," << y;
      }
    }

  for (ImageCode code : {YUY2, I420}) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto s = ops::create::create(code, iVector2(12, 8));
    posekit::test::fillPattern(*s, 2);
    const auto d = ops::create::create(code, iVector2(12, 8));
    posekit::test::fillPattern(*d, 7);
    const auto before = ops::create::create(code, iVector2(12, 8));
    ops::create::copyImageBase(*d, *before);
    // Origin and size are even, so the region's edges fall between the pixel pairs of YUY2 and the
    // 2 by 2 blocks of I420. With an odd edge, pixels outside would share chroma with pixels
    // inside and could change.
    const iRect2D region(2, 2, 6, 4);
    geom::detail::warpAffineRegion(*s, s->rect(), translation(1, 1), *d, region,
                                   INTERPOLATION_LINEAR);
    visitImageCode(code, [&](auto c) {
      constexpr ImageCode C = decltype(c)::value;
      const auto& out = static_cast<const Image<C>&>(*d);
      const auto& old = static_cast<const Image<C>&>(*before);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
          if (!region.contains(iVector2(x, y))) {
            // Compares luma and chroma together, so a conversion that passes the whole image
            // through RGB fails here even if it alters only the colour of a pixel outside.
            ASSERT_EQ(out.pixelAt(x, y).get(), old.pixelAt(x, y).get()) << x << "," << y;
          }
    });
    // A region warp that samples nothing writes nothing.
    const std::vector<unsigned char> kept = memoryOf(*d);
    // The shift of 100 misses all 12 source columns. Unlike the whole-image form, which leaves
    // black, the region form must keep every byte, inside the region too.
    EXPECT_FALSE(geom::detail::warpAffineRegion(*s, s->rect(), translation(100, 0), *d, region,
                                                INTERPOLATION_LINEAR));
    EXPECT_EQ(memoryOf(*d), kept);
  }
}

} // namespace warp_test
