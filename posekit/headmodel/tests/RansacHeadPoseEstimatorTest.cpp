// The RANSAC head pose estimators on synthetic correspondences: too few, the score
// threshold, exact triples, outliers, the sample counts, thread counts and inlier marking.

#include "HeadTrackerTestSupport.h"

#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/RansacHeadPoseEstimatorV2.h"
#include "posekit/headmodel/RansacHeadPoseEstimatorV3.h"
#include "posekit/headmodel/detail/RansacCorrespondences.h"
#include "posekit/numerics/CameraMatrix.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ransac_head_pose_estimator_test {

using HeadTrackerPack::RansacHeadPoseEstimatorV2;
using HeadTrackerPack::RansacHeadPoseEstimatorV3;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using ov::vector::fVector2;
using ov::vector::fVector3;

// A pinhole camera with focal length 300 and principal point (160, 120). Its rotation is the
// identity and its translation zero, so the world frame is the camera's own.
ov::projgeom::CameraMatrix camera()
{
  ov::matrix::dMatrix3x3 K, R;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      // Every element is written, so neither matrix depends on what its default constructor leaves
      // in it.
      K(i, j) = 0.0;
      R(i, j) = i == j ? 1.0 : 0.0;
    }
  K(0, 0) = 300.0;
  K(1, 1) = 300.0;
  K(0, 2) = 160.0;
  K(1, 2) = 120.0;
  K(2, 2) = 1.0;
  ov::projgeom::CameraMatrix c(K, R, dVector3(0.0, 0.0, 0.0));
  c.invertK();
  return c;
}

// The four components have a squared length of 0.9954, so they must be normalized to form a
// rotation. The translation puts the head in front of the camera at depth 0.55.
const dEuclidean3D kTruth(ov::projgeom::RotationQuaternion<double>(0.98, 0.1, -0.15, 0.05,
                                                                   ov::projgeom::normalizeComponents),
                          dVector3(0.02, -0.01, 0.55));

