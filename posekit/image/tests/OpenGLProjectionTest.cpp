/*
 * Checks the matrices that carry an image transform chain over to OpenGL, and the camera matrices
 * built from the same chain. Most tests send points through a matrix and compare the result with
 * what the chain itself computes or with the edges of the clip cube. The projection is tested for
 * a plain lens and for a chain with an added homography, followed by the chains it refuses. The
 * model view matrix and the 3 x 4 camera matrices are compared with the chain's pose and pixel
 * mapping.
 */
#include "posekit/image/OpenGLProjection.h"

#include "posekit/image/CameraMatrixFromChain.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/tests/ImageTestSupport.h"
#include "posekit/numerics/MatrixOps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace open_gl_projection_test {

using namespace ov::image::coords;
using namespace ov::image::coords::opengl::proto;
using ov::geom::iRect2D;
using ov::matrix::dMatrix3x3;
using ov::matrix::dMatrix3x4;
using ov::matrix::dMatrix4x4;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::dVector4;
using posekit::test::checkconditionText;
using posekit::test::failureOf;
using posekit::test::maxAbsDiff;
using posekit::test::preconditionText;

// The order is focal lengths, principal point, skew, distortion, then image width and height.
// Distortion is zero because the projection matrix refuses a distorted lens.
const LensParameters kLens(500, 500, 320, 240, 0, 0, 640, 480);
// Given as origin and size, so the last pixel is (639, 479).
const iRect2D kRect(0, 0, 640, 480);

// The clip point of a camera point, divided by w (which must be positive).
dVector3 ndc(const dMatrix4x4& M, const dVector3& c)
{
  // A w that is not positive is reported, but the division below still runs.
  const dVector4 h = M * dVector4(c.x(), c.y(), c.z(), 1.0);
  EXPECT_GT(h.w(), 0.0);
  return dVector3(h.x() / h.w(), h.y() / h.w(), h.z() / h.w());
}

TEST(FrustumProjectionMatrix, ElementsAndDegeneratePlanes)
{
  // With n = 1 and f = 10 the depth terms are -(10 + 1) / (10 - 1) = -11/9 and -2 * 10 * 1 / (10 -
  // 1) = -20/9.
  const dMatrix4x4 F = frustumProjectionMatrix(-1, 1, -1, 1, 1, 10);
  dMatrix4x4 expected;
  expected(0, 0) = 1;
  expected(1, 1) = 1;
  expected(2, 2) = -11.0 / 9.0;
  expected(2, 3) = -20.0 / 9.0;
  expected(3, 2) = -1;
  EXPECT_LT(posekit::test::maxAbsDiffMatrix(F, expected), 1e-15);
  // The planes lie symmetrically about the axis, so r + l and t + b vanish and these terms must be
  // exactly zero.
  EXPECT_EQ(F(0, 2), 0.0);
  EXPECT_EQ(F(1, 2), 0.0);

  struct Case
  {
    double l, r, b, t, n, f;
    const char* check;
  };
  // Some rows break several conditions at once, which also fixes the order of the checks: the
  // first row has equal planes in all three pairs and n = f = 0, yet must report r != l.
  const Case cases[] = {{1, 1, 1, 1, 0, 0, "r != l"},
                        {0, 1, 1, 1, 0, 0, "t != b"},
                        {0, 1, 0, 1, 1, 1, "f != n"},
                        {0, 1, 0, 1, 0, 1, "n > 0"},
                        {0, 1, 0, 1, 1, -1, "f > 0"}};
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { frustumProjectionMatrix(c.l, c.r, c.b, c.t, c.n, c.f); }).message,
              preconditionText(c.check));
}

