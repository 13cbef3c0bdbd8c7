// Mirroring: which axis flips what (pinned), the homography recorded and merged, the copying
// forms, the region forms that leave the chain alone, and the refusals before any change.

#include "posekit/imagetransform/Mirror.h"

#include "posekit/image/ChainedTransform2D.h"
#include "posekit/imagetransform/tests/GeometryTestSupport.h"
#include "posekit/numerics/MatrixOps.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mirror_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::matrix::dMatrix3x3;
using ov::vector::iVector2;
using ov::image::ops::geom::AxisDir;
using posekit::test::cameraMatrix;
using posekit::test::failureOf;
using posekit::test::lensChain;
using posekit::test::patternImage;
using posekit::test::preconditionText;
using posekit::test::samePixels;
namespace geom = ov::image::ops::geom;

// Where pixel (x, y) of an image of size goes.
iVector2 mirrored(AxisDir axis, const iVector2& size, int x, int y)
{
  // The vertical axis reverses the column index and the horizontal axis the row index: in a 5 x 3
  // image pixel (1, 0) goes to (3, 0), to (1, 2), or with both to (3, 2).
  const bool columns = axis == AxisDir::vertical || axis == AxisDir::both;
  const bool rows = axis == AxisDir::horizontal || axis == AxisDir::both;
  return iVector2(columns ? size[0] - 1 - x : x, rows ? size[1] - 1 - y : y);
}

// Compares one pixel's raw bytes, so both images need the same code, whole bytes per pixel and a
// single interleaved plane. The length comes from the first image, and neither position is
// range-checked here.
bool samePixel(const ImageBase& a, int ax, int ay, const ImageBase& b, int bx, int by)
{
  const int bytes = a.bitsPerPixel() / 8;
  return std::memcmp(a.rowPointer(ay) + ax * bytes, b.rowPointer(by) + bx * bytes, bytes) == 0;
}

const coords::HomographyTransform& lastStep(const ImageBase& image)
{
  const auto transforms = image.transformChain().chainedTransform2D().transforms();
  // The cast to a reference throws std::bad_cast when the last step is of another kind, so callers
  // also check that a homography was recorded. The chain must already hold a step.
  return dynamic_cast<const coords::HomographyTransform&>(transforms.back());
}

// Mirrors a clone and looks up where each source pixel went. The recorded homography is compared
// with the computed one, which literal matrices then pin, so an error common to both would still
// show.
TEST(Mirror, AxisZeroFlipsRowsAxisOneColumnsOnEveryInPlaceCode)
{
  // Unequal sides expose a mix-up of width and height, and odd ones give a middle column and row
  // that must map onto themselves: 5 - 1 - 2 = 2.
  const iVector2 size(5, 3);
  for (ImageCode code : {GRAY_8U, GRAY_8S, GRAY_16U, GRAY_16S, BGR_24U, RGB_24U, BGRA_32U,
                         GRAY_32U, GRAY_32S, GRAY_32F})
    for (AxisDir axis : {AxisDir::horizontal, AxisDir::vertical, AxisDir::both}) {
      SCOPED_TRACE(imageCodeName(code).toStdString() + " axis " + std::to_string(axis.value));
      const auto before = patternImage(code, size, 1);
      const auto image = before->clone();
      geom::mirror(*image, axis);
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          const iVector2 to = mirrored(axis, size, x, y);
          ASSERT_TRUE(samePixel(*before, x, y, *image, to[0], to[1])) << x << "," << y;
        }
      EXPECT_EQ(lastStep(*image).forwardHomography(),
                geom::detail::computeMirrorHomography(axis, size));
    }
  // x' = 639 - x and y' = 479 - y: the offset is size - 1, because pixel 0 has to land on the last
  // pixel, not one past it.
  EXPECT_EQ(geom::detail::computeMirrorHomography(AxisDir::both, iVector2(640, 480)),
            dMatrix3x3(-1.0, 0.0, 639.0, 0.0, -1.0, 479.0, 0.0, 0.0, 1.0));
  EXPECT_EQ(geom::detail::computeMirrorHomography(AxisDir::horizontal, iVector2(640, 480)),
            dMatrix3x3(1.0, 0.0, 0.0, 0.0, -1.0, 479.0, 0.0, 0.0, 1.0));
}

