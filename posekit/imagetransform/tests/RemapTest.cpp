// Remapping: identity tables on every code, the one table-addressing convention, the
// half-open source test and its outside values, nearest ties, YUV chroma, the fixed-point
// bilinear against the exact blend, and every check before any pixel is written.

#include "posekit/imagetransform/Remap.h"

#include "posekit/image/ops/InterpolatePixel.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/tests/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace remap_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;
using namespace ov::image::ops;
using posekit::test::failureOf;
using posekit::test::patternImage;
using posekit::test::preconditionText;
using posekit::test::samePixels;
using posekit::test::table;

// Width and height are both even, so YUY2 pixel pairs and the 2x2 chroma blocks of I420 fit
// without a remainder when the tests loop over every image code.
const iVector2 kSize(16, 6);

Image<GRAY_32F> columns(const iVector2& size)
{
  return table(size, [](int x, int) { return x; });
}

Image<GRAY_32F> rows(const iVector2& size)
{
  return table(size, [](int, int y) { return y; });
}

Image<GRAY_32F> constant(const iVector2& size, double v)
{
  return table(size, [v](int, int) { return v; });
}

TEST(Remap, IdentityTablesCopyTheSourceOnEveryCodeWithBothInterpolations)
{
  const Image<GRAY_32F> xs = columns(kSize);
  const Image<GRAY_32F> ys = rows(kSize);
  for (ImageCode code : posekit::test::allImageCodes())
    for (Interpolation interpolation : {INTERPOLATION_NN, INTERPOLATION_LINEAR}) {
      SCOPED_TRACE(imageCodeName(code).toStdString() + " " + std::to_string(interpolation));
      const auto src = patternImage(code, kSize, 1);
      const auto dst = patternImage(code, kSize, 2);
      geom::remapImageBase(*src, src->rect(), xs, ys, *dst, dst->rect(), interpolation);
      if ((code == YUY2 || code == I420) && interpolation == INTERPOLATION_LINEAR) {
        // Linear resamples luma only; chroma is neutral.
        for (int y = 0; y < kSize[1]; ++y)
          for (int x = 0; x < kSize[0]; ++x) {
            const auto s = code == YUY2 ? static_cast<const Image<YUY2>&>(*src).pixelAt(x, y).get()
                                        : static_cast<const Image<I420>&>(*src).pixelAt(x, y).get();
            const auto d = code == YUY2 ? static_cast<const Image<YUY2>&>(*dst).pixelAt(x, y).get()
                                        : static_cast<const Image<I420>&>(*dst).pixelAt(x, y).get();
            ASSERT_EQ(d[0], s[0]);
            ASSERT_EQ(d[1], 128);
            ASSERT_EQ(d[2], 128);
          }
      } else {
        EXPECT_TRUE(samePixels(*src, *dst));
      }
    }
}

// Tables are read at the destination pixel's own coordinates on every code; pixels outside
// the destination region keep their values; a position outside the source region gets the
// outside value.
TEST(Remap, ReadsTablesAtDestinationCoordinatesAndWritesOnlyTheRegion)
{
  // GRAY_8U and GRAY_32S stand for the two groups that the check table in the last Remap test
  // calls primitive and per-pixel codes; the table addressing has to agree between them.
  for (ImageCode code : {GRAY_8U, GRAY_32S}) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto src = patternImage(code, kSize, 3);
    const auto dst = patternImage(code, kSize, 4);
    const auto before = dst->clone();
    // Destination (x, y) samples source (x - 2, y); the source region starts at column 3.
    const Image<GRAY_32F> xs = table(kSize, [](int x, int) { return x - 2; });
    const Image<GRAY_32F> ys = rows(kSize);
    const iRect2D src_roi(3, 0, 13, 6);
    // Regions are x, y, width, height, so columns 4 to 13 of rows 1 to 4 are written. Destination
    // column 4 reads source column 2, left of the source region, and gives 0; column 5 reads
    // column 3 and is the first copy. Were the tables addressed relative to the region, pixel (4,
    // 1) would take entry (0, 0), an x of -2.
    const iRect2D dst_roi(4, 1, 10, 4);
    geom::remapImageBase(*src, src_roi, xs, ys, *dst, dst_roi, INTERPOLATION_NN);
    const int bytes = src->bitsPerPixel() / 8;
    for (int y = 0; y < kSize[1]; ++y)
      for (int x = 0; x < kSize[0]; ++x) {
        const unsigned char* got = dst->rowPointer(y) + x * bytes;
        // The zero fill is the expected outside value. It is replaced by the old destination bytes
        // outside dst_roi, and by source bytes once x - 2 reaches column 3. No upper bound is
        // needed, because x stops at 13 and so reads column 11 at most.
        std::vector<unsigned char> want(static_cast<std::size_t>(bytes), 0);
        if (!dst_roi.contains(iRect2D(x, y, 1, 1)))
          std::memcpy(want.data(), before->rowPointer(y) + x * bytes, want.size());
        else if (x - 2 >= 3)
          std::memcpy(want.data(), src->rowPointer(y) + (x - 2) * bytes, want.size());
        ASSERT_EQ(std::memcmp(got, want.data(), want.size()), 0) << x << "," << y;
      }
  }
}

