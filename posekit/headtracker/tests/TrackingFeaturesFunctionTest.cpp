/*
 * Checks the residuals that tracked features give for a pair of poses, in a scalar and an SSE
 * implementation. Synthetic features are projected through a pinhole lens at a known pose, passed
 * to initialize(), and then evaluated by computeResiduals(). The typed tests put both
 * implementations through the same cases: the residual layout, features without weight and refused
 * calls. The last two tests cover the SSE record limit and the numerical agreement of the two on
 * noisy features.
 */
#include "posekit/headtracker/TrackingFeaturesFunction.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

using namespace HeadTrackerPack;
using namespace headtracker_testing;

namespace tracking_features_function_test {

using NoSSE = TrackingFeaturesFunctionNoSSE<double>;
using SSE = TrackingFeaturesFunctionSSE<double, 256>;

// About 7.40. The expected motion residuals are the measured motion times this and the square root
// of the balance: at balance 0.5 the factor is about 5.23, so a motion of 2 gives about 10.47.
const double unitWeight = std::sqrt(1.0 / 0.01825);

// Fixture shared by both implementations. Its base depends on the template parameter, which is why
// the test bodies reach its members through this->.
template <typename F> class TrackingFeaturesFunctionTest : public ::testing::Test
{
protected:
  // Gives computeResiduals() four spare slots filled with 1234 and checks that the first one past
  // the reported count is untouched. The spare slots also keep the buffer non-empty when there are
  // no residuals. The result is cut to the real count.
  std::vector<double> residuals(const Pose& a, const Pose& b)
  {
    std::vector<double> r(function.numberOfResiduals() + 4, 1234.0);
    const auto n = function.computeResiduals(a, b, r.data());
    EXPECT_EQ(n, function.numberOfResiduals());
    EXPECT_EQ(r[n], 1234.0) << "wrote past its residuals";
    r.resize(n);
    return r;
  }

  F function;
  const Chain lens = pinholeChain();
  const Pose pose = startPose();
};

using Variants = ::testing::Types<NoSSE, SSE>;
// Every TYPED_TEST below is compiled and run once for each of the two types.
TYPED_TEST_SUITE(TrackingFeaturesFunctionTest, Variants);

TYPED_TEST(TrackingFeaturesFunctionTest, FMustNotBeCalled)
{
  double x[6] = {}, r[2] = {};
  try {
    this->function.f(x, r);
    ADD_FAILURE() << "no failure";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "TrackingFeaturesFunction<T>::f() should never be called");
  }
}

TYPED_TEST(TrackingFeaturesFunctionTest, FrameWithoutLocatedFeaturesGivesNoResiduals)
{
  // The features carry valid positions; clearing the inlier flag alone must be enough to drop all
  // five.
  auto features = featuresAt(this->lens, modelPoints(5, 3), this->pose);
  for (auto& f : features)
    f.inlier = false;
  this->function.initialize(this->lens, features, 0.5);
  EXPECT_EQ(this->function.numberOfResiduals(), 0u);
  EXPECT_TRUE(this->residuals(this->pose, this->pose).empty());
}

// With pose A = pose B the predicted motion is zero: each motion pair is the
// whitened measured motion; at the true pose every location pair is zero.
// Balance 0 keeps the motion pairs, as zeros.
TYPED_TEST(TrackingFeaturesFunctionTest, EqualPosesMeasureTheMeasuredMotion)
{
  // Three located features give 3 x 2 = 6 location residuals, and the two with a motion score add
  // 2 x 2 = 4, hence 10. Feature 1 gets no motion pair.
  auto features = featuresAt(this->lens, modelPoints(3, 5), this->pose);
  features[0].motion = ov::vector::fVector2(2.0f, -1.0f);
  features[0].motion_score = 1.0f;
  features[2].motion = ov::vector::fVector2(0.5f, 3.0f);
  features[2].motion_score = 0.5f;
  for (double balance : {0.5, 0.0}) {
    SCOPED_TRACE(balance);
    this->function.initialize(this->lens, features, balance);
    ASSERT_EQ(this->function.numberOfResiduals(), 10u);
    const auto r = this->residuals(this->pose, this->pose);
    const double wm = unitWeight * std::sqrt(balance);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(r[static_cast<std::size_t>(i)], 0.0, 1e-3) << i; // float positions
    // Motion pairs come after all location pairs, in feature order: feature 0 fills slots 6 and 7,
    // feature 2 fills 8 and 9. The score of 0.5 does not scale feature 2's pair. Only magnitudes
    // are compared, so the sign convention is left open.
    const double expected[] = {2.0 * wm, -1.0 * wm, 0.5 * wm, 3.0 * wm};
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(std::abs(r[static_cast<std::size_t>(6 + i)]), std::abs(expected[i]), 1e-6) << i;
  }
}