// The second mirror is multiplied into the homography left by the first, so the chain keeps one
// step. That step stays as an identity, since 639 - (639 - x) = x, and is not removed.
TEST(Mirror, TwiceRestoresThePixelsWithOneIdentityHomography)
{
  const iVector2 size(640, 480);
  const auto before = patternImage(GRAY_8U, size, 2, lensChain(cameraMatrix(500, 500, 320, 240)));
  const auto image = before->clone();
  geom::mirror(*image, AxisDir::vertical);
  ASSERT_EQ(image->transformChain().chainedTransform2D().size(), 1u);
  EXPECT_EQ(lastStep(*image).forwardHomography(),
            dMatrix3x3(-1.0, 0.0, 639.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0));
  // The chain follows the pixels: a ray lands on the mirrored column.
  const ov::vector::dVector3 ray(0.1, 0.05, 1.0);
  EXPECT_NEAR(image->p_from_c(ray).x(), 639.0 - before->p_from_c(ray).x(), 1e-9);
  geom::mirror(*image, AxisDir::vertical);
  EXPECT_TRUE(samePixels(*image, *before));
  ASSERT_EQ(image->transformChain().chainedTransform2D().size(), 1u);
  EXPECT_EQ(lastStep(*image).forwardHomography(), ov::matrix::ops::identityMatrix<dMatrix3x3>());
}

// With one column, x' = 1 - 1 - x keeps pixel 0 in place, yet the step is still recorded with a
// factor of -1 and an offset of 0, not as an identity.
TEST(Mirror, OnePixelWideImageIsUnchanged)
{
  const auto before = patternImage(GRAY_16U, iVector2(1, 7), 3);
  const auto image = before->clone();
  geom::mirror(*image, AxisDir::vertical);
  EXPECT_TRUE(samePixels(*image, *before));
  EXPECT_EQ(lastStep(*image).forwardHomography(),
            dMatrix3x3(-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0));
}

// After a pixel code is refused, both the pixels and the chain are compared with their earlier
// state, so a check made halfway through the flip or after the chain update would fail here.
TEST(Mirror, RefusalsComeBeforeAnyChange)
{
  const coords::ImageTransformChain chain = lensChain(cameraMatrix(50, 50, 4, 2));
  for (ImageCode code : {BIT, ARGB_32U, GRAY_64U, GRAY_64F, I420, YUY2}) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto image = patternImage(code, iVector2(16, 4), 4, chain);
    const auto before = image->clone();
    const auto f = failureOf([&] { geom::mirror(*image, AxisDir::vertical); });
    EXPECT_EQ(f.code, 1201);
    EXPECT_EQ(f.message, "Image error: in-place mirror not implemented for that imagecode");
    EXPECT_TRUE(samePixels(*image, *before));
    EXPECT_TRUE(image->transformChain().equals(chain));
  }
  const auto gray = patternImage(GRAY_8U, iVector2(8, 4), 5, chain);
  Image<BGR_24U> bgr(iVector2(8, 4));
  Image<GRAY_8U>& g = static_cast<Image<GRAY_8U>&>(*gray);
  Image<GRAY_8U> out(iVector2(8, 4));
  // An unknown axis trips a precondition in the whole-image forms, in place or copying, while the
  // region forms below report it as error 1202 with the number in the text.
  EXPECT_EQ(failureOf([&] { geom::mirror(g, AxisDir{7}); }).message,
            preconditionText("false && \"Unknown AxisDir\""));
  EXPECT_EQ(failureOf([&] { geom::mirror(g, out, AxisDir{-1}); }).message,
            preconditionText("false && \"Unknown AxisDir\""));
  EXPECT_TRUE(gray->transformChain().equals(chain));
  const auto axis = failureOf([&] { geom::mirror(g, iRect2D(0, 0, 2, 2), AxisDir{7}); });
  EXPECT_EQ(axis.code, 1202);
  EXPECT_EQ(axis.message, "IPP function call failed: Invalid axis: 7");
  EXPECT_EQ(failureOf([&] { geom::mirror(g, iVector2(0, 0), out, iRect2D(0, 0, 2, 2), AxisDir{3}); })
                .message,
            "IPP function call failed: Invalid axis: 3");
  // Every region is checked, the three-byte codes' included.
  EXPECT_EQ(failureOf([&] { geom::mirror(bgr, iRect2D(6, 0, 3, 4), AxisDir::vertical); }).message,
            preconditionText("roi.isInside(image.rect())"));
  // The destination region is inside its image. The source block starts at column 7 and is two
  // wide, so it would reach column 8, past the last one.
  EXPECT_EQ(failureOf([&] { geom::mirror(g, iVector2(7, 0), out, iRect2D(0, 0, 2, 2), AxisDir::both); })
                .message,
            preconditionText("roi.isInside(image.rect())"));
  Image<GRAY_8U> empty;
  EXPECT_EQ(failureOf([&] { geom::mirror(empty, AxisDir::both); }).message,
            preconditionText("!image.rect().isEmpty()"));
}

