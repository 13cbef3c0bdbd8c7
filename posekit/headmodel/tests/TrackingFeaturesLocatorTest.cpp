// The tracking features locator on a textured picture and its shifted copy: found shifts,
// peak covariances, windows outside the image, the level and affine checks, the motion
// search, and thread counts.

#include "HeadTrackerTestSupport.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/headmodel/TrackingFeaturesLocator.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cfloat>
#include <cmath>

namespace tracking_features_locator_test {

using namespace ov::image;
using HeadTrackerPack::TrackingFeatures;
using HeadTrackerPack::TrackingFeaturesLocator;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

// Focal length 300 and centre (160, 120) for an image of 320 × 240. The expected pixel positions
// below follow from these numbers.
const coords::ImageTransformChain kChain(coords::LensParameters(300, 300, 160, 120, 0, 0, 320, 240));

/// A smooth texture, moved by (dx, dy): pixel (x, y) shows the texture at (x - dx, y - dy).
Image<GRAY_8U> texture(double dx = 0.0, double dy = 0.0)
{
  Image<GRAY_8U> image(iVector2(320, 240));
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Subtracting the shift moves the picture by plus (dx, dy): what was at (100, 80) appears at
      // (103, 78) for a shift of (3, -2).
      const double u = x - dx, v = y - dy;
      // The two waves add up to at most 60 + 40 around 128, so the values stay within 28 and 228
      // and the cast cannot wrap around.
      image.rowPointer(y)[x] = static_cast<std::uint8_t>(
          128 + 60 * std::sin(u / 3.1) * std::cos(v / 4.3) + 40 * std::sin((u + v) / 5.7));
    }
  image.setImageTransformChain(kChain);
  return image;
}

/// Features whose vertices project (at the identity pose) onto their template positions.
std::shared_ptr<TrackingFeatures> featuresAt(const std::vector<dVector2>& positions, int level = 0)
{
  auto features = std::make_shared<TrackingFeatures>();
  features->pyramid_level = level;
  // Vertex numbers start at 10, so that a mix-up of vertex number and list index would show.
  std::uint32_t vertex = 10;
  for (const dVector2& p : positions) {
    // Scales the viewing ray through p to depth 0.5, which gives a point that projects back onto
    // p. For (210, 150) the ray is (50/300, 30/300, 1) and the point about (0.083, 0.05, 0.5).
    const dVector3 d = kChain.c_dir_p(p);
    features->features.push_back({vertex++, dVector3(d.x() * 0.5 / d.z(), d.y() * 0.5 / d.z(), 0.5), p});
  }
  return features;
}

// All of them lie at least 70 pixels from the image border, so a 36 × 36 window round them stays
// inside the image even with the small shifts of the tests.
const std::vector<dVector2> kPositions = {{100, 80}, {160, 120}, {210, 150}, {130, 170}, {190, 70}};
const iVector2 kTemplate(9, 9), kWindow(36, 36);

TEST(TrackingFeaturesLocatorTest, AKnownShiftIsFound)
{
  // Templates come from the unshifted picture and are searched in the shifted one, so the true
  // place of a feature is its position plus (3, -2).
  const Image<GRAY_8U> rendered = texture(), video = texture(3.0, -2.0);
  TrackingFeaturesLocator locator;
  std::vector<TrackingFeature> located;
  locator.computeFeatureLocations(rendered, video, 0, featuresAt(kPositions), kTemplate, kWindow,
                                  dEuclidean3D(), located);
  ASSERT_EQ(located.size(), kPositions.size());
  for (std::size_t k = 0; k < kPositions.size(); ++k) {
    const TrackingFeature& f = located[k];
    EXPECT_EQ(f.vertex, static_cast<std::int32_t>(10 + k));
    EXPECT_NEAR(f.projected.x(), kPositions[k].x(), 1e-3);
    EXPECT_NEAR(f.projected.y(), kPositions[k].y(), 1e-3);
    EXPECT_EQ(f.rendered.x(), static_cast<float>(kPositions[k].x()));
    // The found place is in lens coordinates, so the expected pixel has to go through the video
    // image's own chain before the two are compared.
    const dVector2 truth = video.l_from_p(kPositions[k] + dVector2(3.0, -2.0));
    // Within the sub-pixel fit's reach of the whole-pixel shift.
    EXPECT_NEAR(f.located.x(), truth.x(), 0.6) << k;
    EXPECT_NEAR(f.located.y(), truth.y(), 0.6) << k;
    EXPECT_GT(f.location_score, 0.95f);
    EXPECT_GT(f.location_covariance[0], 0.0);
    EXPECT_GT(f.location_covariance[2], 0.0);
    EXPECT_FALSE(f.inlier) << "left to the RANSAC estimator";
  }

  // The output starts with three stale records: an empty feature list must empty it, not leave it
  // as it was.
  std::vector<TrackingFeature> none(3, located[0]);
  locator.computeFeatureLocations(rendered, video, 0, featuresAt({}), kTemplate, kWindow,
                                  dEuclidean3D(), none);
  EXPECT_TRUE(none.empty());
}

