/*
 * Checks the warp that cuts an eye out of a source image so that its two corners land on fixed
 * places in a 64 x 40 eye image. The corners are chosen so that the resulting shift, turn or scale
 * is known, and for those cases each tested eye pixel can be compared with the source pixel it
 * must show. Other tests follow the lens coordinates through the warp, the source rectangle it
 * reports and the test for an eye lying inside the image. The last one holds all forms of the warp
 * to the one permitted target size.
 */
#include "posekit/facetrackers/EyeImageWarp.h"

#include "FatalTesting.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace eye_image_warp_test {

using EyeTrackerPack::eyeImageSize;
using EyeTrackerPack::isEyeImageRectInside;
using EyeTrackerPack::warpEyeImage;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::fVector2;
using posekit::test::fatalOf;

// The places in the eye image where the two corners land: 35.84 pixels apart, with their midpoint
// at (32, 22). Passing them as source corners therefore asks for no change at all.
const fVector2 kP1(14.08f, 22.0f);
const fVector2 kP2(49.92f, 22.0f);

// A source whose every pixel tells its place: (x + 3 y) mod 256 would repeat; use a smooth
// ramp that linear interpolation reproduces exactly at pixel centres.
Image<GRAY_8U> rampImage(int cols, int rows)
{
  Image<GRAY_8U> image(ov::vector::iVector2(cols, rows));
  // Neighbours differ by 3 along x and by 2 along y, so a warp that is off by one pixel along
  // either axis is noticed.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.pixelAt(x, y).set(static_cast<std::uint8_t>((x * 3 + y * 2) % 256));
  return image;
}

// Takes x before y although rows are looked up first, and widens to int so that a failed
// comparison prints numbers.
int at(const Image<GRAY_8U>& image, int x, int y)
{
  return image.rowPointer(y)[x];
}

TEST(EyeImageWarpTest, CanonicalCornersGiveTheIdentity)
{
  const Image<GRAY_8U> src = rampImage(80, 60);
  Image<GRAY_8U> eye(eyeImageSize());
  // If the warp reports failure the pixels mean nothing, so the test stops here.
  ASSERT_TRUE(warpEyeImage(kP1, kP2, src, eye, ov::image::ops::INTERPOLATION_LINEAR));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(at(eye, x, y), at(src, x, y)) << x << ", " << y;
}

TEST(EyeImageWarpTest, SwappedCornersTurnByHalfATurn)
{
  // Centred so the turned image stays inside: corners about the source centre (40, 30).
  const Image<GRAY_8U> src = rampImage(120, 100);
  Image<GRAY_8U> upright(eyeImageSize());
  Image<GRAY_8U> turned(eyeImageSize());
  // Moves the turned footprint well into the source: the compared pixels read x from 21 to 83 and
  // y from 10 + 20 = 30 to 59.
  const fVector2 shift(20.0f, 20.0f);
  ASSERT_TRUE(
      warpEyeImage(kP1 + shift, kP2 + shift, src, upright, ov::image::ops::INTERPOLATION_NN));
  ASSERT_TRUE(
      warpEyeImage(kP2 + shift, kP1 + shift, src, turned, ov::image::ops::INTERPOLATION_NN));
  // Turned about the midpoint of the corners (32, 22): pixel (x, y) shows source (64 - x, 44 - y).
  for (int y = 5; y < 35; ++y)
    for (int x = 1; x < 63; ++x)
      ASSERT_EQ(at(turned, x, y), at(src, 64 - x + 20, 44 - y + 20)) << x << ", " << y;
  // Checks the shift on its own: without a turn, pixel (10, 10) shows source pixel (30, 30).
  EXPECT_EQ(at(upright, 10, 10), at(src, 30, 30));
}

TEST(EyeImageWarpTest, CornersTwiceAsFarApartHalveTheSource)
{
  const Image<GRAY_8U> src = rampImage(200, 120);
  Image<GRAY_8U> eye(eyeImageSize());
  // Doubled corners make one eye pixel step two source pixels, so (10, 10) shows (20, 20). The
  // last one, (63, 39), reads (126, 78), still inside the 200 x 120 source.
  ASSERT_TRUE(warpEyeImage(kP1 * 2.0f, kP2 * 2.0f, src, eye, ov::image::ops::INTERPOLATION_NN));
  for (int y = 0; y < 40; y += 3)
    for (int x = 0; x < 64; x += 3)
      ASSERT_EQ(at(eye, x, y), at(src, 2 * x, 2 * y)) << x << ", " << y;
}

TEST(EyeImageWarpTest, TheChainMapsEyePixelsToTheSourcesLensCoordinates)
{
  Image<GRAY_8U> src = rampImage(200, 150);
  // Must be set before the warp, which builds the chain of the eye image from that of the source.
  src.setLensParameters(ov::image::coords::LensParameters(300, 300, 99.5, 74.5, 0, 0, 200, 150));
  Image<GRAY_8U> eye(eyeImageSize());
  // The corners lie 50 apart in x and -10 in y, so the warp turns and also scales by about 1.42. A
  // chain that left out either part would miss the expected points.
  const fVector2 a(60.0f, 80.0f);
  const fVector2 b(110.0f, 70.0f);
  ASSERT_TRUE(warpEyeImage(a, b, src, eye, ov::image::ops::INTERPOLATION_LINEAR));
  // The fixed corner places in the eye image must look along the same rays as the corners given in
  // the source.
  const ov::vector::dVector2 la = eye.l_from_p(ov::vector::dVector2(14.08, 22.0));
  const ov::vector::dVector2 lb = eye.l_from_p(ov::vector::dVector2(49.92, 22.0));
  const ov::vector::dVector2 expected_a = src.l_from_p(ov::vector::dVector2(60.0, 80.0));
  const ov::vector::dVector2 expected_b = src.l_from_p(ov::vector::dVector2(110.0, 70.0));
  EXPECT_NEAR(la[0], expected_a[0], 1e-3);
  EXPECT_NEAR(la[1], expected_a[1], 1e-3);
  EXPECT_NEAR(lb[0], expected_b[0], 1e-3);
  EXPECT_NEAR(lb[1], expected_b[1], 1e-3);
  EXPECT_TRUE(eye.hasLensParameters());
}