// position is an x coordinate in the whole source image, not relative to the source region; inside
// says whether the last column of that region or the outside value is expected.
struct EdgeCase
{
  const char* what;
  float position;
  bool inside;
};

TEST(Remap, HalfOpenSourceTestWithClampedLastColumn)
{
  // The region covers columns 3 to 7, so accepted positions run from 3 up to but not including 8.
  // Position 7.5 blends columns 7 and 8 half and half, and the neighbour clamps back to 7. Every
  // ordered comparison with NaN is false, so NaN has to end up on the outside branch.
  const EdgeCase cases[] = {
      {"half a pixel before the edge reads the last column", 3 + 5 - 0.5f, true},
      {"the edge itself is outside", 3 + 5, false},
      {"just before the first column is outside", 3 - 0.001f, false},
      {"NaN lies nowhere", std::nanf(""), false},
  };
  const iRect2D src_roi(3, 1, 5, 3);
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (ImageCode code : {GRAY_8U, GRAY_32F, BGRA_32U, GRAY_16S, YUY2}) {
      SCOPED_TRACE(imageCodeName(code).toStdString());
      // The image is 10 columns wide while the region ends at 8, so a real column 8 exists beside
      // it. Clamping at the image edge instead of the region edge would blend that column in,
      // which the 7.5 case detects when the two columns differ.
      const auto src = patternImage(code, iVector2(10, 5), 5);
      const auto dst = patternImage(code, iVector2(2, 2), 6);
      geom::remapImageBase(*src, src_roi, constant(iVector2(2, 2), c.position),
                           constant(iVector2(2, 2), 2.0), *dst, dst->rect(),
                           INTERPOLATION_LINEAR);
      const int bytes = src->bitsPerPixel() / 8;
      const unsigned char* got = dst->rowPointer(1) + bytes;
      if (code == YUY2) {
        const auto yuv = static_cast<const Image<YUY2>&>(*dst).pixelAt(1, 1).get();
        // YUY2 stores two bytes per pixel with luma first, so column 7 has its luma at byte 14.
        // Outside the region luma is 0 but chroma is still 128, which is why this code can't share
        // the all-zero comparison below.
        const int luma = c.inside ? src->rowPointer(2)[2 * 7] : 0;
        EXPECT_EQ(yuv[0], luma);
        EXPECT_EQ(yuv[1], 128);
        EXPECT_EQ(yuv[2], 128);
      } else if (c.inside) {
        EXPECT_EQ(std::memcmp(got, src->rowPointer(2) + 7 * bytes, bytes), 0);
      } else {
        const std::vector<unsigned char> zero(static_cast<std::size_t>(bytes), 0);
        EXPECT_EQ(std::memcmp(got, zero.data(), zero.size()), 0);
      }
    }
  }
}

TEST(Remap, NearestTiesGoToTheEvenColumn)
{
  for (ImageCode code : {GRAY_8U, GRAY_32S, YUY2}) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto src = patternImage(code, iVector2(8, 1), 7);
    const auto dst = patternImage(code, iVector2(2, 1), 8);
    // Two ties are needed to pin the rule: 2.5 goes to 2, where rounding half up would give 3, and
    // 3.5 goes to 4, where truncation would give 3.
    const Image<GRAY_32F> xs = table(iVector2(2, 1), [](int x, int) { return x == 0 ? 2.5 : 3.5; });
    geom::remapImageBase(*src, src->rect(), xs, constant(iVector2(2, 1), 0.0), *dst, dst->rect(),
                         INTERPOLATION_NN);
    // YUY2: the luma byte of each pixel (its chroma is tested below).
    const int step = src->bitsPerPixel() / 8;
    const int bytes = code == YUY2 ? 1 : step;
    EXPECT_EQ(std::memcmp(dst->rowPointer(0), src->rowPointer(0) + 2 * step, bytes), 0);
    EXPECT_EQ(std::memcmp(dst->rowPointer(0) + step, src->rowPointer(0) + 4 * step, bytes), 0);
  }
}

