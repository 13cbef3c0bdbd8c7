/*
 * Checks the residuals that a scalar and a vectorised function give for a trial state of six
 * numbers, against values worked out by hand and against each other. Synthetic features made at a
 * known pose are given an offset, a motion or a covariance and handed to initialize with the
 * chain, the balance and the dampening. That call fixes the number of residuals, so it has to come
 * before f; cost type and threshold can be changed between evaluations. The typed tests run for
 * both variants, and the last two cover the feature limit and a distorted lens.
 */
#include "posekit/headtracker/CVFPFunction.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>

using namespace HeadTrackerPack;
using namespace headtracker_testing;

namespace cvfp_function_test {

using NoSSE = CVFPFunctionNoSSE<double>;
using SSE = CVFPFunctionSSE<double, 256>;

// The whitening weight of the unit covariance: sqrt(1 / 0.01825).
const double unitWeight = std::sqrt(1.0 / 0.01825);

template <typename F> class CVFPFunctionTest : public ::testing::Test
{
protected:
  // Evaluates f at x. The buffer takes its size from the last initialize, so call that first; x
  // needs six entries, one for each unknown.
  std::vector<double> residuals(const std::vector<double>& x)
  {
    std::vector<double> r(function.numberOfResiduals(), 0.0);
    function.f(x.data(), r.data());
    return r;
  }

  // Members are built in order of declaration, and chain is computed from lens and pose, so those
  // two must stay above it.
  F function;
  const Chain lens = pinholeChain();
  const Pose pose = startPose();
  const Chain chain = chainAt(lens, pose);
  const std::vector<double> zero = std::vector<double>(6, 0.0);
};

using Variants = ::testing::Types<NoSSE, SSE>;
TYPED_TEST_SUITE(CVFPFunctionTest, Variants);

// Works on a copy, so one base feature can serve several measurements. Positions are floats, so
// offsets are rounded and the tolerances below allow for it.
TrackingFeature shifted(TrackingFeature feature, double du, double dv)
{
  feature.located[0] += static_cast<float>(du);
  feature.located[1] += static_cast<float>(dv);
  return feature;
}

// The score has to be set with the motion, because it decides whether the motion counts as a
// measurement.
TrackingFeature withMotion(TrackingFeature feature, double du, double dv)
{
  feature.motion = ov::vector::fVector2(static_cast<float>(du), static_cast<float>(dv));
  feature.motion_score = 1.0f;
  return feature;
}

TYPED_TEST(CVFPFunctionTest, CountsOnlyLocatedFeaturesAndPreviousOnesWithMotion)
{
  const auto base = featuresAt(this->lens, modelPoints(1, 3), this->pose).front();
  TrackingFeature lost = withMotion(base, 1.0, 1.0);
  // The motion score stays at 1, so the zeros expected for this feature come from the cleared
  // inlier flag.
  lost.inlier = false;
  struct Case
  {
    const char* what;
    std::vector<TrackingFeature> previous, current;
    // Two for a located current feature, two more if it has a motion, and two for a located
    // previous feature with a motion. The last case adds 2 + 0 from the previous list and 2 + 4
    // from the current one.
    unsigned residuals;
  } cases[] = {
      {"current without motion", {}, {base}, 2},
      {"current with motion", {}, {withMotion(base, 1.0, 0.0)}, 4},
      {"current not located", {}, {lost}, 0},
      {"previous with motion", {withMotion(base, 1.0, 0.0)}, {}, 2},
      {"previous without motion", {base}, {}, 0},
      {"previous not located", {lost}, {}, 0},
      {"both", {withMotion(base, 1.0, 0.0), base}, {base, withMotion(base, 0.0, 1.0)}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    this->function.initialize(this->chain, c.previous, 0.03, c.current, 0.03, 0.5, 0.5);
    EXPECT_EQ(this->function.numberOfResiduals(), c.residuals);
    EXPECT_EQ(this->function.numberOfUnknowns(), 6u);
  }
}

// At zero velocity every point projects where it is at the last pose, so each
// pair is its whitened offset: previous pairs, current location pairs, then
// the current motion pairs.
TYPED_TEST(CVFPFunctionTest, OrdersAndWeighsTheTermsByBalanceAndDampening)
{
  const auto f = featuresAt(this->lens, modelPoints(2, 5), this->pose);
  const std::vector<TrackingFeature> previous{withMotion(f[0], 1.0, 2.0)};
  const std::vector<TrackingFeature> current{withMotion(shifted(f[0], 3.0, 4.0), 5.0, 6.0),
                                             shifted(f[1], 7.0, 8.0)};
  struct Case
  {
    double balance, dampening;
  } cases[] = {{0.5, 0.5}, {0.0, 0.5}, {0.5, 0.0}, {0.9, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.balance << " " << c.dampening);
    this->function.initialize(this->chain, previous, 0.03, current, 0.03, c.balance, c.dampening);
    // Balance and dampening divide up the squared cost, so their roots go on the residuals. With
    // 0.5 and 0.5, wl and wm are 7.402 * 0.7071 = 5.234 and wp is 5.234 * 0.7071 = 3.701.
    const double wl = unitWeight * std::sqrt(1.0 - c.balance);
    const double wm = unitWeight * std::sqrt(c.balance);
    const double wp = wm * std::sqrt(c.dampening);
    // A previous motion enters with the opposite sign: (1, 2) gives (-1, -2) times wp. A zero
    // balance or dampening turns terms into zeros but does not remove them, so the size stays 8 in
    // all four cases.
    const std::vector<double> expected{-1.0 * wp, -2.0 * wp, 3.0 * wl, 4.0 * wl,
                                       7.0 * wl,  8.0 * wl,  5.0 * wm, 6.0 * wm};
    const auto r = this->residuals(this->zero);
    ASSERT_EQ(r.size(), expected.size());
    for (std::size_t i = 0; i < r.size(); ++i)
      EXPECT_NEAR(r[i], expected[i], 1e-4) << i; // located positions are floats
  }
}

TYPED_TEST(CVFPFunctionTest, HuberZeroAtNoDifferenceHalfInsideTheThreshold)
{
  const auto f = featuresAt(this->lens, modelPoints(1, 7), this->pose).front();
  struct Case
  {
    // Squared robust residual over squared plain one, for offset length n and threshold t: 1/2 up
    // to t, then t (n - t/2) / n^2. For (3, 4), n is 5 and the ratio 2 * 4 / 25 = 0.32. The length
    // compared with t is the one before whitening; whitened, the length 1 would be 7.4 and already
    // outside 2.
    double du, dv, threshold, squaredRatio;
  } cases[] = {
      {0.0, 0.0, 2.0, 0.0},
      {0.6, 0.8, 2.0, 0.5},                      // length 1 inside 2
      {3.0, 4.0, 2.0, 2.0 * (5.0 - 1.0) / 25.0}, // t (n - t/2) against n^2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.du << " " << c.dv);
    const std::vector<TrackingFeature> current{shifted(f, c.du, c.dv)};
    this->function.initialize(this->chain, {}, 0.03, current, 0.03, 0.0, 0.5);
    this->function.setCostFunctionType(0);
    const auto plain = this->residuals(this->zero);
    this->function.setCostFunctionType(1);
    this->function.setCostFunctionThreshold(c.threshold);
    const auto robust = this->residuals(this->zero);
    const double plainNorm = plain[0] * plain[0] + plain[1] * plain[1];
    const double robustNorm = robust[0] * robust[0] + robust[1] * robust[1];
    // Without an offset plainNorm is close to zero and a ratio means nothing, so the residuals are
    // checked directly; a NaN would fail too.
    if (c.squaredRatio == 0.0) {
      EXPECT_NEAR(robust[0], 0.0, 1e-3);
      EXPECT_NEAR(robust[1], 0.0, 1e-3);
    } else {
      EXPECT_NEAR(robustNorm / plainNorm, c.squaredRatio, 1e-4);
    }
  }
}

TYPED_TEST(CVFPFunctionTest, WeightsAreTheFactorOfTheScaledInverseCovariance)
{
  const auto f = featuresAt(this->lens, modelPoints(1, 9), this->pose).front();
  // By hand: C = 0.01825 (4, 1, 2), det = C00 C11 - C01^2, I = inverse.
  const double a = 0.01825 * 4.0, b = 0.01825 * 1.0, c = 0.01825 * 2.0;
  // The covariance entries are C00, C01, C11. Leaving out the common scale, det is 4 * 2 - 1 * 1 =
  // 7, so i00 = 2 / (7 * 0.01825) = 15.66, i01 = -7.83 and i11 = 31.31.
  const double det = a * c - b * b;
  const double i00 = c / det, i01 = -b / det, i11 = a / det;
  const double w0 = std::sqrt(i00), w1 = i01 / w0, w2 = std::sqrt(i11 - w1 * w1);
  // Unit offsets along u and v read out the columns of W: (w0, 0) from the first feature, (w1, w2)
  // from the second.
  TrackingFeature one = shifted(f, 1.0, 0.0), other = shifted(f, 0.0, 1.0);
  one.location_covariance = other.location_covariance = {4.0, 1.0, 2.0};
  this->function.initialize(this->chain, {}, 0.03, {one, other}, 0.03, 0.0, 0.5);
  const auto r = this->residuals(this->zero);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_NEAR(r[0], w0, 1e-3);
  EXPECT_NEAR(r[1], 0.0, 1e-3);
  EXPECT_NEAR(r[2], w1, 1e-3);
  EXPECT_NEAR(r[3], w2, 1e-3);
}

// A flat, a zero or a cleared covariance would divide by a zero or infinite
// determinant: such a measurement gets no weight instead of a NaN residual.
TYPED_TEST(CVFPFunctionTest, DegenerateCovarianceGivesNoWeight)
{
  const auto f = featuresAt(this->lens, modelPoints(1, 11), this->pose).front();
  // In turn: a zero determinant, one that overflows to infinity, equal rows with 1 * 1 - 1 * 1 =
  // 0, and a NaN, which an ordinary comparison with zero does not catch.
  const std::array<double, 3> degenerate[] = {
      {0.0, 0.0, 0.0}, {DBL_MAX, 0.0, DBL_MAX}, {1.0, 1.0, 1.0}, {NAN, 0.0, 1.0}};
  for (const auto& covariance : degenerate) {
    SCOPED_TRACE(covariance[0]);
    TrackingFeature feature = withMotion(shifted(f, 2.0, 3.0), 1.0, 1.0);
    feature.location_covariance = covariance;
    feature.motion_covariance = covariance;
    this->function.initialize(this->chain, {feature}, 0.03, {feature}, 0.03, 0.5, 0.5);
    for (int type : {0, 1}) {
      this->function.setCostFunctionType(type);
      this->function.setCostFunctionThreshold(1.0);
      for (double v : this->residuals({0.1, -0.2, 0.05, 0.01, 0.02, -0.03}))
        EXPECT_EQ(v, 0.0);
    }
  }
}

TYPED_TEST(CVFPFunctionTest, FatalErrors)
{
  const auto features = featuresAt(this->lens, modelPoints(3, 13), this->pose);
  try {
    this->function.initialize(this->chain, {}, 0.03, features, 0.03, 0.5, -0.1);
    ADD_FAILURE() << "no failure";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Precondition failure: motion01_dampening>=0");
  }
  this->function.initialize(this->chain, {}, 0.03, features, 0.03, 0.5, 0.5);
  // The setter accepts an unknown type; the error comes at the next evaluation, so this call
  // stands outside the try block.
  this->function.setCostFunctionType(2);
  try {
    this->residuals(this->zero);
    ADD_FAILURE() << "no failure";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Cost function type not supported");
  }
}

TEST(CVFPFunctionSSETest, HoldsAtMost256FeaturesPerList)
{
  const Chain chain = chainAt(pinholeChain(), startPose());
  auto features = featuresAt(pinholeChain(), modelPoints(257, 17), startPose());
  SSE function;
  for (bool inPrevious : {false, true}) {
    SCOPED_TRACE(inPrevious);
    // Three features keep the other list within the limit. The 257 carry no motion and would add
    // no residuals as previous features, yet they are refused: the limit counts features, not
    // terms.
    const std::vector<TrackingFeature> few(features.begin(), features.begin() + 3);
    try {
      function.initialize(chain, inPrevious ? features : few, 0.03, inPrevious ? few : features,
                          0.03, 0.5, 0.5);
      ADD_FAILURE() << "no failure";
    } catch (const ov::exception::NotImplementedException& e) {
      EXPECT_EQ(e.code(), 999);
      EXPECT_EQ(e.message().toStdString(),
                "This feature is not yet implemented: Maximum number of feature reached");
    }
  }
  features.pop_back();
  // With a score each feature gives 2 residuals as a previous and 4 as a current one, hence the
  // factor 6 below.
  for (auto& f : features)
    f.motion_score = 1.0f;
  ASSERT_NO_THROW(function.initialize(chain, features, 0.03, features, 0.03, 0.5, 0.5));
  EXPECT_EQ(function.numberOfResiduals(), 256u * 6u);
}

// Random features at random velocities: the two variants give the same
// residuals on a pinhole chain; with k1 the vectorised one ignores the
// distortion and differs.
TEST(CVFPFunctionVariantsTest, AgreeWithoutDistortionOnly)
{
  std::mt19937 random(21);
  std::normal_distribution<double> offset(0.0, 2.0), rate(0.0, 0.3);
  for (double k1 : {0.0, -0.3}) {
    SCOPED_TRACE(k1);
    const Chain lens = pinholeChain(k1);
    const Pose before = startPose();
    const Pose pose = movedPose(before, {0.2, -0.1, 0.05, 0.01, 0.02, -0.01}, 0.033);
    FeatureOptions options;
    options.previous = before;
    options.location_covariance = {2.0, 0.3, 1.5};
    options.motion_covariance = {3.0, -0.5, 2.0};
    auto current = featuresAt(lens, modelPoints(60, 23), pose, options);
    auto previous = featuresAt(lens, modelPoints(60, 29), before, options);
    for (auto* list : {&current, &previous})
      for (auto& f : *list) {
        f.located[0] += static_cast<float>(offset(random));
        f.located[1] += static_cast<float>(offset(random));
        // With a deviation of 2, about 23 % of the features lose their motion here and 7 % their
        // location below, so both variants must skip the same terms and keep the rest in the same
        // order.
        if (offset(random) > 1.5)
          f.motion_score = 0.0f;
        if (offset(random) > 3.0)
          f.inlier = false;
      }
    NoSSE scalar;
    SSE vectorised;
    const Chain chain = chainAt(lens, pose);
    scalar.initialize(chain, previous, 0.031, current, 0.034, 0.4, 0.6);
    vectorised.initialize(chain, previous, 0.031, current, 0.034, 0.4, 0.6);
    ASSERT_EQ(scalar.numberOfResiduals(), vectorised.numberOfResiduals());
    // One maximum over both cost types and all trials: without distortion the worst residual must
    // agree, with k1 = -0.3 one clear difference is enough.
    double largest = 0.0;
    for (int type : {0, 1}) {
      for (auto* fn : {static_cast<CVFPFunction<double>*>(&scalar),
                       static_cast<CVFPFunction<double>*>(&vectorised)}) {
        fn->setCostFunctionType(type);
        fn->setCostFunctionThreshold(1.5);
      }
      for (int trial = 0; trial < 5; ++trial) {
        std::vector<double> x(6);
        for (double& v : x)
          v = rate(random);
        std::vector<double> a(scalar.numberOfResiduals()), b(a.size());
        scalar.f(x.data(), a.data());
        vectorised.f(x.data(), b.data());
        for (std::size_t i = 0; i < a.size(); ++i)
          largest = std::max(largest, std::abs(a[i] - b[i]));
      }
    }
    if (k1 == 0.0)
      EXPECT_LT(largest, 1e-9);
    else
      EXPECT_GT(largest, 1e-3);
  }
}

} // namespace cvfp_function_test
