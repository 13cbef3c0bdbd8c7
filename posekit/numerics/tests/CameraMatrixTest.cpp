/*
 * Checks that a 3x4 projection matrix splits into K, R and t, that the pose and the projection
 * agree with these parts, and that degenerate matrices are refused. By default the decomposition
 * gives negative focal lengths, and doDecompose(false) gives positive ones. The general test
 * builds P from known parts, rescales it, and expects the same parts back each time.
 */
#include "posekit/numerics/CameraMatrix.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace camera_matrix_test {

using ov::matrix::dMatrix3x3;
using ov::matrix::dMatrix3x4;
using ov::projgeom::CameraMatrix;
using ov::vector::dVector3;
using posekit::test::failureOf;

// Takes the values row by row. The list must hold at least 12, as the iterator is not checked
// against its end.
dMatrix3x4 makeP(std::initializer_list<double> v)
{
  dMatrix3x4 P;
  auto it = v.begin();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      P(i, j) = *it++;
  return P;
}

dMatrix3x4 scaled(const dMatrix3x4& P, double s)
{
  dMatrix3x4 Q = P;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      Q(i, j) *= s;
  return Q;
}

void expectMatrixNear(const dMatrix3x3& a, const dMatrix3x3& b, double tol)
{
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      EXPECT_NEAR(a(i, j), b(i, j), tol) << i << "," << j;
}

// Focal length 1000, principal point (320, 240), no rotation and no translation.
const dMatrix3x4 kSimple = makeP({1000, 0, 320, 0, 0, 1000, 240, 0, 0, 0, 1, 0});

// A general camera: K with skew, R about a skew axis, t off the axis.
dMatrix3x4 generalCamera(dMatrix3x3& K, dMatrix3x3& R, dVector3& t)
{
  K = dMatrix3x3();
  // The focal lengths are negative to match the default sign convention, so that the decomposed K
  // can be compared with this one directly.
  const double k[9] = {-800, 2, 310, 0, -790, 250, 0, 0, 1};
  const double c = std::cos(0.3), s = std::sin(0.3), c2 = std::cos(-0.2), s2 = std::sin(-0.2);
  // Rz(0.3) * Rx(-0.2)
  const double r[9] = {c, -s * c2, s * s2, s, c * c2, -c * s2, 0, s2, c2};
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      K(i, j) = k[3 * i + j];
      R(i, j) = r[3 * i + j];
    }
  t = dVector3(12, -7, 600);
  dMatrix3x4 P;
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j)
      P(i, j) = K(i, 0) * R(0, j) + K(i, 1) * R(1, j) + K(i, 2) * R(2, j);
    // The last column is K t, which makes P = K [R | t].
    P(i, 3) = K(i, 0) * t[0] + K(i, 1) * t[1] + K(i, 2) * t[2];
  }
  return P;
}