TEST(Remap, Yuy2NearestCopiesChromaAndLinearMakesItNeutral)
{
  const auto src = patternImage(YUY2, iVector2(8, 2), 9);
  const auto& s = static_cast<const Image<YUY2>&>(*src);
  // Destination pixel x reads source column 7 - x: pairs swap their chroma.
  const Image<GRAY_32F> xs = table(iVector2(8, 2), [](int x, int) { return 7 - x; });
  const Image<GRAY_32F> ys = rows(iVector2(8, 2));
  for (Interpolation interpolation : {INTERPOLATION_NN, INTERPOLATION_LINEAR}) {
    Image<YUY2> dst(iVector2(8, 2));
    geom::remapImageBase(s, s.rect(), xs, ys, dst, dst.rect(), interpolation);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) {
        // Destination pixels 0 and 1 read columns 7 and 6, which share one chroma pair, so both
        // pixels of a destination pair ask for the same U and V and the nearest copy is well
        // defined.
        const auto want = s.pixelAt(7 - x, y).get();
        const auto got = dst.pixelAt(x, y).get();
        EXPECT_EQ(got[0], want[0]);
        EXPECT_EQ(got[1], interpolation == INTERPOLATION_NN ? want[1] : 128);
        EXPECT_EQ(got[2], interpolation == INTERPOLATION_NN ? want[2] : 128);
      }
  }
}

// The GRAY_8U bilinear runs in fixed point within 1 of the exact blend; the other byte codes
// round the exact blend to the nearest; cubic reproduces a ramp.
TEST(Remap, LinearAndCubicSamplesAgainstTheExactBlend)
{
  // The fixed seed repeats the source bytes everywhere, since the standard defines the mt19937
  // sequence. The mapping done by uniform_real_distribution is left to the library, so the
  // positions may differ between platforms and the checks can't rely on particular ones.
  std::mt19937 random(25);
  Image<GRAY_8U> src(iVector2(40, 30));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      src.pixelAt(x, y).set(static_cast<std::uint8_t>(random()));
  // Positions stay below 40 and 30 even after rounding to float, so none takes the outside value,
  // yet those past 39 or 29 still exercise the clamped neighbour.
  std::uniform_real_distribution<double> u(0.0, 39.999);
  std::uniform_real_distribution<double> v(0.0, 29.999);
  const iVector2 size(64, 64);
  const Image<GRAY_32F> xs = table(size, [&](int, int) { return u(random); });
  const Image<GRAY_32F> ys = table(size, [&](int, int) { return v(random); });
  Image<GRAY_8U> dst(size);
  geom::remapImageBase(src, src.rect(), xs, ys, dst, dst.rect(), INTERPOLATION_LINEAR);
  // All three channels repeat the gray value, so one exact blend serves as the reference for both
  // outputs; channel 1 stands for the three.
  Image<BGR_24U> colour(iVector2(40, 30));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::uint8_t g = src.pixelAt(x, y).get();
      colour.pixelAt(x, y).set({g, g, g});
    }
  Image<BGR_24U> colourOut(size);
  geom::remapImageBase(colour, colour.rect(), xs, ys, colourOut, colourOut.rect(),
                       INTERPOLATION_LINEAR);
  for (int y = 0; y < size[1]; ++y)
    for (int x = 0; x < size[0]; ++x) {
      // The position is read back from the float table, so the reference starts from the value the
      // remap saw and not from the double drawn before it was narrowed. Positions are never
      // negative, so the cast to int acts as floor.
      const double px = xs.pixelAt(x, y).get();
      const double py = ys.pixelAt(x, y).get();
      const int i = static_cast<int>(px);
      const int j = static_cast<int>(py);
      const double a = px - i;
      const double b = py - j;
      const auto at = [&](int ii, int jj) {
        return double(src.pixelAt(std::min(ii, 39), std::min(jj, 29)).get());
      };
      // With taps 10, 20 over 30, 40 and a = 0.25, b = 0.5 the rows give 12.5 and 32.5 and the
      // blend 22.5. The colour output must then be 22, as nearbyint sends ties to even in the
      // default rounding mode, while GRAY_8U may give 22 or 23.
      const double exact =
          ((1 - a) * at(i, j) + a * at(i + 1, j)) * (1 - b) + ((1 - a) * at(i, j + 1) + a * at(i + 1, j + 1)) * b;
      ASSERT_LE(std::fabs(dst.pixelAt(x, y).get() - exact), 1.0) << x << "," << y;
      ASSERT_EQ(colourOut.pixelAt(x, y).get()[1], std::nearbyint(exact)) << x << "," << y;
    }

  Image<GRAY_16U> ramp(iVector2(10, 1));
  for (int x = 0; x < 10; ++x)
    ramp.pixelAt(x, 0).set(static_cast<std::uint16_t>(10 * x));
  Image<GRAY_16U> out(iVector2(1, 1));
  geom::remapImageBase(ramp, ramp.rect(), constant(iVector2(1, 1), 4.25),
                       constant(iVector2(1, 1), 0.0), out, out.rect(), INTERPOLATION_CUBIC);
  EXPECT_EQ(out.pixelAt(0, 0).get(), 42); // 42.5, ties to even
}

