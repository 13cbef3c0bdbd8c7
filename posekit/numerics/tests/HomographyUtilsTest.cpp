#include "posekit/numerics/HomographyUtils.h"

#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/Plane3.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "posekit/numerics/tests/OlderFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace homography_utils_test {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::failureOf;

// A homography with perspective terms, scaled so that H(2,2) = 1.
const dMatrix3x3 kTrueH(1.2, 0.15, 30, -0.1, 0.9, -12, 4e-4, -2e-4, 1);

void expectNear(const dMatrix3x3& a, const dMatrix3x3& b, double tol, const char* what = "")
{
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      EXPECT_NEAR(a(i, j), b(i, j), tol * std::max(1.0, std::fabs(b(i, j))))
          << what << " (" << i << "," << j << ")";
}

dVector2 apply(const dMatrix3x3& H, const dVector3& p)
{
  const dVector3 q = H * p;
  return dVector2(q[0] / q[2], q[1] / q[2]);
}

// The first `count` of twelve points in general position (no three of the
// first four on a line).
std::vector<dVector3> grid(unsigned count)
{
  const double xy[12][2] = {{0, 0},    {200, 10},  {190, 250}, {-20, 230}, {100, 120}, {50, 300},
                            {310, 40}, {260, 330}, {150, -60}, {-80, 90},  {330, 200}, {20, 160}};
  std::vector<dVector3> points;
  for (unsigned i = 0; i < count; ++i)
    points.emplace_back(xy[i][0], xy[i][1], 1.0);
  return points;
}

// The images of `points` under H, each with its own w.
std::vector<dVector3> mapped(const dMatrix3x3& H, const std::vector<dVector3>& points)
{
  std::vector<dVector3> out;
  for (std::size_t i = 0; i < points.size(); ++i)
    out.push_back(H * points[i] * (0.5 + 0.25 * double(i % 3)));
  return out;
}

std::string dltError(const std::vector<dVector3>& a, const std::vector<dVector3>& b,
                     bool normalized)
{
  dMatrix3x3 H = kTrueH;
  const auto failure = failureOf([&] {
    if (normalized)
      ProjGeom::normalizedDLT(a, b, H);
    else
      ProjGeom::detail::basicDLT(a, b, H);
  });
  EXPECT_EQ(H, kTrueH) << "H is written only on success";
  if (failure.code != -1) {
    EXPECT_EQ(failure.code, 1051);
  }
  return failure.message;
}

TEST(TranslationAdjustedHomography, MapsThePointOntoItsTarget)
{
  dMatrix3x3 H = ov::matrix::ops::identityMatrix<dMatrix3x3>();
  ProjGeom::computeTranslationAdjustedHomography(dVector2(1, 2), dVector2(4, 6), H);
  EXPECT_EQ(H, dMatrix3x3(1, 0, 3, 0, 1, 4, 0, 0, 1));

  // With perspective terms the adjustment is a translation applied after H.
  const dVector2 a(120, -45), b(17, 230);
  H = kTrueH;
  ProjGeom::computeTranslationAdjustedHomography(a, b, H);
  const dVector2 image = apply(H, dVector3(a[0], a[1], 1));
  EXPECT_NEAR(image[0], b[0], 1e-11);
  EXPECT_NEAR(image[1], b[1], 1e-11);
  const dVector2 before = apply(kTrueH, dVector3(a[0], a[1], 1));
  const dMatrix3x3 shift(1, 0, b[0] - before[0], 0, 1, b[1] - before[1], 0, 0, 1);
  expectNear(H, shift * kTrueH, 1e-14);
}

TEST(TranslationAdjustedHomography, PointMappedToInfinity)
{
  dMatrix3x3 H(1, 0, 0, 0, 1, 0, 1, 0, -1);
  const auto failure = failureOf(
      [&] { ProjGeom::computeTranslationAdjustedHomography(dVector2(1, 0), dVector2(4, 6), H); });
  EXPECT_EQ(failure.code, 1052);
  EXPECT_EQ(
      failure.message,
      "Vector error: Feature2D::computeTranslationAdjustedHomography() - Point mapped to infinity");
  EXPECT_EQ(H, dMatrix3x3(1, 0, 0, 0, 1, 0, 1, 0, -1));
}

