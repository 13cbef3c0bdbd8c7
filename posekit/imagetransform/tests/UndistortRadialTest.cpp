// Radial undistortion: the chain checks in their order, the identity polynomial on every
// code, the half-open source test with the clamped last column, neutral YUV chroma, and the
// model against the chain's own distortion.

#include "posekit/imagetransform/UndistortRadial.h"

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/imagetransform/tests/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace undistort_radial_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using namespace ov::image::ops;
using posekit::test::cameraMatrix;
using posekit::test::failureOf;
using posekit::test::lensChain;
using posekit::test::patternImage;
using posekit::test::preconditionText;
using posekit::test::samePixels;

const ov::matrix::dMatrix3x3 kK = cameraMatrix(20.0, 20.0, 7.5, 3.5);

TEST(UndistortRadial, ChainChecksInTheirOrder)
{
  coords::ImageTransformChain noProjection;
  // The lens coefficients here are acceptable, so the 2-D step alone causes the failure.
  const coords::ImageTransformChain withList =
      posekit::test::withStep(lensChain(kK, {1.0, 0.0, 0.1}), cameraMatrix(0.5, 0.5, 0.0, 0.0));
  struct Case
  {
    const char* what;
    coords::ImageTransformChain chain;
    const char* expression;
  };
  // The empty chain lacks a distortion as well, and the projection is what it must report, which
  // fixes that order. Coefficient 1 is refused even at 1e-9. Four coefficients fail although the
  // last is 0, because only three or five are accepted.
  const Case cases[] = {
      {"no projection", noProjection, "lpt"},
      {"a 2-D transform", withList, "itc.chainedTransform2D().isEmpty()"},
      {"no distortion", lensChain(kK), "distortion_transform"},
      {"(1, 0): too few coefficients", lensChain(kK, {1.0, 0.0}),
       "coeffs.size() >= 3 && ov::math::isEqual(coeffs[0], 1.0) && ov::math::isEqual(coeffs[1], 0.0)"},
      {"c1 not 0", lensChain(kK, {1.0, 1e-9, 0.1}),
       "coeffs.size() >= 3 && ov::math::isEqual(coeffs[0], 1.0) && ov::math::isEqual(coeffs[1], 0.0)"},
      {"c3 = 0.5", lensChain(kK, {1.0, 0.0, 0.1, 0.5, 0.2}),
       "coeffs.size() == 3 || (coeffs.size() == 5 && ov::math::isEqual(coeffs[3], 0.0))"},
      {"four coefficients", lensChain(kK, {1.0, 0.0, 0.1, 0.0}),
       "coeffs.size() == 3 || (coeffs.size() == 5 && ov::math::isEqual(coeffs[3], 0.0))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto src = patternImage(GRAY_8U, iVector2(16, 8), 1, c.chain);
    // A successful call resizes the destination to the source size, so a 3 x 3 destination that
    // keeps its size shows that the failure came before the resize.
    Image<GRAY_8U> dst(iVector2(3, 3));
    EXPECT_EQ(failureOf([&] { geom::undistortRadialImageBase(*src, dst); }).message,
              preconditionText(c.expression));
    EXPECT_EQ(dst.size(), iVector2(3, 3)); // untouched
  }
  Image<GRAY_16U> deep(iVector2(16, 8));
  const auto src = patternImage(GRAY_8U, iVector2(16, 8), 1, lensChain(kK, {1.0, 0.0, 0.1}));
  EXPECT_EQ(failureOf([&] { geom::undistortRadialImageBase(*src, deep); }).message,
            preconditionText("src_base.imageCode() == dst_base.imageCode()"));
  posekit::test::UnknownCodeImage a(iVector2(2, 2));
  posekit::test::UnknownCodeImage b(iVector2(2, 2));
  EXPECT_EQ(failureOf([&] { geom::undistortRadialImageBase(a, b); }).message,
            "IPP function call failed: Unsupported image code.");
}

TEST(UndistortRadial, ReadsK1AndK2)
{
  dVector2 f;
  dVector2 c;
  // The starting value -1 is no expected result, so a k2 of 0 from the three-coefficient chain
  // must have been written by the call. Coefficient 2 comes back as k1 and coefficient 4, if there
  // is one, as k2.
  double k1 = -1.0;
  double k2 = -1.0;
  const auto three = patternImage(GRAY_8U, iVector2(4, 4), 0, lensChain(kK, {1.0, 0.0, 0.25}));
  geom::detail::extractRadialDistortionParameters(*three, f, c, k1, k2);
  EXPECT_EQ(f, dVector2(20.0, 20.0));
  EXPECT_EQ(c, dVector2(7.5, 3.5));
  EXPECT_EQ(k1, 0.25);
  EXPECT_EQ(k2, 0.0);
  const auto five =
      patternImage(GRAY_8U, iVector2(4, 4), 0, lensChain(kK, {1.0, 0.0, 0.25, 0.0, -0.125}));
  geom::detail::extractRadialDistortionParameters(*five, f, c, k1, k2);
  EXPECT_EQ(k1, 0.25);
  EXPECT_EQ(k2, -0.125);
}

TEST(UndistortRadial, ZeroCoefficientsGiveTheSourceBackOnEveryCode)
{
  // With 1 followed by zeros the radial factor is 1 at every radius, so each pixel samples itself.
  const coords::ImageTransformChain chain = lensChain(kK, {1.0, 0.0, 0.0, 0.0, 0.0});
  // The result keeps the source chain apart from the distortion, which has been taken out of the
  // pixels and must no longer be described by the chain.
  coords::ImageTransformChain expected(chain);
  expected.setDistortionTransform(nullptr);
  ov::memory::IppWorkBuffer buffer(64);
  const std::uint8_t* const bufferData = buffer.data;
  for (ImageCode code : posekit::test::allImageCodes()) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto src = patternImage(code, iVector2(16, 8), 3, chain);
    const auto dst = ops::create::create(code, iVector2(2, 2));
    geom::undistortRadialImageBase(*src, *dst, &buffer);
    EXPECT_EQ(dst->size(), src->size());
    EXPECT_TRUE(dst->transformChain().equals(expected));
    if (code == YUY2 || code == I420) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
          const auto got = code == YUY2 ? static_cast<const Image<YUY2>&>(*dst).pixelAt(x, y).get()
                                        : static_cast<const Image<I420>&>(*dst).pixelAt(x, y).get();
          // Luma is checked through pixelAt and through the raw plane: in YUY2 it is every second
          // byte, while plane 0 of I420 holds one byte per pixel.
          EXPECT_EQ(got[0], dst->plane(0u).rowPointer(y)[code == YUY2 ? 2 * x : x]);
          EXPECT_EQ(got[0], src->plane(0u).rowPointer(y)[code == YUY2 ? 2 * x : x]);
          EXPECT_EQ(got[1], 128);
          EXPECT_EQ(got[2], 128);
        }
    } else {
      EXPECT_TRUE(samePixels(*src, *dst));
    }
  }
  EXPECT_EQ(buffer.data, bufferData); // the buffer is left alone
  EXPECT_EQ(buffer.size, 64u);
}