// Positions that floats hold exactly give the affine warp's fixed-point bits, at every tap
// (the edges, where taps clamp, included).
TEST(Remap, Gray8uBilinearGivesTheWarpsBits)
{
  Image<GRAY_8U> src(iVector2(37, 23));
  std::mt19937 random(7);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      src.pixelAt(x, y).set(static_cast<std::uint8_t>(random()));
  // Every entry is a multiple of 1/16, so each position is too and a float holds it exactly. A
  // takes destination to source coordinates. The 52 x 40 output reaches past the 37 x 23 source:
  // pixel (51, 0) asks for row -2.6875 and pixel (51, 39) for column 43.4375.
  const ov::matrix::dMatrix3x3 A(0.75, 0.125, 0.3125, -0.0625, 0.625, 0.5, 0.0, 0.0, 1.0);
  const iVector2 size(52, 40);
  const Image<GRAY_32F> xs = table(size, [&](int x, int y) { return A(0, 0) * x + A(0, 1) * y + A(0, 2); });
  const Image<GRAY_32F> ys = table(size, [&](int x, int y) { return A(1, 0) * x + A(1, 1) * y + A(1, 2); });
  Image<GRAY_8U> remapped(size);
  Image<GRAY_8U> warped(size);
  // The remap writes 0 for positions outside the source. Clearing the warp's destination first
  // makes such pixels comparable even if the warp leaves them as they were.
  ops::create::set<GRAY_8U>(0, warped);
  geom::remapImageBase(src, src.rect(), xs, ys, remapped, remapped.rect(), INTERPOLATION_LINEAR);
  geom::warpAffine(src, src.rect(), A, warped, warped.rect(), INTERPOLATION_LINEAR);
  EXPECT_TRUE(samePixels(remapped, warped));
}