TEST(NormalizedDLT, RecoversAHomographyFromExactCorrespondences)
{
  for (unsigned count : {4u, 5u, 12u}) {
    const std::vector<dVector3> source = grid(count);
    dMatrix3x3 H;
    ProjGeom::normalizedDLT(source, mapped(kTrueH, source), H);
    EXPECT_EQ(H(2, 2), 1.0);
    expectNear(H, kTrueH, 1e-9, "normalised");

    // The basic DLT alone, on unconditioned pixels, gets there too.
    dMatrix3x3 basic;
    ProjGeom::detail::basicDLT(source, mapped(kTrueH, source), basic);
    expectNear(basic, kTrueH, 1e-6, "basic");
  }
}

TEST(NormalizedDLT, FitsNoisyCorrespondences)
{
  // 40 points over a 640 x 480 image, targets off by up to 0.5 pixel.
  std::mt19937 random(11);
  const auto uniform = [&random] { return random() / 4294967296.0; };
  std::vector<dVector3> source, target;
  for (int i = 0; i < 40; ++i) {
    const dVector3 p(640 * uniform(), 480 * uniform(), 1);
    const dVector2 q = apply(kTrueH, p);
    source.push_back(p);
    target.emplace_back(q[0] + (uniform() - 0.5), q[1] + (uniform() - 0.5), 1);
  }
  dMatrix3x3 H;
  ProjGeom::normalizedDLT(source, target, H);
  EXPECT_EQ(H(2, 2), 1.0);
  // The fit is as good as the noise: over the image it stays within a small
  // fraction of a pixel of the true map, and its residuals are those of the
  // noise.
  double worst = 0, residuals = 0;
  for (double x = 0; x <= 640; x += 80)
    for (double y = 0; y <= 480; y += 80) {
      const dVector2 fitted = apply(H, dVector3(x, y, 1));
      const dVector2 truth = apply(kTrueH, dVector3(x, y, 1));
      worst = std::max(worst, std::hypot(fitted[0] - truth[0], fitted[1] - truth[1]));
    }
  for (std::size_t i = 0; i < source.size(); ++i) {
    const dVector2 fitted = apply(H, source[i]);
    residuals += std::hypot(fitted[0] - target[i][0], fitted[1] - target[i][1]);
  }
  EXPECT_LT(worst, 0.3);
  EXPECT_LT(residuals / 40, 0.5);
}

TEST(NormalizedDLT, Failures)
{
  const std::string prefix = "Matrix error: ProjGeom::basicDLT() - ";
  const std::vector<dVector3> four = grid(4);
  const std::vector<dVector3> five(5, dVector3(3, 4, 1));
  // Three of four source points on the line y = x.
  const std::vector<dVector3> collinear{dVector3(0, 0, 1), dVector3(1, 1, 1), dVector3(3, 3, 1),
                                        dVector3(5, -2, 1)};
  for (bool normalized : {false, true}) {
    EXPECT_EQ(dltError(grid(3), mapped(kTrueH, grid(3)), normalized),
              prefix + "Require at least 4 points to compute homography");
    EXPECT_EQ(dltError({}, {}, normalized),
              prefix + "Require at least 4 points to compute homography");
    EXPECT_EQ(dltError(four, grid(5), normalized), prefix + "arguments must have same dimension");
    EXPECT_EQ(dltError(collinear, mapped(kTrueH, collinear), normalized),
              prefix + "The set of four points is degenerate");
    // Coincident points are refused, not conditioned into NaN.
    EXPECT_EQ(dltError(five, five, normalized), prefix + "The set of four points is degenerate");
  }
}

