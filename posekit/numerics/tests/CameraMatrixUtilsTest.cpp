/*
 * Checks the free functions that split a 3x4 matrix into a scale s, K, R and t, and
 * composeCameraMatrix, which builds K [R | t] again. Mode 0 gives K a positive diagonal, mode 1
 * turns the signs of its first two columns, and the default keeps whatever signs the decomposition
 * produced. Known parts are composed, scaled and split again. Where the signs are left open, only
 * the rebuilt product and the properties of K and R are compared.
 */
#include "posekit/numerics/CameraMatrixUtils.h"

#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace camera_matrix_utils_test {

using ov::matrix::dMatrix3x3;
using ov::matrix::dMatrix3x4;
using ov::vector::dVector3;
using posekit::test::failureOf;
using ProjGeomPack::CameraMatrixUtils::composeCameraMatrix;
using ProjGeomPack::CameraMatrixUtils::detail::decomposeCameraMatrix;

template <class M> void expectNear(const M& a, const M& b, double tol, const char* what)
{
  for (unsigned i = 0; i < a.rows(); ++i)
    for (unsigned j = 0; j < a.cols(); ++j)
      EXPECT_NEAR(a(i, j), b(i, j), tol) << what << " (" << i << "," << j << ")";
}

void expectNear(const dVector3& a, const dVector3& b, double tol, const char* what)
{
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

// P comes in by value, so the scaling works on a copy.
dMatrix3x4 times(dMatrix3x4 P, double s)
{
  for (double& e : P)
    e *= s;
  return P;
}

// A half turn about the z axis. It is its own inverse and has determinant 1, so (K F)(F R) = K R
// while R stays a proper rotation.
const dMatrix3x3 kFlipXY(-1, 0, 0, 0, -1, 0, 0, 0, 1);

struct Decomposition
{
  // A value that no test expects as a result, so that an output left unwritten can be recognised.
  double s = -7;
  dMatrix3x3 K, R;
  dVector3 t;
};

Decomposition decompose(const dMatrix3x4& P, int mode)
{
  Decomposition d;
  decomposeCameraMatrix(P, d.s, d.K, d.R, d.t, mode);
  return d;
}

TEST(CameraMatrixUtils, DiagonalCameraInEachMode)
{
  const dMatrix3x4 P(500, 0, 0, 10, 0, 500, 0, 20, 0, 0, 1, 1);
  const dMatrix3x3 K(500, 0, 0, 0, 500, 0, 0, 0, 1);
  const dMatrix3x3 I = ov::matrix::ops::identityMatrix<dMatrix3x3>();

  for (double scale : {1.0, 2.0}) {
    const Decomposition positive = decompose(times(P, scale), 0);
    // The whole factor goes into s; K, R and t are the same for both scales.
    EXPECT_DOUBLE_EQ(positive.s, scale);
    expectNear(positive.K, K, 1e-12, "K, mode 0");
    expectNear(positive.R, I, 1e-15, "R, mode 0");
    // t is K^-1 times the last column (10, 20, 1): 10 / 500, 20 / 500 and 1.
    expectNear(positive.t, dVector3(10.0 / 500, 20.0 / 500, 1), 1e-15, "t, mode 0");
  }

  const Decomposition negative = decompose(P, 1);
  EXPECT_DOUBLE_EQ(negative.s, 1.0);
  expectNear(negative.K, K * kFlipXY, 1e-12, "K, mode 1");
  expectNear(negative.R, kFlipXY, 1e-15, "R, mode 1");
  // K R and so P are unchanged by the sign choice.
  expectNear(composeCameraMatrix(negative.K, negative.R, negative.t), P, 1e-12, "P, mode 1");
}

TEST(CameraMatrixUtils, KnownIntrinsicsRotationAndTranslation)
{
  const dMatrix3x3 K(820, 1.5, 321, 0, 790, 243, 0, 0, 1);
  const dMatrix3x3 R = ov::geom::ops::toRotationMatrix(dVector3(0.3, -0.5, 1.2), ov::geom::XYZ);
  const dVector3 t(0.12, -0.25, 2.5);
  // The factor 3.5 is what s has to return.
  const dMatrix3x4 P = times(composeCameraMatrix(K, R, t), 3.5);

  const Decomposition positive = decompose(P, 0);
  EXPECT_NEAR(positive.s, 3.5, 1e-12);
  expectNear(positive.K, K, 1e-9, "K, mode 0");
  expectNear(positive.R, R, 1e-12, "R, mode 0");
  expectNear(positive.t, t, 1e-12, "t, mode 0");

  const Decomposition negative = decompose(P, 1);
  EXPECT_NEAR(negative.s, 3.5, 1e-12);
  // Multiplying from the right negates K's first two columns, so 820 becomes -820 and the skew 1.5
  // becomes -1.5, while the principal point stays.
  expectNear(negative.K, K * kFlipXY, 1e-9, "K, mode 1");
  expectNear(negative.R, kFlipXY * R, 1e-12, "R, mode 1");
  // t takes the same turn as R, giving (-0.12, 0.25, 2.5), so that K t does not change.
  expectNear(negative.t, kFlipXY * t, 1e-12, "t, mode 1");

  // The default mode keeps the decomposition's own signs but always gives a
  // proper rotation, K(2,2) = 1 and P = s K [R | t]; so does
  // ProjGeomPack::decomposeCameraMatrix, also for -P.
  for (double sign : {1.0, -1.0}) {
    Decomposition d;
    ProjGeomPack::decomposeCameraMatrix(times(P, sign), d.s, d.K, d.R, d.t);
    // Exact comparisons: the 1 and the zeros below the diagonal must not carry rounding errors.
    EXPECT_DOUBLE_EQ(d.K(2, 2), 1.0);
    EXPECT_EQ(d.K(1, 0), 0.0);
    EXPECT_EQ(d.K(2, 0), 0.0);
    EXPECT_EQ(d.K(2, 1), 0.0);
    EXPECT_NEAR(ov::matrix::ops::determinant3x3(d.R), 1.0, 1e-12);
    expectNear(d.R * ov::matrix::ops::transpose(d.R), ov::matrix::ops::identityMatrix<dMatrix3x3>(),
               1e-12, "R R^T");
    // This is the check that covers s, K and t, whose signs the default mode leaves open.
    expectNear(times(composeCameraMatrix(d.K, d.R, d.t), d.s), times(P, sign), 1e-9, "s K [R | t]");
  }
}

TEST(CameraMatrixUtils, Failures)
{
  // One set of outputs serves both failing calls, so the checks at the end show that neither wrote
  // to it.
  Decomposition untouched;
  const auto failure = [&untouched](const dMatrix3x4& P, int mode) {
    return failureOf([&] {
      decomposeCameraMatrix(P, untouched.s, untouched.K, untouched.R, untouched.t, mode);
    });
  };

  // A zero last row of the left block leaves K(2,2) = 0.
  const auto zeroRow = failure(dMatrix3x4(500, 0, 0, 10, 0, 500, 0, 20, 0, 0, 0, 1), -1);
  EXPECT_EQ(zeroRow.code, 1050);
  EXPECT_EQ(zeroRow.message, "Linear algebra error: ProjGeomPack::decomposeCameraMatrix() - Could "
                             "not normalise K matrix.");

  // With K's diagonal forced positive, -P has no proper rotation.
  const auto improper = failure(dMatrix3x4(-500, 0, 0, 10, 0, -500, 0, 20, 0, 0, -1, 1), 0);
  // The left block is diag(500, 500, 1) times -I. A positive K leaves R = -I, whose determinant is
  // -1.
  EXPECT_EQ(improper.code, 1050);
  EXPECT_EQ(improper.message, "Linear algebra error: ProjGeomPack::decomposeCameraMatrix() - Could "
                              "not compute a valid decomposition of camera matrix");

  EXPECT_EQ(untouched.s, -7) << "outputs are written only on success";
  // K still equals a default-constructed matrix, so no partial result was left behind.
  EXPECT_EQ(untouched.K, dMatrix3x3());
}

} // namespace camera_matrix_utils_test