/// The pixel of a model point at the true pose through the camera matrix.
fVector2 pixelOf(const ov::projgeom::CameraMatrix& c, const dVector3& X)
{
  const dVector3 w = kTruth.transformPoint(X);
  const auto& P = c.P();
  // Homogeneous image coordinates: the 3 x 4 matrix times the point with a fourth coordinate of 1.
  // Dividing by the third component cancels any common scale of the matrix.
  double p[3];
  for (unsigned i = 0; i < 3; ++i)
    p[i] = P(i, 0) * w.x() + P(i, 1) * w.y() + P(i, 2) * w.z() + P(i, 3);
  return fVector2(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
}

/// n features on a head-sized box, located exactly; every one of `outliers` indices is
/// moved by 40 pixels or more.
std::vector<TrackingFeature> features(int n, const std::vector<int>& outliers = {})
{
  const auto c = camera();
  std::vector<TrackingFeature> list;
  for (int k = 0; k < n; ++k) {
    // Sines and cosines of unrelated frequencies spread the points without a random generator, so
    // each call gives the same list and the points do not lie in one plane.
    const fVector3 X(0.08f * std::sin(1.3f * k), 0.1f * std::cos(0.7f * k + 0.4f),
                     0.04f * std::sin(2.1f * k + 1.0f));
    TrackingFeature f(k, fVector2(0, 0), fVector2(0, 0), X);
    f.located = pixelOf(c, dVector3(X.x(), X.y(), X.z()));
    // Above the score thresholds of 0.3 and 0.5 that the tests pass in, so a feature is used
    // unless a test lowers its score.
    f.location_score = 0.9f;
    list.push_back(f);
  }
  // The shift depends on the index: feature 0 moves by (40, -45) and feature 20 by (100, -5).
  // Outliers with one common shift could agree with each other on a wrong pose.
  for (const int k : outliers)
    list[std::size_t(k)].located += fVector2(40.0f + 3.0f * k, -45.0f + 2.0f * k);
  return list;
}

/// Whether two poses move head points alike.
void expectPose(const dEuclidean3D& got, const dEuclidean3D& expected, double tolerance)
{
  // The origin and one point on each axis fix a rigid motion completely. Comparing moved points
  // instead of quaternions also avoids the sign ambiguity, since q and -q are the same rotation. A
  // tolerance of 0 demands equal coordinates.
  for (const dVector3& X : {dVector3(0, 0, 0), dVector3(0.1, 0, 0), dVector3(0, 0.1, 0),
                            dVector3(0, 0, 0.1)})
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(got.transformPoint(X)[k], expected.transformPoint(X)[k], tolerance);
}

// Gives each test the same random sequence and restores the thread count afterwards. Both live in
// objects shared by the whole process, so without this the outcome would depend on which tests ran
// before.
class RansacHeadPoseEstimatorTest : public ::testing::Test
{
protected:
  void SetUp() override { HeadTrackerPack::BoostRNG::instance().seed(12345); }
  void TearDown() override { HeadTrackerPack::omp_threads_ransac_minimise.setRequested(1); }
  ov::projgeom::CameraMatrix cam = camera();
  /// The pose V3 gives: in the camera frame of the decomposed matrix.
  dEuclidean3D v3Truth() const { return cam.worldToCamera().compose(kTruth); }
};

// A pose needs three correspondences. With two, estimate() reports failure by its return value,
// whereas minimise(), called directly on the correspondences, raises a fatal error.
TEST_F(RansacHeadPoseEstimatorTest, TwoCorrespondencesAreTooFew)
{
  auto list = features(2);
  RansacHeadPoseEstimatorV3 v3;
  EXPECT_FALSE(v3.estimate(cam, list));
  EXPECT_TRUE(v3.usedCorrespondences().empty());
  RansacHeadPoseEstimatorV2 v2(0.3f, 10.0f);
  EXPECT_FALSE(v2.estimate(cam, list));
  const HeadTrackerPack::detail::RansacCorrespondences c(cam, list, 0.3);
  dEuclidean3D pose;
  std::vector<std::uint32_t> sample;
  const auto f = headtracking_test::fatalOf([&] { (void)v2.minimise(c, 1e-4f, pose, sample); });
  EXPECT_EQ(f.title, "RansacHeadPoseEstimatorV2");
  EXPECT_EQ(f.message, "Ransac::minimise() - not enough data points");
}

TEST_F(RansacHeadPoseEstimatorTest, AScoreEqualToTheThresholdIsNotUsed)
{
  auto list = features(8);
  // Both 0.5 and 0.25 are exact as float and as double, so feature 3 really equals the threshold
  // and the test shows that the comparison is strict.
  list[3].location_score = 0.5f;
  list[5].location_score = 0.25f;
  RansacHeadPoseEstimatorV3::Settings settings;
  settings.correlationThreshold = 0.5;
  RansacHeadPoseEstimatorV3 v3(settings);
  ASSERT_TRUE(v3.estimate(cam, list));
  EXPECT_EQ(v3.usedCorrespondences(), (std::vector<std::uint32_t>{0, 1, 2, 4, 6, 7}));
  // There is one residual for each used correspondence, not for each feature in the list.
  EXPECT_EQ(v3.squaredResiduals().size(), 6u);
}

TEST_F(RansacHeadPoseEstimatorTest, ThreeCorrespondencesAreAllInliersWithoutResidual)
{
  auto list = features(3);
  RansacHeadPoseEstimatorV3 v3;
  ASSERT_TRUE(v3.estimate(cam, list));
  for (const float r2 : v3.squaredResiduals())
    EXPECT_LT(r2, 1e-10f);
  // The order within a sample depends on the random draw, so a sorted copy is compared.
  std::vector<std::uint32_t> sample = v3.bestSample();
  std::sort(sample.begin(), sample.end());
  EXPECT_EQ(sample, (std::vector<std::uint32_t>{0, 1, 2}));
  // The best of the triple's poses, which need not be the generating one: all fit exactly.
  v3.markInliers(list, 0.0);
  for (const auto& f : list)
    EXPECT_TRUE(f.inlier);
}

TEST_F(RansacHeadPoseEstimatorTest, ThirtyPercentOutliersAreIgnored)
{
  // Multiples of three are the outliers, which is why the inlier checks below test k % 3.
  std::vector<int> outliers;
  for (int k = 0; k < 40; k += 3)
    outliers.push_back(k); // 14 of 40
  auto list = features(40, outliers);
  RansacHeadPoseEstimatorV3 v3;
  ASSERT_TRUE(v3.estimate(cam, list));
  expectPose(v3.pose(), v3Truth(), 1e-5);
  v3.markInliers(list, 0.0);
  for (int k = 0; k < 40; ++k)
    EXPECT_EQ(list[std::size_t(k)].inlier, k % 3 != 0) << k;

  RansacHeadPoseEstimatorV2 v2(0.3f, 10.0f);
  // markInliers() writes into the features, so the second estimator gets a fresh list.
  auto again = features(40, outliers);
  ASSERT_TRUE(v2.estimate(cam, again));
  // V2's pose carries the camera's world-to-camera transform once more than V3's, so the two
  // results cannot be compared directly.
  expectPose(v2.pose(), cam.worldToCamera().compose(v3Truth()), 1e-5);
  v2.markInliers(again, 0.0f);
  for (int k = 0; k < 40; ++k)
    EXPECT_EQ(again[std::size_t(k)].inlier, k % 3 != 0) << k;
}

TEST_F(RansacHeadPoseEstimatorTest, SampleCountsWithAndWithoutAdaptiveStopping)
{
  auto list = features(30, {1, 7, 20});
  RansacHeadPoseEstimatorV3::Settings settings;
  // Without adaptive stopping all 50 samples are evaluated, however good an early one is. The
  // limit stays at 50 for the adaptive run below, which ends after its first sample because no
  // later one could have more inliers.
  settings.maxSamples = 50;
  RansacHeadPoseEstimatorV3 fixed(settings);
  ASSERT_TRUE(fixed.estimate(cam, list));
  EXPECT_EQ(fixed.evaluatedSamples(), 50);

  auto clean = features(30);
  settings.adaptive = true;
  RansacHeadPoseEstimatorV3 adaptive(settings);
  ASSERT_TRUE(adaptive.estimate(cam, clean));
  EXPECT_EQ(adaptive.evaluatedSamples(), 1) << "every correspondence an inlier";
}

TEST_F(RansacHeadPoseEstimatorTest, TheThreadCountDoesNotChangeTheResult)
{
  const ov::thread::EveryLoopShared shared;
  std::vector<int> outliers = {0, 4, 9, 13, 17, 22, 28};
  RansacHeadPoseEstimatorV3::Settings settings;
  settings.adaptive = true;
  std::vector<std::vector<std::uint32_t>> samples;
  std::vector<dEuclidean3D> poses;
  for (const int threads : {1, 2, 3}) {
    HeadTrackerPack::omp_threads_ransac_minimise.setRequested(threads);
    // Seeding again for each thread count makes the runs start from the same random state. Without
    // it they would draw different samples and could not be compared.
    HeadTrackerPack::BoostRNG::instance().seed(777);
    auto list = features(30, outliers);
    RansacHeadPoseEstimatorV3 v3(settings);
    ASSERT_TRUE(v3.estimate(cam, list));
    samples.push_back(v3.bestSample());
    poses.push_back(v3.pose());
  }
  for (std::size_t i = 1; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i], samples[0]) << i + 1 << " threads";
    // The poses must agree exactly and not just closely, so the choice of the best sample may not
    // depend on which thread finishes first.
    expectPose(poses[i], poses[0], 0.0);
  }
}