TEST(PerspectiveProjectionMatrix, FrustumPathPutsTheCornerPixelsOnTheCubesEdges)
{
  const ImageTransformChain chain(kLens);
  const double zNear = 0.5, zFar = 20;
  const dMatrix4x4 M = perspectiveProjectionMatrix(chain, kRect, zNear, zFar);
  // The cube's edges pass through the pixel coordinates (0, 0) and (639, 479), not through 640 and
  // 480.
  const dVector3 topLeft = chain.c_dir_p(dVector2(0, 0));
  const dVector3 bottomRight = chain.c_dir_p(dVector2(639, 479));
  for (double depth : {zNear, 1.0, 7.5, zFar}) {
    // Scales the ray so that its z equals the depth. The corner must stay on the same edges at
    // every depth tried.
    const dVector3 a = ndc(M, topLeft * (depth / topLeft.z()));
    EXPECT_NEAR(a.x(), -1.0, 1e-12) << depth;
    // Pixel rows grow downwards while clip y grows upwards, so the top row lands on +1.
    EXPECT_NEAR(a.y(), 1.0, 1e-12) << depth;
    const dVector3 b = ndc(M, bottomRight * (depth / bottomRight.z()));
    EXPECT_NEAR(b.x(), 1.0, 1e-12) << depth;
    EXPECT_NEAR(b.y(), -1.0, 1e-12) << depth;
  }
  // Camera points in view have positive z; the near plane maps to -1 and the far plane to +1.
  EXPECT_NEAR(ndc(M, dVector3(0, 0, zNear)).z(), -1.0, 1e-12);
  EXPECT_NEAR(ndc(M, dVector3(0, 0, zFar)).z(), 1.0, 1e-12);
}

TEST(PerspectiveProjectionMatrix, GeneralPathMapsTheCornerRaysOntoTheCubesCorners)
{
  ImageTransformChain chain(kLens);
  const double a = 0.3;
  // The rotation by 0.3 turns the pixel rectangle against the camera axes, so left, right, bottom
  // and top planes alone can no longer describe it.
  chain.appendTransform(
      HomographyTransform(dMatrix3x3(std::cos(a), -std::sin(a), 40, std::sin(a), std::cos(a), -25,
                                     0, 0, 1)),
      false);
  const iRect2D rect(10, 20, 300, 200);
  const double zNear = 0.4, zFar = 12;
  const dMatrix4x4 M = perspectiveProjectionMatrix(chain, rect, zNear, zFar);

  // The last column is 10 + 300 - 1 = 309 and the last row 20 + 200 - 1 = 219. The clip corners
  // below follow the same order and are paired by index.
  const dVector2 corners[4] = {{10, 20}, {309, 20}, {309, 219}, {10, 219}};
  const dVector2 clip[4] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int k = 0; k < 4; ++k) {
    const dVector3 ray = chain.c_dir_p(corners[k]);
    for (double depth : {zNear, zFar}) {
      const dVector3 p = ndc(M, ray * (depth / ray.z()));
      EXPECT_LT(maxAbsDiff(p, dVector3(clip[k].x(), clip[k].y(), depth == zNear ? -1.0 : 1.0)),
                1e-8)
          << "corner " << k << " at " << depth;
    }
  }
}

TEST(PerspectiveProjectionMatrix, RefusedChains)
{
  // The sixth argument, -0.1, gives the lens a distortion, which no 4 x 4 matrix can express.
  const ImageTransformChain distorted(LensParameters(500, 500, 320, 240, 0, -0.1, 640, 480));
  EXPECT_EQ(failureOf([&] { perspectiveProjectionMatrix(distorted, kRect, 1, 10); }).message,
            preconditionText("!itc.hasLensDistortion()"));
  EXPECT_EQ(failureOf([&] { perspectiveProjectionMatrix(ImageTransformChain(), kRect, 1, 10); })
                .message,
            preconditionText("itc.hasLensParameters()"));

  ImageTransformChain lowerTriangle;
  // The 3 below the diagonal makes this K not upper triangular.
  const LinearProjectionTransform K(dMatrix3x3(500, 0, 320, 3, 500, 240, 0, 0, 1));
  lowerTriangle.setProjectionTransform(&K);
  EXPECT_EQ(failureOf([&] { perspectiveProjectionMatrix(lowerTriangle, kRect, 1, 10); }).message,
            checkconditionText("u_K_c(1,0) == 0"));

  ImageTransformChain notHomographies(kLens);
  notHomographies.appendTransform(posekit::test::ShearSquare2D(), false);
  // Here the error code is compared and not the message.
  EXPECT_EQ(failureOf([&] { perspectiveProjectionMatrix(notHomographies, kRect, 1, 10); }).code,
            1203);
}