TEST(AffineFit, RowsAndWholeMaps)
{
  const std::vector<dVector3> triangle{dVector3(0, 0, 1), dVector3(4, 0, 1), dVector3(1, 3, 1)};
  dMatrix3x3 out(9, 9, 9, 9, 9, 9, 9, 9, 9);
  EXPECT_TRUE(ProjGeom::fitAffine(triangle, triangle, out));
  expectNear(out, ov::matrix::ops::identityMatrix<dMatrix3x3>(), 1e-12);

  // A known affine map from six exact pairs.
  const dMatrix3x3 A(1.5, -0.4, 12, 0.3, 0.8, -7, 0, 0, 1);
  const std::vector<dVector3> source = grid(6);
  std::vector<dVector3> target;
  for (const dVector3& p : source)
    target.push_back(A * p);
  EXPECT_TRUE(ProjGeom::fitAffine(source, target, out));
  expectNear(out, A, 1e-10);

  dVector3 row(5, 5, 5);
  EXPECT_TRUE(ProjGeom::fitAffineRow(source, target, 1, row));
  EXPECT_NEAR(row[0], 0.3, 1e-12);
  EXPECT_NEAR(row[1], 0.8, 1e-12);
  EXPECT_NEAR(row[2], -7, 1e-10);
}

TEST(AffineFit, DegenerateSetsLeaveTheOutputAlone)
{
  const std::vector<dVector3> triangle{dVector3(0, 0, 1), dVector3(4, 0, 1), dVector3(1, 3, 1)};
  const std::vector<dVector3> line{dVector3(0, 0, 1), dVector3(1, 2, 1), dVector3(2, 4, 1)};
  const dMatrix3x3 sentinel(9, 9, 9, 9, 9, 9, 9, 9, 9);
  struct Case
  {
    const char* what;
    std::vector<dVector3> from, to;
  };
  const Case cases[] = {
      {"collinear source and target", line, line},
      {"collinear target", triangle, line},
      // Only the forward fit fails here: the map is refused, not reported as
      // a zero matrix.
      {"collinear source", line, triangle},
      {"too few points",
       {dVector3(0, 0, 1), dVector3(1, 0, 1)},
       {dVector3(0, 0, 1), dVector3(1, 0, 1)}},
      {"no points", {}, {}},
  };
  for (const Case& c : cases) {
    dMatrix3x3 out = sentinel;
    EXPECT_FALSE(ProjGeom::fitAffine(c.from, c.to, out)) << c.what;
    EXPECT_EQ(out, sentinel) << c.what;
  }
  dVector3 row(5, 5, 5);
  EXPECT_FALSE(ProjGeom::fitAffineRow(line, triangle, 0, row));
  EXPECT_EQ(row, dVector3(5, 5, 5));

  dMatrix3x3 out;

  const auto mismatch =
      posekit::test::olderFailureOf([&] { ProjGeom::fitAffine(triangle, {}, out); });
  EXPECT_EQ(mismatch.message, "Precondition failure: source.size() == target.size()");
}