TEST(EyeImageWarpTest, TheRectangleFormBoundsTheFootprint)
{
  const Image<GRAY_8U> src = rampImage(200, 150);
  Image<GRAY_8U> eye(eyeImageSize());
  ov::geom::iRect2D footprint;
  // Scale 2 and shifted by (10.5, 7.25): corners map to (10.5, 7.25) .. (136.5, 85.25).
  const fVector2 shift(10.5f, 7.25f);
  ASSERT_TRUE(warpEyeImage(kP1 * 2.0f + shift, kP2 * 2.0f + shift, src, eye, footprint,
                           ov::image::ops::INTERPOLATION_LINEAR));
  EXPECT_EQ(footprint.x(), 10);
  EXPECT_EQ(footprint.y(), 7);
  // The rectangle is rounded outwards and includes both ends: 10.5 goes down to 10 and 136.5 up to
  // 137, which makes 128 columns, and 7.25 to 85.25 becomes 7 to 86, which makes 80 rows.
  EXPECT_EQ(footprint.cols(), 137 - 10 + 1);
  EXPECT_EQ(footprint.rows(), 86 - 7 + 1);
}

TEST(EyeImageWarpTest, TheBaseFormLeavesTheChainAlone)
{
  Image<GRAY_8U> src = rampImage(80, 60);
  // The source gets lens parameters so that an empty chain on the eye image can only be the doing
  // of the base form.
  src.setLensParameters(ov::image::coords::LensParameters(300, 300, 39.5, 29.5, 0, 0, 80, 60));
  Image<GRAY_8U> eye(eyeImageSize());
  ASSERT_TRUE(
      EyeTrackerPack::warpEyeImageBase(kP1, kP2, src, eye, ov::image::ops::INTERPOLATION_LINEAR));
  EXPECT_TRUE(eye.transformChain().isEmpty());
  EXPECT_EQ(at(eye, 5, 7), at(src, 5, 7));
}

TEST(EyeImageWarpTest, InsideMeansEveryMappedCornerOnAPixel)
{
  // Identity warp: the corners map to (0, 0) .. (63, 39); shifting by dx moves them.
  const Image<GRAY_8U> image(ov::vector::iVector2(100, 50));
  struct Case
  {
    float dx;
    bool inside;
  };
  // The last column is 99, so a shift of 36 puts the right edge at 63 + 36 = 99, just inside. A
  // thousandth of a pixel more, or less than 0 on the left, is already outside.
  for (const Case c : {Case{0.0f, true}, Case{36.0f, true}, Case{-0.001f, false},
                       Case{36.001f, false}, Case{100.0f - 0.999f - 63.0f, false}}) {
    SCOPED_TRACE(c.dx);
    EXPECT_EQ(isEyeImageRectInside(kP1 + fVector2(c.dx, 0.0f), kP2 + fVector2(c.dx, 0.0f), image),
              c.inside);
  }
  // Corners that define no warp are never inside.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Equal corners have no distance to scale by. The offset of 1e-30 below comes to the same, as it
  // vanishes when added to 14.08 in float.
  EXPECT_FALSE(isEyeImageRectInside(kP1, kP1, image));
  EXPECT_FALSE(isEyeImageRectInside(fVector2(nan, 22.0f), kP2, image));
  EXPECT_FALSE(isEyeImageRectInside(kP1, fVector2(inf, 22.0f), image));
  EXPECT_FALSE(isEyeImageRectInside(kP1, kP1 + fVector2(1e-30f, 0.0f), image));
}

TEST(EyeImageWarpTest, EveryFormRequiresTheEyeImageSize)
{
  const Image<GRAY_8U> src = rampImage(80, 60);
  // One row too many, to show that the size must match exactly and that a larger target is refused
  // as well.
  Image<GRAY_8U> wrong(ov::vector::iVector2(64, 41));
  ov::geom::iRect2D footprint;
  const auto first =
      fatalOf([&] { warpEyeImage(kP1, kP2, src, wrong, ov::image::ops::INTERPOLATION_LINEAR); });
  const auto rect = fatalOf(
      [&] { warpEyeImage(kP1, kP2, src, wrong, footprint, ov::image::ops::INTERPOLATION_LINEAR); });
  const auto base = fatalOf([&] {
    EyeTrackerPack::warpEyeImageBase(kP1, kP2, src, wrong, ov::image::ops::INTERPOLATION_LINEAR);
  });
  for (const auto& f : {first, rect, base}) {
    EXPECT_EQ(f.message, "Precondition failure: dst.size()==eyeImageSize()");
    EXPECT_EQ(f.details, "dst.size()==eyeImageSize()");
  }
  // The condition text is the same for all forms, so the function name is what shows that each of
  // them makes the check itself.
  EXPECT_EQ(first.function, "EyeTrackerPack::warpEyeImage");
  EXPECT_EQ(rect.function, "EyeTrackerPack::warpEyeImage");
  EXPECT_EQ(base.function, "EyeTrackerPack::warpEyeImageBase");
}

} // namespace eye_image_warp_test