TEST(TrackingFeaturesLocatorTest, PeakCovariancesAndSaddles)
{
  ov::matrix::dMatrix3x3 M;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      M(i, j) = i == j ? 1.0 : 0.0;
  // The arguments are A, H and G of the fitted peak, and the result is {-1/A, H/(2AG), -1/G}. With
  // the identity as M that is 1/2, 0.4/(2 · 2) = 0.1 and 1/1.
  const auto unit = TrackingFeaturesLocator::peakCovariance(M, -2.0, 0.4, -1.0);
  ASSERT_TRUE(unit);
  EXPECT_DOUBLE_EQ((*unit)[0], 0.5);
  EXPECT_DOUBLE_EQ((*unit)[1], 0.1);
  EXPECT_DOUBLE_EQ((*unit)[2], 1.0);
  // Pixels twice and three times the lens unit: A = -8, G = -9, H = 2.4.
  M(0, 0) = 2.0;
  M(1, 1) = 3.0;
  // A grows with the square of M(0, 0), G with the square of M(1, 1) and H with their product: -2
  // · 4 = -8, -1 · 9 = -9 and 0.4 · 6 = 2.4.
  const auto scaled = TrackingFeaturesLocator::peakCovariance(M, -2.0, 0.4, -1.0);
  ASSERT_TRUE(scaled);
  EXPECT_DOUBLE_EQ((*scaled)[0], 1.0 / 8.0);
  EXPECT_DOUBLE_EQ((*scaled)[1], 2.4 / (2.0 * 72.0));
  EXPECT_DOUBLE_EQ((*scaled)[2], 1.0 / 9.0);
  // Back to the identity, so that the coefficients below enter the test for a peak unscaled.
  M(0, 0) = M(1, 1) = 1.0;
  EXPECT_FALSE(TrackingFeaturesLocator::peakCovariance(M, -1.0, 3.0, -1.0)) << "a saddle";
  // The boundary case: 4AG - H² is 4 - 4 = 0, a ridge without a single top. It is refused like the
  // saddle above, where the difference is 4 - 9 = -5.
  EXPECT_FALSE(TrackingFeaturesLocator::peakCovariance(M, -1.0, 2.0, -1.0)) << "H² = 4AG";
}

TEST(TrackingFeaturesLocatorTest, AWindowOutsideTheImageMarksTheFeatureNotFound)
{
  const Image<GRAY_8U> rendered = texture(), video = texture(1.0, 1.0);
  auto features = featuresAt({{160, 120}});
  // This vertex projects far beside the camera image; its template is fine.
  features->features.push_back({99, dVector3(2.0, 2.0, 0.5), dVector2(150, 100)});
  TrackingFeaturesLocator locator;
  std::vector<TrackingFeature> located;
  locator.computeFeatureLocations(rendered, video, 0, features, kTemplate, kWindow, dEuclidean3D(),
                                  located);
  // A lost feature keeps its place in the output, so indices still match those of the input list.
  ASSERT_EQ(located.size(), 2u);
  const TrackingFeature& lost = located[1];
  EXPECT_EQ(lost.vertex, 99);
  EXPECT_EQ(lost.position.x(), 2.0f);
  EXPECT_EQ(lost.rendered, ov::vector::fVector2(150.0f, 100.0f));
  // x / z is 2.0 / 0.5 = 4, so the vertex lands at column 1360 of an image 320 wide. The
  // projection is recorded even though nothing can be searched there.
  EXPECT_NEAR(lost.projected.x(), 160 + 300 * 4.0, 1e-2);
  // The finding is in the state that clearLocation leaves, while vertex, position, projection and
  // template position are filled in as usual.
  EXPECT_EQ(lost.location_covariance[0], DBL_MAX);
  EXPECT_EQ(lost.location_score, 0.0f);
  EXPECT_EQ(lost.located, ov::vector::fVector2(0.0f, 0.0f));
  // One lost feature must not spoil the search for its neighbour.
  EXPECT_GT(located[0].location_score, 0.9f);
}