TEST(Remap, EveryCheckComesBeforeAnyPixel)
{
  const iVector2 size(4, 2);
  const Image<GRAY_32F> xs = columns(size);
  const Image<GRAY_32F> ys = rows(size);
  // One column narrower than the destination, so using it for either table breaks the size rule
  // while the other table still fits.
  const Image<GRAY_32F> small = columns(iVector2(3, 2));
  const std::string tableRule =
      preconditionText("x_map.size() == y_map.size() && x_map.size() == dst.size()");
  // The table rule holds on every code.
  for (ImageCode code : posekit::test::allImageCodes()) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto src = patternImage(code, size, 1);
    const auto dst = patternImage(code, size, 2);
    const auto before = dst->clone();
    EXPECT_EQ(failureOf([&] {
                geom::remapImageBase(*src, src->rect(), small, ys, *dst, dst->rect(),
                                     INTERPOLATION_LINEAR);
              }).message,
              tableRule);
    EXPECT_EQ(failureOf([&] {
                geom::remapImageBase(*src, src->rect(), xs, small, *dst, dst->rect(),
                                     INTERPOLATION_NN);
              }).message,
              tableRule);
    EXPECT_TRUE(samePixels(*dst, *before));
  }

  Image<GRAY_8U> gray(size);
  Image<GRAY_8U> grayOut(size);
  Image<GRAY_16U> deep(size);
  Image<GRAY_32S> wide(size);
  Image<GRAY_32S> wideOut(size);
  posekit::test::UnknownCodeImage unknownA(size);
  posekit::test::UnknownCodeImage unknownB(size);
  // A code of 1 means that only the message is compared; the IPP failures also have their number,
  // 1202, checked.
  struct Case
  {
    const char* what;
    std::function<void()> call;
    std::string message;
    int code;
  };
  const std::string zero = "IPP function call failed: Zero size image passed";
  // Each case breaks one rule. The empty regions lie within the 4 x 2 images, so it is the size
  // check that refuses them. The regions that go outside overhang by one: columns 1 to 4 where 0
  // to 3 exist, and rows 1 to 2 where 0 to 1 exist. The lambdas capture the locals by reference
  // and run only in the loop below, while those are still alive.
  const Case cases[] = {
      {"codes differ", [&] { geom::remapImageBase(gray, gray.rect(), xs, ys, deep, deep.rect(), INTERPOLATION_NN); },
       preconditionText("src_base.imageCode() == dst_base.imageCode()"), 1},
      {"unknown code", [&] { geom::remapImageBase(unknownA, unknownA.rect(), xs, ys, unknownB, unknownB.rect(), INTERPOLATION_NN); },
       "IPP function call failed: Unsupported image code.", 1202},
      {"empty source region", [&] { geom::remapImageBase(gray, iRect2D(1, 1, 0, 1), xs, ys, grayOut, grayOut.rect(), INTERPOLATION_NN); },
       zero, 1202},
      {"empty destination region", [&] { geom::remapImageBase(gray, gray.rect(), xs, ys, grayOut, iRect2D(0, 0, 2, 0), INTERPOLATION_NN); },
       zero, 1202},
      {"source region outside", [&] { geom::remapImageBase(wide, iRect2D(1, 0, 4, 2), xs, ys, wideOut, wideOut.rect(), INTERPOLATION_NN); },
       preconditionText("src_roi.isInside(src.rect())"), 1},
      {"destination region outside", [&] { geom::remapImageBase(gray, gray.rect(), xs, ys, grayOut, iRect2D(0, 1, 4, 2), INTERPOLATION_NN); },
       preconditionText("dst_roi.isInside(dst.rect())"), 1},
      {"super-sampling on a primitive code", [&] { geom::remapImageBase(gray, gray.rect(), xs, ys, grayOut, grayOut.rect(), INTERPOLATION_SUPER); },
       "IPP function call failed: Unsupported interpolation: this operation offers nearest, linear and cubic", 1202},
      {"Lanczos on a primitive code", [&] { geom::remapImageBase(gray, gray.rect(), xs, ys, grayOut, grayOut.rect(), INTERPOLATION_LANCZOS); },
       "IPP function call failed: Unsupported interpolation: this operation offers nearest, linear and cubic", 1202},
      {"cubic on a per-pixel code", [&] { geom::remapImageBase(wide, wide.rect(), xs, ys, wideOut, wideOut.rect(), INTERPOLATION_CUBIC); },
       preconditionText("false && \"interpolation mode not supported\""), 1},
      {"a value outside the enumeration", [&] { geom::remapImageBase(gray, gray.rect(), xs, ys, grayOut, grayOut.rect(), static_cast<Interpolation>(7)); },
       preconditionText("interpolation < INTERPOLATION_END"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both destinations are refilled for each case, so a pixel changed by one case can't hide or
    // cause a failure in the next.
    posekit::test::fillPattern(grayOut, 3);
    posekit::test::fillPattern(wideOut, 3);
    const auto grayBefore = grayOut.clone();
    const auto wideBefore = wideOut.clone();
    const auto f = failureOf(c.call);
    EXPECT_EQ(f.message, c.message);
    if (c.code != 1) {
      EXPECT_EQ(f.code, c.code);
    }
    EXPECT_TRUE(samePixels(grayOut, *grayBefore));
    EXPECT_TRUE(samePixels(wideOut, *wideBefore));
  }
}

} // namespace remap_test
