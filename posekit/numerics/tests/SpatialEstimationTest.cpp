/*
 * Estimates rotations, rigid and similarity transforms, homographies and camera poses from point
 * pairs and compares them with the transform that made the pairs. A test draws or fixes a
 * transform, maps points through it, sometimes adds noise, and passes both sets to the estimator.
 * Point sets that do not determine the answer give a false return, while too few points or badly
 * scaled image points break a precondition. Rotations are compared by their matrices, because a
 * quaternion and its negative describe the same one.
 */
#include "posekit/numerics/SpatialEstimation.h"

#include "posekit/numerics/MatrixOps.h"

#include "LinalgTestSupport.h"
#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace spatial_estimation_test {

using namespace posekit::test;
using ov::matrix::dMatrix3x3;
using ov::matrix::dMatrix4x4;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using Points = std::vector<dVector3>;
using Quaternion = ov::projgeom::RotationQuaternion<double>;

constexpr double eps = std::numeric_limits<double>::epsilon();

// The normalising constructor keeps whatever sign the draws give. Multiplying by the identity
// leaves the rotation alone but applies the product's sign rule, so the result has w >= 0.
Quaternion randomRotation(Random& rnd)
{
  return Quaternion(rnd(), rnd(), rnd(), rnd(), ov::projgeom::normalizeComponents)
      .multiply(Quaternion());
}

// The range is a half width: coordinates are drawn from -range to range.
Points randomPoints(Random& rnd, unsigned n, double range = 2.0)
{
  Points p;
  for (unsigned i = 0; i < n; ++i)
    p.emplace_back(rnd(-range, range), rnd(-range, range), rnd(-range, range));
  return p;
}

// The largest difference of the two rotations' matrices (sign-free).
double rotationError(const Quaternion& a, const Quaternion& b)
{
  const dMatrix3x3 ra = a.rotationMatrix(), rb = b.rotationMatrix();
  double d = 0.0;
  for (unsigned i = 0; i < 9; ++i)
    d = std::max(d, std::fabs(ra.data()[i] - rb.data()[i]));
  return d;
}

dVector3 noisy(Random& rnd, const dVector3& p, double sigma)
{
  return dVector3(p.x() + rnd.normal(sigma), p.y() + rnd.normal(sigma), p.z() + rnd.normal(sigma));
}

TEST(HornRotation, RecoversRotationsAndFitsNoisyPoints)
{
  Random rnd(31);
  for (double noise : {0.0, 0.01}) {
    for (int trial = 0; trial < 10; ++trial) {
      SCOPED_TRACE(testing::Message() << "noise " << noise << " trial " << trial);
      const Quaternion q = randomRotation(rnd);
      const Points x = randomPoints(rnd, 12);
      Points y;
      // No translation is added, because this estimator solves for a rotation about the origin.
      for (const auto& p : x)
        y.push_back(noisy(rnd, q.rotate(p), noise));
      Quaternion e;
      ASSERT_TRUE(ov::projgeom::computeRotationQuaternion(x, y, e));
      EXPECT_GE(e.w(), 0.0);
      // The bounds follow the noise: at 0.01 a matrix entry may be off by 0.2 and the root mean
      // square distance by 0.03. Without noise, little more than rounding is allowed.
      EXPECT_LT(rotationError(e, q), noise == 0.0 ? 1e-13 : 20 * noise);
      double rms = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i)
        rms += (e.rotate(x[i]) - y[i]).squaredLength();
      EXPECT_LE(std::sqrt(rms / x.size()), noise == 0.0 ? 1e-13 : 3.0 * noise);
    }
  }
  Quaternion e;
  // Points that all sit at the origin give no direction, so no rotation can be found.
  EXPECT_FALSE(
      ov::projgeom::computeRotationQuaternion(Points(3, dVector3(0.0)), randomPoints(rnd, 3), e));
  EXPECT_EQ(
      failureOf([&] { ov::projgeom::computeRotationQuaternion(Points(2), Points(2), e); }).message,
      preconditionText("points0.size() >= 3"));
}