// With f = 1 and c = 0, row 0's pixel 1 samples 1 + k1: k1 = 2.5 lands half a pixel before the
// right edge of a 4-column source (the last column, its neighbour clamped), k1 = 3 on the
// edge itself (outside).
TEST(UndistortRadial, HalfOpenSourceTestWithTheLastColumnClamped)
{
  for (ImageCode code : {GRAY_8U, GRAY_32F, RGB_24U, BGRA_32U, GRAY_16S, YUY2}) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    for (double k1 : {2.5, 3.0}) {
      // Pixel (1, 0) has radius 1 and y = 0, so the factor 1 + k1 scales only its x: 3.5 for k1 =
      // 2.5 and 4.0 for k1 = 3. The row stays 0, so no other row enters the blend.
      const auto src = patternImage(code, iVector2(4, 2), 5,
                                    lensChain(cameraMatrix(1.0, 1.0, 0.0, 0.0), {1.0, 0.0, k1}));
      const auto dst = ops::create::create(code, iVector2(4, 2));
      geom::undistortRadialImageBase(*src, *dst);
      const int step = src->bitsPerPixel() / 8;
      // Only the luma byte is compared for YUY2, since its chroma is 128 both inside and outside
      // and is checked on its own.
      const int bytes = code == YUY2 ? 1 : step;
      const unsigned char* got = dst->rowPointer(0) + step;
      if (k1 == 2.5) {
        EXPECT_EQ(std::memcmp(got, src->rowPointer(0) + 3 * step, bytes), 0);
      } else {
        const std::vector<unsigned char> zero(static_cast<std::size_t>(bytes), 0);
        EXPECT_EQ(std::memcmp(got, zero.data(), zero.size()), 0);
      }
      if (code == YUY2) {
        const auto yuv = static_cast<const Image<YUY2>&>(*dst).pixelAt(1, 0).get();
        EXPECT_EQ(yuv[1], 128);
        EXPECT_EQ(yuv[2], 128);
      }
    }
  }
}

// Each destination pixel takes the source pixel where the chain's distortion puts it: a
// source that holds its own column and row samples them back at the model's position.
TEST(UndistortRadial, SamplesWhereTheChainsDistortionPoints)
{
  const ov::matrix::dMatrix3x3 K = cameraMatrix(60.0, 60.0, 31.5, 23.5);
  const coords::ImageTransformChain chain = lensChain(K, {1.0, 0.0, -0.15, 0.0, 0.05});
  // Linear interpolation of an image holding its own column returns the sampled position itself:
  // at 12.25 it gives 0.75 * 12 + 0.25 * 13 = 12.25. Two images, one for x and one for y, recover
  // the whole sample point.
  const posekit::test::CoordinateImages source = posekit::test::coordinateImages(iVector2(64, 48), chain);
  Image<GRAY_32F> ux;
  Image<GRAY_32F> uy;
  geom::undistortRadialImageBase(source.columns, ux);
  geom::undistortRadialImageBase(source.rows, uy);
  for (int y = 0; y < 48; y += 3)
    for (int x = 0; x < 64; x += 3) {
      // l_from_u gives the source position for an undistorted pixel. For (0, 0) the squared radius
      // is about 0.429, the factor 1 - 0.15 * 0.429 + 0.05 * 0.184 about 0.945, and the position
      // about (1.74, 1.30).
      const dVector2 p = chain.l_from_u(dVector2(x, y));
      // Past the centre of the last column the clamped neighbour would give 63 and not the
      // position, and outside the image the value is 0, so such points can't be compared.
      if (p.x() < 0.0 || p.x() > 63.0 || p.y() < 0.0 || p.y() > 47.0)
        continue;
      EXPECT_NEAR(ux.pixelAt(x, y).get(), p.x(), 1e-3) << x << "," << y;
      EXPECT_NEAR(uy.pixelAt(x, y).get(), p.y(), 1e-3) << x << "," << y;
    }
}

} // namespace undistort_radial_test