TEST(TrackingFeaturesLocatorTest, TheLevelAndAffineChecksChangeNothing)
{
  const Image<GRAY_8U> rendered = texture();
  Image<GRAY_8U> video = texture();
  TrackingFeaturesLocator locator;
  // A marker record: both refused calls below must leave the output vector exactly as they got it.
  std::vector<TrackingFeature> located(1, TrackingFeature(7, {1, 2}, {3, 4}, {5, 6, 7}));
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              // The call asks for level 1 while the features say level 2.
              locator.computeFeatureLocations(rendered, video, 1, featuresAt(kPositions, 2),
                                              kTemplate, kWindow, dEuclidean3D(), located);
            }).message,
            "Precondition failure: features->pyramid_level==pyramid_level");
  EXPECT_EQ(located.size(), 1u);

  // Level 2 of a pyramid: a pure scaling stage passes.
  video.appendTransform(coords::HomographyTransform(dVector2(0.25, 0.25), dVector2(0.0, 0.0)), true);
  EXPECT_NO_THROW(TrackingFeaturesLocator::affinePixelToLens(video.transformChain()));
  // A perspective stage does not.
  ov::matrix::dMatrix3x3 H;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      H(i, j) = i == j ? 1.0 : 0.0;
  // The third row becomes (1e-4, 0, 1), so the divisor depends on x, for example 1.01 at x = 100,
  // and no affine map can stand for the stage.
  H(2, 0) = 1e-4;
  video.appendTransform(coords::HomographyTransform(H), false);
  // Caught by hand so that code and message can be checked. The ADD_FAILURE behind the call
  // reports the case in which nothing is thrown.
  try {
    // Level 0 matches the features here, so it is the chain alone that can make this call fail.
    locator.computeFeatureLocations(rendered, video, 0, featuresAt(kPositions), kTemplate, kWindow,
                                    dEuclidean3D(), located);
    ADD_FAILURE() << "a perspective chain was taken";
  } catch (const ov::exception::TransformException& e) {
    EXPECT_EQ(e.code(), 1203);
    EXPECT_NE(e.message().toStdString().find("Only affine transforms are supported for now"),
              std::string::npos);
  }
  EXPECT_EQ(located.size(), 1u);
  EXPECT_EQ(located[0].vertex, 7);
}

TEST(TrackingFeaturesLocatorTest, TheMotionSearchFindsTheShiftOfTheFoundFeatures)
{
  const Image<GRAY_8U> previous = texture(), current = texture(2.0, 1.0);
  TrackingFeaturesLocator locator;
  std::vector<TrackingFeature> located;
  // The motion search works on features that were already located, so this call has to come first.
  // It finds them in the current image, at their position plus (2, 1).
  locator.computeFeatureLocations(previous, current, 0, featuresAt(kPositions), kTemplate, kWindow,
                                  dEuclidean3D(), located);
  // Locating leaves the inlier mark false, so the test sets it by hand. Feature 2 stays an outlier
  // to show that the motion search skips it.
  for (std::size_t k = 0; k < located.size(); ++k)
    located[k].inlier = k != 2;
  // The found position one pixel off, so that the search has something to find.
  for (TrackingFeature& f : located) {
    f.located += ov::vector::fVector2(1.0f, -1.0f);
  }
  // Copied after the offset was added, so the comparison of the found position below includes it.
  const TrackingFeature untouched = located[2];
  // Current image first, previous second; the motion is then the way from the previous to the
  // current picture, (2, 1) here.
  locator.computeFeaturesMotion(dEuclidean3D(), current, previous, iVector2(16, 16), kTemplate,
                                located);
  for (std::size_t k = 0; k < located.size(); ++k) {
    if (k == 2)
      continue;
    // Within the sub-pixel fit's reach of the whole-pixel shift.
    EXPECT_NEAR(located[k].motion.x(), 2.0, 0.6) << k;
    EXPECT_NEAR(located[k].motion.y(), 1.0, 0.6) << k;
    // The moved position is the projected position plus the motion, about column 102 for the first
    // feature. The offset added to the found position does not enter it.
    EXPECT_NEAR(located[k].moved.x() - located[k].motion.x(), kPositions[k].x(), 1e-3) << k;
    EXPECT_GT(located[k].motion_score, 0.95f);
    EXPECT_GT(located[k].motion_covariance[0], 0.0);
  }
  // The outlier must come back with its motion fields and its found position unchanged.
  const TrackingFeature& f = located[2];
  EXPECT_EQ(f.motion, untouched.motion);
  EXPECT_EQ(f.motion_score, untouched.motion_score);
  EXPECT_EQ(f.moved, untouched.moved);
  EXPECT_EQ(f.motion_covariance, untouched.motion_covariance);
  EXPECT_EQ(f.located, untouched.located);
}