TEST(PlaneHomography, IsTheCameraMatrixTimesTheFittedRotation)
{
  const dMatrix3x3 K(800, 0, 320, 0, 780, 240, 0, 0, 1);
  const dMatrix3x3 I = ov::matrix::ops::identityMatrix<dMatrix3x3>();
  const ov::projgeom::CameraMatrix camera(K, I, dVector3(0, 0, 0));
  // The camera decomposes with negative focal lengths, so its pose turns by
  // 180 degrees about z; its K R is still the K given.
  const dMatrix3x3& Kc = camera.K();

  // Plane z = 1 in front of the camera: the plane frame turns by -90 degrees
  // about z (u = (0, -1, 0), v = (1, 0, 0)) and [c1 c2 t] of the composite
  // pose is itself a rotation, so the fit is exact and the result is K Rz(-90),
  // which is also the plane-induced homography.
  const dMatrix3x3 turn(0, 1, 0, -1, 0, 0, 0, 0, 1);
  const dMatrix3x3 near = ProjGeom::computePlaneHomography(ov::projgeom::dEuclidean3D(), camera,
                                                           dVector3(0, 0, 1), dVector3(0, 0, 1));
  expectNear(near, K * turn, 1e-12);
  // At depth 2 the translation enters only through the rotation fit: the
  // result stays K times a rotation and is not the plane-induced K [c1 c2 t].
  const dMatrix3x3 far = ProjGeom::computePlaneHomography(ov::projgeom::dEuclidean3D(), camera,
                                                          dVector3(0, 0, 1), dVector3(0, 0, 2));
  const dMatrix3x3 planeInduced = K * dMatrix3x3(0, 1, 0, -1, 0, 0, 0, 0, 2);
  EXPECT_GT(std::fabs(far(2, 2) - planeInduced(2, 2)), 0.1);
  dMatrix3x3 Kinverse;
  ov::matrix::ops::inverse3x3(Kc, Kinverse);
  expectNear((Kinverse * far) * ov::matrix::ops::transpose(Kinverse * far), I, 1e-12);

  // In general K^-1 H is a proper rotation.
  const ov::projgeom::dEuclidean3D pose(
      ov::projgeom::ops::toRotationQuaternion(dVector3(0.2, -0.3, 0.1), ov::geom::XYZ),
      dVector3(0.1, 0.05, 0.6));
  const dMatrix3x3 H =
      ProjGeom::computePlaneHomography(pose, camera, dVector3(0.2, 0.1, 1), dVector3(0, 0.02, 0.1));
  const dMatrix3x3 R = Kinverse * H;
  expectNear(R * ov::matrix::ops::transpose(R), I, 1e-12);

  // Between two views: the identity for one view twice, H2 H1^-1 otherwise.
  const dVector3 point(0, 0.02, 0.1), normal(0.2, 0.1, 1);
  expectNear(
      ProjGeom::computePlaneHomographyBetweenPoses(point, normal, camera, camera, pose, pose), I,
      1e-12);
  const ov::projgeom::dEuclidean3D moved(
      ov::projgeom::ops::toRotationQuaternion(dVector3(0.25, -0.2, 0.1), ov::geom::XYZ),
      dVector3(0.1, 0.0, 0.7));
  const dMatrix3x3 H2 = ProjGeom::computePlaneHomography(moved, camera, normal, point);
  dMatrix3x3 Hinverse;
  ov::matrix::ops::inverse3x3(H, Hinverse);
  expectNear(
      ProjGeom::computePlaneHomographyBetweenPoses(point, normal, camera, camera, pose, moved),
      H2 * Hinverse, 1e-12);

  EXPECT_EQ(failureOf([&] {
              ProjGeom::computePlaneHomography(pose, camera, dVector3(0, 0, 0), point);
            }).code,
            1052);
}

TEST(PlaneHomography, ComposesCameraThenObjectThenPlaneFrame)
{
  // A camera turned and moved in its world, an oblique plane of the object.
  const dMatrix3x3 K(810, 0.5, 330, 0, 790, 250, 0, 0, 1);
  const ov::projgeom::CameraMatrix camera(
      K, ov::projgeom::ops::toRotationQuaternion(dVector3(0.3, -0.2, 0.4), ov::geom::XYZ).rotationMatrix(),
      dVector3(0.05, -0.1, 0.3));
  const dVector3 normal = dVector3(0.3, -0.4, 1) / dVector3(0.3, -0.4, 1).length();
  const dVector3 point(0.02, -0.01, 0.05);

  // The plane frame: axes u/|u|, v/|v| of the plane through point with that
  // normal, and the normal itself.
  const geomLib::Plane3 plane(normal, point);
  const dVector3 u = plane.u() / plane.u().length();
  const dVector3 v = plane.v() / plane.v().length();
  const ov::projgeom::dEuclidean3D planeFrame(
      ov::projgeom::ops::toRotationQuaternion(
          dMatrix3x3(u[0], v[0], normal[0], u[1], v[1], normal[1], u[2], v[2], normal[2])),
      point);

  // Choose the camera-from-plane pose C with translation R_C e3, so that
  // [c1 c2 t] is R_C itself and the rotation fit is exact; the object pose
  // that gives it is camera^-1 C planeFrame^-1. The result is then K R_C,
  // whatever way the three poses would be put together otherwise.
  const ov::projgeom::dEuclidean3D::Quaternion qC =
      ov::projgeom::ops::toRotationQuaternion(dVector3(-0.35, 0.25, 0.6), ov::geom::XYZ);
  const dMatrix3x3 RC = qC.rotationMatrix();
  const ov::projgeom::dEuclidean3D C(qC, dVector3(RC(0, 2), RC(1, 2), RC(2, 2)));
  const ov::projgeom::dEuclidean3D objectPose =
      camera.worldToCamera().inverse().compose(C).compose(planeFrame.inverse());

  expectNear(ProjGeom::computePlaneHomography(objectPose, camera, normal, point), camera.K() * RC,
             1e-12);
}

} // namespace homography_utils_test