TEST(ThreePointRotation, ExactIncludingTheHalfTurnBranches)
{
  const Points tri = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};
  struct Case
  {
    const char* what;
    Quaternion q;
  };
  const double s = std::sqrt(0.5);
  // The triangle lies in the plane z = 0. A half turn about z keeps its normal and reverses its
  // edges, a half turn about x reverses the normal, and both have w = 0.
  const Case cases[] = {
      {"identity", Quaternion()},
      {"half turn about the normal", Quaternion(0, 0, 0, 1)},
      {"flipped over (normals antiparallel)", Quaternion(0, 1, 0, 0)},
      {"quarter turn about y", Quaternion(s, 0, s, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Points y;
    // A translation is added on purpose: the result must depend on the differences between points
    // only.
    for (const auto& p : tri)
      y.push_back(c.q.rotate(p) + dVector3(1, 2, 3));
    Quaternion e;
    ASSERT_TRUE(ov::projgeom::computeRotationQuaternion3Points(tri, y, e));
    EXPECT_LT(rotationError(e, c.q), 1e-15);
    EXPECT_GE(e.w(), 0.0);
  }
  Random rnd(2);
  for (int trial = 0; trial < 20; ++trial) {
    const Quaternion q = randomRotation(rnd);
    const Points x = randomPoints(rnd, 3);
    Points y;
    for (const auto& p : x)
      y.push_back(q.rotate(p));
    Quaternion e;
    ASSERT_TRUE(ov::projgeom::computeRotationQuaternion3Points(x, y, e));
    EXPECT_LT(rotationError(e, q), 1e-12);
  }
  Quaternion e;
  // Points on one line leave the turn about that line open, so the call must fail.
  EXPECT_FALSE(
      ov::projgeom::computeRotationQuaternion3Points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, tri, e));
}

TEST(RigidAndSimilarity3D, RecoverKnownTransforms)
{
  Random rnd(17);
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    const Quaternion q = randomRotation(rnd);
    const dVector3 t(rnd(-5, 5), rnd(-5, 5), rnd(-5, 5));
    const Points x = randomPoints(rnd, 3);
    Points y;
    for (const auto& p : x)
      y.push_back(q.rotate(p) + t);
    dEuclidean3D e;
    ASSERT_TRUE(ov::projgeom::computeEuclidean3D3Points(x, y, e));
    // The fit is judged by where the points land, which covers rotation and translation together.
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_LT((e.transformPoint(x[i]) - y[i]).length(), 1e-12);

    for (unsigned n : {3u, 4u, 15u}) {
      const Points u = randomPoints(rnd, n);
      Points v;
      // The order is scale, rotate, then translate, and the checks below read the three parts back
      // on that basis.
      for (const auto& p : u)
        v.push_back(2.0 * q.rotate(p) + t);
      ov::projgeom::Similarity3D s;
      ASSERT_TRUE(ov::projgeom::computeSimilarity3D(u, v, s)) << n;
      EXPECT_NEAR(s.scale(), 2.0, 1e-12);
      EXPECT_LT(rotationError(s.rotation(), q), 1e-12);
      for (unsigned k = 0; k < 3; ++k)
        EXPECT_NEAR(s.translation()[k], t[k], 1e-11);
    }
  }
}

TEST(Similarity3D, NoisyFitAndDegenerateSets)
{
  Random rnd(8);
  const Quaternion q = randomRotation(rnd);
  const Points x = randomPoints(rnd, 40);
  Points y;
  for (const auto& p : x)
    y.push_back(noisy(rnd, 0.7 * q.rotate(p) + dVector3(1, 0, -1), 0.01));
  ov::projgeom::Similarity3D s;
  ASSERT_TRUE(ov::projgeom::computeSimilarity3D(x, y, s));
  double rms = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    rms += (s.transformPoint(x[i]) - y[i]).squaredLength();
  // The limit is three times the noise of 0.01 per coordinate.
  EXPECT_LE(std::sqrt(rms / x.size()), 0.03);
  EXPECT_NEAR(s.scale(), 0.7, 0.01);

  // Four points on a plane through the origin fail the spanning test.
  const Points planar = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, -1, 0}};
  EXPECT_FALSE(ov::projgeom::computeSimilarity3D(planar, planar, s));
  EXPECT_FALSE(ov::projgeom::computeSimilarity3D({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
                                                 randomPoints(rnd, 3), s));
}