TEST(TrackingFeaturesLocatorTest, ResultsDoNotDependOnTheThreadCount)
{
  const ov::thread::EveryLoopShared shared;
  const Image<GRAY_8U> rendered = texture(), video = texture(-2.5, 1.5);
  std::vector<dVector2> positions;
  // Multiplying by 37 and 23 scatters the points without random numbers. Columns stay within 40
  // and 279 and rows within 30 and 209, so half a window of 18 pixels fits on all sides.
  for (int k = 0; k < 40; ++k)
    positions.emplace_back(40 + (k * 37) % 240, 30 + (k * 23) % 180);
  std::vector<std::vector<TrackingFeature>> runs;
  // The run with one thread comes first and is the reference for the other.
  for (const int threads : {1, 3}) {
    HeadTrackerPack::omp_threads_feature_locations.setRequested(threads);
    // A new locator for each run, so that nothing kept from the run before can hide a difference.
    TrackingFeaturesLocator locator;
    std::vector<TrackingFeature> located;
    locator.computeFeatureLocations(rendered, video, 0, featuresAt(positions), kTemplate, kWindow,
                                    dEuclidean3D(), located);
    runs.push_back(located);
  }
  HeadTrackerPack::omp_threads_feature_locations.setRequested(1);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    // Compared exactly and not within a tolerance: the way the features are shared out among
    // threads must not change a single bit of the values.
    EXPECT_EQ(runs[1][k].located, runs[0][k].located) << k;
    EXPECT_EQ(runs[1][k].location_covariance, runs[0][k].location_covariance) << k;
    EXPECT_EQ(runs[1][k].location_score, runs[0][k].location_score) << k;
  }
}

// A team larger than the run time's default (one thread, as a process kept to one core has
// it) gets a workspace for each of its threads, for the locations and for the motion.
TEST(TrackingFeaturesLocatorTest, TeamsLargerThanTheRunTimesDefaultHaveTheirWorkspaces)
{
  const ov::thread::EveryLoopShared shared;
  const Image<GRAY_8U> previous = texture(), current = texture(2.0, 1.0);
  std::vector<dVector2> positions;
  for (int k = 0; k < 40; ++k)
    positions.emplace_back(40 + (k * 37) % 240, 30 + (k * 23) % 180);
  // Read before the default is set to 1 below; afterwards the original value could no longer be
  // restored.
  const int defaultThreads = omp_get_max_threads();
  const int locationThreads = HeadTrackerPack::omp_threads_feature_locations.requested();
  const int motionThreads = HeadTrackerPack::omp_threads_features_motion.requested();
  // From here on omp_get_max_threads() reports 1, while the second run asks for a team of 4.
  // Workspaces counted by that default would be three short.
  omp_set_num_threads(1);
  std::vector<std::vector<TrackingFeature>> runs;
  for (const int threads : {1, 4}) {
    HeadTrackerPack::omp_threads_feature_locations.setRequested(threads);
    HeadTrackerPack::omp_threads_features_motion.setRequested(threads);
    // Made while the default is 1, so a count taken in the constructor would be caught as well as
    // one taken in the calls.
    TrackingFeaturesLocator locator;
    std::vector<TrackingFeature> located;
    locator.computeFeatureLocations(previous, current, 0, featuresAt(positions), kTemplate, kWindow,
                                    dEuclidean3D(), located);
    for (TrackingFeature& f : located) {
      // All features become inliers, so the motion loop has 40 items to share among its threads
      // instead of skipping them.
      f.inlier = true;
      f.located += ov::vector::fVector2(1.0f, -1.0f);
    }
    locator.computeFeaturesMotion(dEuclidean3D(), current, previous, iVector2(16, 16), kTemplate, located);
    runs.push_back(located);
  }
  // The default and both requested counts outlive this test, so they are put back before the
  // results are compared.
  omp_set_num_threads(defaultThreads);
  HeadTrackerPack::omp_threads_feature_locations.setRequested(locationThreads);
  HeadTrackerPack::omp_threads_features_motion.setRequested(motionThreads);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    EXPECT_EQ(runs[1][k].located, runs[0][k].located) << k;
    // The motion builds on the locations, so both stages have to agree exactly between the team of
    // one and the team of four.
    EXPECT_EQ(runs[1][k].motion, runs[0][k].motion) << k;
    EXPECT_EQ(runs[1][k].motion_score, runs[0][k].motion_score) << k;
  }
}

} // namespace tracking_features_locator_test