TEST(ModelViewMatrix, ThePoseAsAMatrix)
{
  EXPECT_EQ(modelViewMatrix(ImageTransformChain()), ov::matrix::ops::identityMatrix<dMatrix4x4>());

  // The quaternion is given with w first and has unit length: 0.64 + 0.36 = 1. It turns about x.
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::dRotationQuaternion(0.8, 0.6, 0, 0),
                                        dVector3(0.1, 0.2, 1.5));
  const ImageTransformChain chain(kLens, toTransform3DParameters(pose));
  const dMatrix4x4 MV = modelViewMatrix(chain);
  const dVector3 w(0.3, -0.4, 2);
  const dVector4 c = MV * dVector4(w.x(), w.y(), w.z(), 1.0);
  EXPECT_LT(maxAbsDiff(dVector3(c.x(), c.y(), c.z()), chain.c_from_w(w)), 1e-14);
  // The last row must be exactly (0, 0, 0, 1), so a point keeps w = 1 and needs no division.
  EXPECT_EQ(c.w(), 1.0);
  EXPECT_EQ(MV(3, 0), 0.0);
  EXPECT_EQ(MV(3, 3), 1.0);
}

TEST(CameraMatrixFromChain, KTimesThePoseAndThePixelHomography)
{
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::dRotationQuaternion(0.8, 0, 0.6, 0),
                                        dVector3(-0.2, 0.1, 3));
  // The skew of 1.5 is set so that its place in K, row 0 and column 1, is tested too.
  ImageTransformChain chain(LensParameters(510, 490, 322, 238, 1.5, 0, 640, 480),
                            toTransform3DParameters(pose));
  const dMatrix3x4 P = ProjGeomPack::CameraMatrixUtils::cameraMatrixFromChain(chain);

  // K [R | t] of the pose written out: R of (0.8, 0, 0.6, 0) is a rotation
  // about y by 2 atan(0.75).
  const double c = 0.8 * 0.8 - 0.6 * 0.6, s = 2 * 0.8 * 0.6;
  const dMatrix3x3 K(510, 1.5, 322, 0, 490, 238, 0, 0, 1);
  // Here c = 0.64 - 0.36 = 0.28 and s = 0.96; the fourth column is the pose's translation.
  const dMatrix3x4 Rt(c, 0, s, -0.2, 0, 1, 0, 0.1, -s, 0, c, 3);
  EXPECT_LT(posekit::test::maxAbsDiffMatrix(P, K * Rt), 1e-12);

  // Appended after P was computed, so it affects only the pixel camera matrix below.
  chain.appendTransform(HomographyTransform(dVector2(0.5, 0.5), dVector2(-0.25, -0.25)), false);
  const dMatrix3x4 pixels = ProjGeomPack::CameraMatrixUtils::pixelCameraMatrixFromChain(chain);
  const dVector3 w(0.3, -0.1, 0.5);
  const dVector3 h = pixels * dVector4(w.x(), w.y(), w.z(), 1.0);
  // The matrix yields homogeneous coordinates, so x and y are divided by the third one before the
  // comparison with the chain's own pixel.
  EXPECT_LT(maxAbsDiff(dVector2(h.x() / h.z(), h.y() / h.z()), chain.p_from_w(w)), 1e-10);
}

} // namespace open_gl_projection_test