// A region form moves part of the image, which no single homography for the whole image could
// describe, so the chain has to stay as it was.
TEST(Mirror, RegionFormsMoveOnlyTheRegionsPixels)
{
  const coords::ImageTransformChain chain = lensChain(cameraMatrix(50, 50, 4, 2));
  const iRect2D roi(2, 1, 4, 3);
  const auto before = patternImage(RGB_24U, iVector2(8, 5), 6, chain);
  const auto image = before->clone();
  geom::mirror(static_cast<Image<RGB_24U>&>(*image), roi, AxisDir::both);
  EXPECT_TRUE(image->transformChain().equals(chain));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = roi.contains(iRect2D(x, y, 1, 1));
      // Looks up backwards, from the result to its source: the region covers columns 2 to 5 and
      // rows 1 to 3, so (2, 1) must hold what was at (5, 3). Pixels outside must keep their value.
      const int fx = inside ? roi.x() + roi.cols() - 1 - (x - roi.x()) : x;
      const int fy = inside ? roi.y() + roi.rows() - 1 - (y - roi.y()) : y;
      ASSERT_TRUE(samePixel(*before, fx, fy, *image, x, y)) << x << "," << y;
    }

  // Into a destination: the block at the source offset into the destination region.
  const auto src = patternImage(BGRA_32U, iVector2(6, 4), 7, chain);
  const auto dst = patternImage(BGRA_32U, iVector2(5, 5), 8);
  const auto dstBefore = dst->clone();
  geom::mirror(static_cast<const Image<BGRA_32U>&>(*src), iVector2(1, 1),
               static_cast<Image<BGRA_32U>&>(*dst), iRect2D(2, 0, 3, 2), AxisDir::vertical);
  EXPECT_TRUE(dst->transformChain().equals(coords::ImageTransformChain()));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      // The region reaches the destination's last column, so x needs no upper bound. Column 2
      // comes from source column 1 + (4 - 2) = 3, the right end of the three-pixel block.
      if (x >= 2 && y < 2)
        ASSERT_TRUE(samePixel(*src, 1 + (4 - x), 1 + y, *dst, x, y)) << x << "," << y;
      else
        ASSERT_TRUE(samePixel(*dstBefore, x, y, *dst, x, y)) << x << "," << y;
    }
}

TEST(Mirror, WholeImageIntoADestination)
{
  const coords::ImageTransformChain chain = lensChain(cameraMatrix(50, 50, 4, 2));
  for (ImageCode code : {GRAY_8U, BGRA_32U}) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const iVector2 size(7, 3);
    const auto src = patternImage(code, size, 9, chain);
    const auto srcBefore = src->clone();
    // Starts at 2 x 2, so the call has to resize it to the source's 7 x 3 before writing.
    const auto dst = ops::create::create(code, iVector2(2, 2));
    if (code == GRAY_8U)
      geom::mirror(static_cast<const Image<GRAY_8U>&>(*src), static_cast<Image<GRAY_8U>&>(*dst),
                   AxisDir::horizontal);
    else
      geom::mirror(static_cast<const Image<BGRA_32U>&>(*src), static_cast<Image<BGRA_32U>&>(*dst),
                   AxisDir::horizontal);
    ASSERT_EQ(dst->size(), size);
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x)
        ASSERT_TRUE(samePixel(*src, x, size[1] - 1 - y, *dst, x, y));
    EXPECT_TRUE(samePixels(*src, *srcBefore));
    EXPECT_TRUE(src->transformChain().equals(chain));
    EXPECT_EQ(lastStep(*dst).forwardHomography(),
              geom::detail::computeMirrorHomography(AxisDir::horizontal, size));
  }
  // The same image on both sides mirrors in place.
  const auto before = patternImage(GRAY_8U, iVector2(6, 2), 10);
  const auto image = before->clone();
  auto& g = static_cast<Image<GRAY_8U>&>(*image);
  // Source and destination are one object here, so a plain column-by-column copy would overwrite
  // pixels not yet read. The untouched original supplies the expected values.
  geom::mirror(g, g, AxisDir::vertical);
  for (int x = 0; x < 6; ++x)
    EXPECT_TRUE(samePixel(*before, x, 1, *image, 5 - x, 1));
}

} // namespace mirror_test