TEST_F(RansacHeadPoseEstimatorTest, MarkInliersInflatesCovariancesByTheResidual)
{
  // Twelve exact correspondences, one off by twice the threshold and one by a tenth of it.
  auto list = features(14);
  // This value is not passed to the estimator, so it has to match the inlier threshold in V3's
  // default settings.
  const float threshold = 10.0f;
  list[12].located += fVector2(2.0f * threshold, 0.0f);
  list[13].located += fVector2(0.1f * threshold, 0.0f);
  RansacHeadPoseEstimatorV3 v3;
  ASSERT_TRUE(v3.estimate(cam, list));
  v3.markInliers(list, 2.0);
  EXPECT_FALSE(list[12].inlier);
  EXPECT_TRUE(list[13].inlier);
  // Feature 12 is 20 pixels off, twice the threshold, and its variances grow from 1 to 4. The
  // off-diagonal element stays 0. Feature 13 is 1 pixel off, within the threshold, and keeps its
  // covariance exactly.
  EXPECT_NEAR(list[12].location_covariance[0], 4.0, 1e-3);
  EXPECT_NEAR(list[12].location_covariance[2], 4.0, 1e-3);
  EXPECT_EQ(list[12].location_covariance[1], 0.0);
  EXPECT_EQ(list[13].location_covariance[0], 1.0) << "factor 1";
  EXPECT_EQ(list[0].location_covariance[0], 1.0);

  // A new list is needed, as the covariances in the first one have already been changed.
  auto unscaled = features(14);
  unscaled[12].located += fVector2(2.0f * threshold, 0.0f);
  ASSERT_TRUE(v3.estimate(cam, unscaled));
  v3.markInliers(unscaled, 0.0);
  EXPECT_EQ(unscaled[12].location_covariance[0], 1.0) << "scale 0 keeps the covariances";
}

} // namespace ransac_head_pose_estimator_test