TEST(Similarity3D, MatrixInverseAndFloatForm)
{
  Random rnd(6);
  const Quaternion q = randomRotation(rnd);
  const ov::projgeom::Similarity3D s(2.5, q, dVector3(1, -2, 0.5));
  const ov::projgeom::Similarity3D si = s.inverse();
  const dMatrix4x4 M = s.matrix();
  EXPECT_EQ(M(3, 3), 1.0);
  EXPECT_EQ(M(3, 0), 0.0);
  for (const dVector3& p : randomPoints(rnd, 5)) {
    const dVector3 y = s.transformPoint(p);
    // Multiplying the rows of the matrix out by hand must agree with transformPoint, taking the
    // point's fourth coordinate as 1.
    for (unsigned r = 0; r < 3; ++r)
      EXPECT_NEAR(M(r, 0) * p.x() + M(r, 1) * p.y() + M(r, 2) * p.z() + M(r, 3), y[r], 1e-13);
    EXPECT_LT((si.transformPoint(y) - p).length(), 1e-13);
  }
  EXPECT_GE(si.rotation().w(), 0.0);

  // Rounding the components to float disturbs the unit length slightly, and the float constructor
  // has to accept that.
  const ov::projgeom::fRotationQuaternion qf(static_cast<float>(q.w()), static_cast<float>(q.x()),
                                             static_cast<float>(q.y()), static_cast<float>(q.z()));
  const ov::projgeom::fSimilarity3D sf(2.5f, qf, ov::vector::fVector3(1.0f, -2.0f, 0.5f));
  const ov::vector::fVector3 yf = sf.transformPoint(ov::vector::fVector3(0.5f, 0.25f, -1.0f));
  const dVector3 y = s.transformPoint(dVector3(0.5, 0.25, -1.0));
  for (unsigned r = 0; r < 3; ++r)
    EXPECT_NEAR(yf[r], y[r], 1e-5);
}

TEST(Homography3D, DirectLinearTransformRecoversKnownHomographies)
{
  Random rnd(12);
  dMatrix4x4 H;
  // Index i % 5 == 0 picks the diagonal, so H is the identity with changes of up to 0.2. For
  // coordinates within 1 the divisor h[3] stays at or above 0.8 - 3·0.2 = 0.2, never near zero.
  for (unsigned i = 0; i < 16; ++i)
    H.data()[i] = (i % 5 == 0 ? 1.0 : 0.0) + rnd(-0.2, 0.2);
  auto apply = [&](const dVector3& p) {
    double h[4];
    for (unsigned r = 0; r < 4; ++r)
      h[r] = H(r, 0) * p.x() + H(r, 1) * p.y() + H(r, 2) * p.z() + H(r, 3);
    return dVector3(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
  };
  // A 4x4 homography has 15 unknowns apart from its scale and a point pair gives three equations,
  // so five pairs are just enough and twelve are more than needed.
  for (unsigned n : {5u, 12u}) {
    SCOPED_TRACE(n);
    const Points x = randomPoints(rnd, n, 1.0);
    Points y;
    for (const auto& p : x)
      y.push_back(apply(p));
    for (bool normalised : {false, true}) {
      dMatrix4x4 E;
      ASSERT_TRUE(normalised ? ov::projgeom::computeHomography3D(x, y, E)
                             : ov::projgeom::computeHomography3DDLT(x, y, E));
      // A homography is known only up to a factor, so both matrices are brought to the same corner
      // entry before comparing. H(3, 3) is at least 0.8, so the division is well defined.
      const double scale = E(3, 3) / H(3, 3);
      for (unsigned i = 0; i < 16; ++i)
        EXPECT_NEAR(E.data()[i] / scale, H.data()[i], 1e-9);
    }
  }
  dMatrix4x4 E;
  EXPECT_EQ(failureOf([&] {
              ov::projgeom::computeHomography3DDLT(randomPoints(rnd, 4), randomPoints(rnd, 4), E);
            }).message,
            preconditionText("points0.size() >= 5"));
  Points plane;
  for (unsigned i = 0; i < 8; ++i)
    plane.emplace_back(rnd(), rnd(), 0.0);
  // With z = 0 throughout, the third column of the matrix has no effect on the points and cannot
  // be determined.
  EXPECT_FALSE(ov::projgeom::computeHomography3DDLT(plane, plane, E));
  EXPECT_FALSE(ov::projgeom::computeHomography3D(Points(6, dVector3(1.0)), plane, E));
}

TEST(ThreePointPose, HeadOnEquilateralTriangle)
{
  // The corners lie on a circle of radius 1 around the viewing axis. At depth 5 they project to
  // their x and y divided by 5.
  const double h = std::sqrt(3.0) / 2.0;
  const Points model = {{0, 1, 0}, {-h, -0.5, 0}, {h, -0.5, 0}};
  Points image;
  for (const auto& p : model)
    image.emplace_back(p.x() / 5.0, p.y() / 5.0, 1.0);
  std::vector<Points> candidates;
  ASSERT_TRUE(ov::projgeom::reconstructThreePoints(model, image, candidates));
  ASSERT_LE(candidates.size(), 4u);
  // One image of three points can fit several poses, so the test asks for the true one among the
  // candidates, not for a single answer.
  bool truthFound = false;
  for (const auto& c : candidates) {
    for (unsigned i = 0; i < 3; ++i) {
      // A candidate holds the three points as seen from the camera: in front of it and at the same
      // distances from one another as in the model.
      EXPECT_GT(c[i].z(), 0.0);
      for (unsigned j = i + 1; j < 3; ++j)
        EXPECT_NEAR((c[i] - c[j]).length(), (model[i] - model[j]).length(), 1e-9);
    }
    truthFound |= std::fabs(c[0].z() - 5.0) < 1e-9 && std::fabs(c[1].z() - 5.0) < 1e-9;
  }
  EXPECT_TRUE(truthFound);

  Points bad = image;
  // Image points must be scaled to a third coordinate of 1; a value of 2 is refused, not divided
  // out.
  bad[1] = dVector3(0.1, 0.1, 2.0);
  EXPECT_EQ(
      failureOf([&] { ov::projgeom::reconstructThreePoints(model, bad, candidates); }).message,
      preconditionText("image_points[i].z() == 1"));
}

TEST(ThreePointPose, RandomPosesAreAmongTheCandidatePoses)
{
  Random rnd(44);
  int recovered = 0;
  const int trials = 30;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    const Points model = randomPoints(rnd, 3, 0.1);
    // Model points are at most about 0.17 from their origin and the pose puts that origin at depth
    // 1, so the depths stay positive and the divisions below are well defined.
    const dEuclidean3D pose(randomRotation(rnd), dVector3(rnd(-0.2, 0.2), rnd(-0.2, 0.2), 1.0));
    Points image;
    for (const auto& p : model) {
      const dVector3 c = pose.transformPoint(p);
      image.emplace_back(c.x() / c.z(), c.y() / c.z(), 1.0);
    }
    std::vector<dEuclidean3D> poses;
    // A failed call is not an error here; it just leaves this trial out of the recovered count.
    if (!ov::projgeom::computeEuclidean3DFromThreePoints(model, image, poses))
      continue;
    ASSERT_LE(poses.size(), 4u);
    double best = 1e9;
    for (const auto& e : poses) {
      double err = 0.0;
      for (std::size_t i = 0; i < 3; ++i) {
        const dVector3 c = e.transformPoint(model[i]);
        // Each candidate puts every model point on its image ray.
        EXPECT_NEAR(c.x() / c.z(), image[i].x(), 1e-6);
        EXPECT_NEAR(c.y() / c.z(), image[i].y(), 1e-6);
        // A candidate is rated by its worst point, and the best candidate decides whether the true
        // pose was found.
        err = std::max(err, (c - pose.transformPoint(model[i])).length());
      }
      best = std::min(best, err);
    }
    recovered += best < 1e-6;
  }
  // The admissible-root rule keeps one cubic root, so a few configurations
  // lose the true pose; most keep it.
  EXPECT_GE(recovered, trials * 2 / 3);
}