TYPED_TEST(TrackingFeaturesFunctionTest, ClearedCovarianceGivesNoWeight)
{
  auto features = featuresAt(this->lens, modelPoints(2, 7), this->pose);
  // The inlier flag is set again after clearing, so that feature 0 still counts as located and its
  // cleared covariance reaches the weighting.
  features[0].clearLocation();
  features[0].inlier = true;
  features[0].motion_score = 1.0f;
  features[1].location_covariance = {0.0, 0.0, 0.0};
  this->function.initialize(this->lens, features, 0.5);
  // Two different poses make the predicted motion non-zero, so a motion pair that wrongly kept its
  // weight would show up as a non-zero residual.
  const Pose other = movedPose(this->pose, {0.3, 0.2, 0.1, 0.01, 0.01, 0.02}, 0.1);
  for (double v : this->residuals(other, this->pose))
    EXPECT_EQ(v, 0.0);
}

TYPED_TEST(TrackingFeaturesFunctionTest, UnsupportedCostFunctionType)
{
  this->function.initialize(this->lens, featuresAt(this->lens, modelPoints(2, 9), this->pose), 0.5);
  // The setter itself must accept the value, as it stands outside the EXPECT_THROW; the failure
  // comes when residuals are computed.
  this->function.setCostFunctionType(3);
  EXPECT_THROW(this->residuals(this->pose, this->pose), Debug::FatalProgramError);
}

// The limit applies to the number of records passed in, not to those used: only 3 of the 257 are
// inliers, yet the call is refused. With one record removed, 256 are accepted by the same object,
// so a refusal does not spoil it.
TEST(TrackingFeaturesFunctionSSETest, RefusesMoreThan256RecordsEvenWhenNotLocated)
{
  auto features = featuresAt(pinholeChain(), modelPoints(257, 11), startPose());
  for (std::size_t i = 3; i < features.size(); ++i)
    features[i].inlier = false;
  SSE function;
  try {
    function.initialize(pinholeChain(), features, 0.5);
    ADD_FAILURE() << "no failure";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Precondition failure: tracking_features.size()<=MAX_NUM_FEATURES");
  }
  features.pop_back();
  EXPECT_NO_THROW(function.initialize(pinholeChain(), features, 0.5));
}

TEST(TrackingFeaturesFunctionVariantsTest, Agree)
{
  // The fixed seed repeats the same noise in each run.
  std::mt19937 random(31);
  std::normal_distribution<double> offset(0.0, 2.0);
  const Chain lens = pinholeChain();
  const Pose before = startPose();
  const Pose pose = movedPose(before, {0.3, -0.2, 0.1, 0.02, 0.01, -0.03}, 0.033);
  FeatureOptions options;
  options.previous = before;
  options.location_covariance = {2.0, 0.4, 1.0};
  options.motion_covariance = {1.5, -0.2, 2.5};
  // An odd number of features leaves a remainder for code that handles them in pairs, so the
  // vectorised variant's last element is compared too.
  auto features = featuresAt(lens, modelPoints(101, 37), pose, options);
  for (auto& f : features) {
    f.located[0] += static_cast<float>(offset(random));
    f.motion[1] += static_cast<float>(offset(random));
    // The deviation is 2, so this is a one-sigma threshold: roughly one feature in six loses its
    // motion pair, mixing features with and without motion.
    if (offset(random) > 2.0)
      f.motion_score = 0.0f;
  }
  NoSSE scalar;
  SSE vectorised;
  scalar.initialize(lens, features, 0.3);
  vectorised.initialize(lens, features, 0.3);
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    // The casts give the list one element type, the common base, so both variants get identical
    // settings.
    for (auto* fn : {static_cast<TrackingFeaturesFunction<double>*>(&scalar),
                     static_cast<TrackingFeaturesFunction<double>*>(&vectorised)}) {
      fn->setCostFunctionType(type);
      fn->setCostFunctionThreshold(1.0);
    }
    const Pose a = movedPose(before, {0.1, 0.0, 0.0, 0.0, 0.01, 0.0}, 0.1);
    std::vector<double> r1(scalar.numberOfResiduals()), r2(r1.size());
    // Evaluating the arguments fills r1 and r2. If the counts differ, the test ends here, before
    // the element-wise comparison.
    ASSERT_EQ(scalar.computeResiduals(a, pose, r1.data()), vectorised.computeResiduals(a, pose, r2.data()));
    for (std::size_t i = 0; i < r1.size(); ++i)
      EXPECT_NEAR(r1[i], r2[i], 1e-9) << i;
  }
}

} // namespace tracking_features_function_test