TEST(CameraMatrix, SimpleCameraUnderBothSignConventions)
{
  CameraMatrix cam(kSimple);
  dMatrix3x3 K, R;
  // Both K and R have their first two diagonal signs turned. In the product they cancel, -1000
  // times -1 being 1000, so this is the same camera as kSimple.
  const double kk[9] = {-1000, 0, 320, 0, -1000, 240, 0, 0, 1};
  const double rr[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  for (unsigned i = 0; i < 9; ++i) {
    K(i / 3, i % 3) = kk[i];
    R(i / 3, i % 3) = rr[i];
  }
  expectMatrixNear(cam.K(), K, 1e-12);
  expectMatrixNear(cam.R(), R, 1e-12);
  EXPECT_EQ(cam.t()[0], 0.0);
  EXPECT_EQ(cam.t()[2], 0.0);

  // Decomposes the same P again with positive focal lengths, which leaves R as the identity.
  cam.doDecompose(false);
  EXPECT_EQ(cam.K()(0, 0), 1000.0);
  EXPECT_EQ(cam.K()(1, 1), 1000.0);
  EXPECT_EQ(cam.R()(0, 0), 1.0);
  EXPECT_EQ(cam.R()(1, 1), 1.0);

  // The principal point lies on the optical axis, so its direction is (0, 0, 1).
  const dVector3 principal = CameraMatrix(kSimple).applyInverseK(320, 240);
  EXPECT_NEAR(principal[0], 0.0, 1e-15);
  EXPECT_NEAR(principal[1], 0.0, 1e-15);
  EXPECT_EQ(principal[2], 1.0);
}

TEST(CameraMatrix, DecomposesAndReprojectsAGeneralCamera)
{
  dMatrix3x3 K, R;
  dVector3 t;
  const dMatrix3x4 P = generalCamera(K, R, t);
  // Every overall scale, negative ones included, is the same camera.
  for (double scale : {1.0, 2.0, 0.001, -1.0, -3.5}) {
    SCOPED_TRACE(scale);
    CameraMatrix cam(scaled(P, scale));
    // K is compared at 1e-9 and R at 1e-12 because K's entries run to hundreds while R's stay
    // within 1.
    expectMatrixNear(cam.K(), K, 1e-9);
    expectMatrixNear(cam.R(), R, 1e-12);
    EXPECT_NEAR(cam.t()[0], t[0], 1e-9);
    EXPECT_NEAR(cam.t()[1], t[1], 1e-9);
    EXPECT_NEAR(cam.t()[2], t[2], 1e-9);
    // The pose maps a world point to the camera, and back.
    const dVector3 X(30, -40, 100);
    const dVector3 Xc = cam.worldToCamera().transformPoint(X);
    const dVector3 back = cam.cameraToWorld().transformPoint(Xc);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(back[i], X[i], 1e-9);
    // Projection through P agrees with K (R X + t).
    const auto uv = ov::projgeom::project(cam, X);
    const double z = Xc[2];
    // The skew term K(0, 1) adds a share of y to u. K's last row is (0, 0, 1), so dividing by the
    // camera depth z is enough.
    EXPECT_NEAR(uv[0], (K(0, 0) * Xc[0] + K(0, 1) * Xc[1]) / z + K(0, 2), 1e-9);
    EXPECT_NEAR(uv[1], K(1, 1) * Xc[1] / z + K(1, 2), 1e-9);
    // K^-1 undoes K.
    const dVector3 n = cam.applyInverseK(uv[0], uv[1]);
    EXPECT_NEAR(n[0], Xc[0] / z, 1e-12);
    EXPECT_NEAR(n[1], Xc[1] / z, 1e-12);
  }
  CameraMatrix built(K, R, t);
  expectMatrixNear(built.K(), K, 1e-9);
  // Exact, since K's last row is (0, 0, 1) and the last entry of K t is t[2] itself, 600.
  EXPECT_EQ(built.column(3)[2], t[2]);
}

TEST(CameraMatrix, Failures)
{
  // The left 3x3 block has a zero last row, so K(2, 2) is 0 and K cannot be scaled to make it 1.
  EXPECT_EQ(failureOf([] { CameraMatrix(makeP({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5})); }).message,
            "Matrix error: computationLib::CameraMatrix::doDecompose() - Could not normalise K "
            "matrix.");
  CameraMatrix cam(kSimple);
  // For kSimple the third image coordinate equals the point's z, here 0, so there is nothing to
  // divide by.
  const auto atInfinity = failureOf([&] { ov::projgeom::project(cam, dVector3(1, 2, 0)); });
  EXPECT_EQ(atInfinity.code, 1051);
  EXPECT_NE(atInfinity.message.find("ov::vector::project() - image point at infinity"),
            std::string::npos);
  // A zero focal length leaves no proper rotation.
  const auto zeroFocal = failureOf([] { CameraMatrix(makeP({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0})); });
  EXPECT_NE(zeroFocal.message.find("Could not compute a valid decomposition of camera matrix"),
            std::string::npos)
      << zeroFocal.message;
}

} // namespace camera_matrix_test