TEST(MatrixToQuaternion, IdentityToleranceAndGeneralRotations)
{
  dMatrix3x3 I(1, 0, 0, 0, 1, 0, 0, 0, 1);
  dMatrix3x3 M = I;
  // An entry off by two eps still counts as the identity and gives exactly the identity
  // quaternion. At three eps the general conversion may leave rounding, so that result is compared
  // with a tolerance.
  M(0, 1) = 2 * eps;
  EXPECT_EQ(ov::projgeom::ops::toRotationQuaternion(M), Quaternion());
  M(0, 1) = 3 * eps;
  const Quaternion q3 = ov::projgeom::ops::toRotationQuaternion(M);
  EXPECT_LT(rotationError(q3, Quaternion()), 1e-14);

  Random rnd(99);
  for (int trial = 0; trial < 50; ++trial) {
    const Quaternion q = randomRotation(rnd);
    const Quaternion e = ov::projgeom::ops::toRotationQuaternion(q.rotationMatrix());
    EXPECT_GE(e.w(), 0.0);
    EXPECT_LT(rotationError(e, q), 1e-14);
    const dEuclidean3D fromMatrix(q.rotationMatrix(), dVector3(1, 2, 3));
    EXPECT_LT(rotationError(fromMatrix.rotation(), q), 1e-14);
    EXPECT_EQ(fromMatrix.translation(), dVector3(1, 2, 3));
  }
  // A half turn about z has trace -1, which makes w zero, so the conversion has to find the axis
  // without dividing by w.
  const dMatrix3x3 half(-1, 0, 0, 0, -1, 0, 0, 0, 1);
  EXPECT_LT(rotationError(ov::projgeom::ops::toRotationQuaternion(half), Quaternion(0, 0, 0, 1)),
            1e-15);
  EXPECT_EQ(failureOf([] { ov::projgeom::ops::toRotationQuaternion(dMatrix3x3()); }).message,
            checkconditionText("ok"));
}

} // namespace spatial_estimation_test
