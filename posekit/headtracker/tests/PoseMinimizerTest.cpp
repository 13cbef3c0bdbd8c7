/*
 * Checks the pose minimizers from the shared solving interface up to whole runs on synthetic
 * features. The interface tests drive minimize and the settings calls with a tiny analytic problem
 * whose answer, (1, 2), is known by hand. The factory test maps a settings value to a minimizer
 * class, and the remaining tests feed features seen along a constant-velocity path. In the
 * multi-frame runs the pose and velocity written by one computePose call are the input of the
 * next, so frames have to be processed in order.
 */
#include "posekit/headtracker/CVFPMinimizer.h"
#include "posekit/headtracker/ConstDynamicsMinimizer.h"
#include "posekit/headtracker/CVFPFunction.h"
#include "posekit/headtracker/PoseMinimizerInterface.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/tests/FatalErrorTesting.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace HeadTrackerPack;
using namespace headtracker_testing;

namespace pose_minimizer_test {

// A residual function of two unknowns: (x0 - 1, x1 - 2, ...) or NaN.
class Quadratic final : public ov::optimization::proto::RobustLeastSquaresFunction<double>
{
public:
  // The number of unknowns is fixed at two while the number of residuals is free, so a count of 0
  // or 1 gives a system that cannot determine both. With nan set, f yields NaN for every x.
  Quadratic(std::uint32_t residuals, bool nan) : RobustLeastSquaresFunction<double>(2, residuals), _nan(nan) {}
  void f(const double* x, double* r) override
  {
    // Even residuals pull x[0] towards 1 and odd ones pull x[1] towards 2. Four residuals at (5,
    // 5) are 4, 3, 4, 3, and they all vanish at (1, 2).
    for (std::uint32_t i = 0; i < numberOfResiduals(); ++i)
      r[i] = _nan ? std::numeric_limits<double>::quiet_NaN() : x[i % 2] - (1.0 + i % 2);
  }

private:
  bool _nan;
};

// Fills in the overrides the interface demands with stubs, so that the tests exercise the minimize
// and settings code inherited from the base class.
class ScriptedMinimizer final : public PoseMinimizerInterface<double>
{
public:
  explicit ScriptedMinimizer(std::shared_ptr<ResidualFunction> function)
  {
    // The inherited code works on this pointer. Null is accepted here and rejected only once
    // minimize or setMinimizerSettings runs, which the fatal error test relies on.
    _residual_function = std::move(function);
  }
  void reset() override {}
  void updateSettings(RdHeadTrackerSettings&, double) override {}
  bool computePose(const Frame&, const std::vector<TrackingFeature>&, Pose&, std::vector<double>&) override
  {
    return false;
  }
};

TEST(PoseMinimizerInterfaceTest, MinimizeRunsOnlyOnASoundSystem)
{
  std::vector<double> x{5.0, 5.0};
  ScriptedMinimizer solvable(std::make_shared<Quadratic>(4, false));
  ASSERT_TRUE(solvable.minimize(x));
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_NEAR(x[1], 2.0, 1e-6);

  // Each case breaks one requirement: one residual for two unknowns, none at all, or enough
  // residuals without finite values.
  struct Case
  {
    const char* what;
    std::uint32_t residuals;
    bool nan;
  } cases[] = {{"fewer residuals than parameters", 1, false},
               {"no residuals", 0, false},
               {"NaN residuals", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedMinimizer minimizer(std::make_shared<Quadratic>(c.residuals, c.nan));
    std::vector<double> start{5.0, 6.0};
    EXPECT_FALSE(minimizer.minimize(start));
    // Exact comparison: a refused solve must leave the caller's parameters as they were, not
    // merely close to them.
    EXPECT_EQ(start, (std::vector<double>{5.0, 6.0}));
  }
}

TEST(PoseMinimizerInterfaceTest, FatalErrors)
{
  ScriptedMinimizer empty(nullptr);
  std::vector<double> x{0.0, 0.0};
  // The precondition text is matched, so renaming _residual_function changes what these two
  // expectations have to look for.
  expectFatal([&] { empty.minimize(x); }, "Precondition failure: _residual_function");
  expectFatal([&] { empty.setMinimizerSettings({}); }, "Precondition failure: _residual_function");
  ScriptedMinimizer minimizer(std::make_shared<Quadratic>(4, false));
  MinimizerSettings settings;
  // An unsupported type is accepted by setMinimizerSettings and becomes fatal only in minimize,
  // which is why the setter stands outside expectFatal. Types 1 and 7 fail with different
  // messages.
  settings.minimizerType = 1;
  minimizer.setMinimizerSettings(settings);
  expectFatal([&] { minimizer.minimize(x); }, "Trust regions not yet implemented");
  settings.minimizerType = 7;
  minimizer.setMinimizerSettings(settings);
  expectFatal([&] { minimizer.minimize(x); }, "Minimizer type not supported");
}

// Applying tracker settings overwrites the cost function type and threshold and passes both on to
// the residual function, while the tolerance and iteration limit set beforehand survive. The
// threshold is multiplied by the second argument: 4.0 * 2.5 = 10.0.
TEST(PoseMinimizerInterfaceTest, AppliesTheTrackerSettings)
{
  RdHeadTrackerSettings settings;
  settings.headPoseMinimizerCostFunctionThresholdMm().set(4.0f);
  settings.headPoseMinimizerCostFunction().set(1);
  auto function = std::make_shared<Quadratic>(4, false);
  ScriptedMinimizer minimizer(function);
  MinimizerSettings start;
  // Distinctive values, so that a reset to defaults would show up in the checks below.
  start.xtol = 0.5;
  start.maxIterations = 77;
  minimizer.setMinimizerSettings(start);
  minimizer.applyRdHeadTrackerSettings(settings, 2.5);
  EXPECT_EQ(minimizer.minimizerSettings().costFunctionType, 1);
  EXPECT_DOUBLE_EQ(minimizer.minimizerSettings().costFunctionThreshold, 10.0);
  EXPECT_EQ(minimizer.minimizerSettings().minimizerType, 0);
  EXPECT_EQ(minimizer.minimizerSettings().xtol, 0.5);
  EXPECT_EQ(minimizer.minimizerSettings().maxIterations, 77);
  EXPECT_EQ(function->costFunctionType(), 1);
  EXPECT_DOUBLE_EQ(function->costFunctionThreshold(), 10.0);
}

TEST(PoseMinimizerFactoryTest, BuildsTheNamedMinimizer)
{
  RdHeadTrackerSettings settings;
  // The names matter as well as the numbers: the dynamics cases below compare the model's name
  // with the selected enum name. The last entry has a name the factory does not know and must
  // yield null.
  settings.headPoseMinimizerType().setEnums({{"CVFP", 0},
                                             {"HEADPOSEMINIMIZER (old)", 1},
                                             {"CONST_ACCELERATION", 2},
                                             {"CONST_LAAV", 3},
                                             {"CONST_POSITION", 4},
                                             {"CONST_VELOCITY", 5},
                                             {"SOMETHING ELSE", 6}});
  // The iterations column is not read for the proxy and null cases, as both leave the loop body
  // before that check; their 0 is only a filler.
  struct Case
  {
    int value;
    const char* kind;
    int iterations;
  } cases[] = {{0, "cvfp", 250}, {1, "proxy", 0},    {2, "dynamics", 1000}, {3, "dynamics", 1000},
               {4, "dynamics", 1000}, {5, "dynamics", 1000}, {6, "none", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    settings.headPoseMinimizerType().set(c.value);
    const auto minimizer = createPoseMinimizer(settings, 2.0, false);
    const std::string kind = c.kind;
    if (kind == "none") {
      EXPECT_EQ(minimizer, nullptr);
      continue;
    }
    // Has to come after the null case has left the loop, since that one expects no object.
    ASSERT_NE(minimizer, nullptr);
    if (kind == "cvfp") {
      EXPECT_NE(dynamic_cast<CVFPMinimizer*>(minimizer.get()), nullptr);
    }
    if (kind == "dynamics") {
      auto* dynamics = dynamic_cast<ConstDynamicsMinimizer<double, 256>*>(minimizer.get());
      ASSERT_NE(dynamics, nullptr);
      EXPECT_EQ(dynamics->function().dynamics().modelName(),
                settings.headPoseMinimizerType().selectedName());
      EXPECT_EQ(dynamics->function().ringSize(), 3u);
    }
    if (kind == "proxy") {
      ASSERT_NE(dynamic_cast<HeadPoseMinimizerProxy*>(minimizer.get()), nullptr);
      // No settings until the first update: least squares, threshold 0.
      EXPECT_EQ(minimizer->minimizerSettings().costFunctionThreshold, 0.0);
      minimizer->updateSettings(settings, 2.0);
      EXPECT_EQ(minimizer->minimizerSettings().costFunctionType, 1);
      // The settings' default threshold of 3.5 times the factor 2.0, so 7.0. The other kinds have
      // it straight from the factory, whereas the proxy needs this updateSettings call first.
      EXPECT_DOUBLE_EQ(minimizer->minimizerSettings().costFunctionThreshold, 3.5 * 2.0);
      continue;
    }
    EXPECT_EQ(minimizer->minimizerSettings().maxIterations, c.iterations);
    EXPECT_EQ(minimizer->minimizerSettings().costFunctionType, 1);
    EXPECT_DOUBLE_EQ(minimizer->minimizerSettings().costFunctionThreshold, 3.5 * 2.0);
  }
}

// A head at constant velocity; the first frame starts from the pose 0.033 s
// before the first true one, as a tracker's prediction would be.
struct VelocityPath
{
  const Velocity velocity{0.3, -0.5, 0.2, 0.05, -0.02, 0.1};
  const Chain lens = pinholeChain();
  const std::vector<ov::vector::dVector3> points = modelPoints(50, 41);

  // Frames are 1/30 s apart, so frame 3 lies 0.1 s along the path. The number is signed because
  // features(0) asks for frame -1.
  Pose truth(int frame) const { return movedPose(startPose(), velocity, frame / 30.0); }
  std::vector<TrackingFeature> features(int frame) const
  {
    FeatureOptions options;
    // The previous pose gives the features their motion; it is the true one, so position and
    // motion describe the same velocity.
    options.previous = truth(frame - 1);
    return featuresAt(lens, points, truth(frame), options);
  }
  std::shared_ptr<ov::camera::VideoFrame> frame(int k) const { return chainFrame(lens, 2.0 + k / 30.0); }
};

// The first frame has no predecessor and uses 0.033 s with zero velocity. The second takes its
// measured 0.04 s as it is, and from then on a new interval enters with weight 0.01: 0.01 * 0.03 +
// 0.99 * 0.04 = 0.0399.
TEST(CVFPMinimizerTest, TimeStepsAndTheSmoothedInterval)
{
  VelocityPath path;
  RdHeadTrackerSettings settings;
  CVFPMinimizer minimizer(MinimizerSettings{}, false);
  // A reference into the minimizer's own function, read after each computePose to see the time
  // step that was used.
  const auto& function = static_cast<const CVFPFunction<double>&>(*minimizer.residualFunction());
  const double times[] = {2.0, 2.04, 2.07, 2.1, 2.12};
  std::vector<double> expected{0.033, 0.04, 0.01 * 0.03 + 0.99 * 0.04};
  Pose pose = movedPose(path.truth(0), path.velocity, -0.033);
  // Non-zero on purpose, so that the zeros expected after the first frame prove that it was
  // overwritten.
  std::vector<double> velocity(6, 9.0);
  for (int k = 0; k < 3; ++k) {
    minimizer.updateSettings(settings, 1.0);
    ASSERT_TRUE(minimizer.computePose(*chainFrame(path.lens, times[k]), path.features(k), pose, velocity));
    EXPECT_NEAR(function.dtCur(), expected[static_cast<std::size_t>(k)], 1e-9) << k;
    if (k == 0)
      EXPECT_EQ(velocity, std::vector<double>(6, 0.0));
    else
      EXPECT_NEAR(velocity[1], -0.5, 0.1);
  }
  // After a reset: 0.033 s again, and the smoothing goes on from its value.
  minimizer.reset();
  // Taken after the reset and before the next frame, because that frame must leave the smoothed
  // value alone. The one after it blends in 2.12 - 2.1 = 0.02 s.
  const double interval = minimizer.frameInterval();
  ASSERT_TRUE(minimizer.computePose(*chainFrame(path.lens, times[3]), path.features(3), pose, velocity));
  EXPECT_NEAR(function.dtCur(), 0.033, 1e-12);
  EXPECT_EQ(velocity, std::vector<double>(6, 0.0));
  EXPECT_EQ(minimizer.frameInterval(), interval);
  ASSERT_TRUE(minimizer.computePose(*chainFrame(path.lens, times[4]), path.features(4), pose, velocity));
  EXPECT_NEAR(function.dtCur(), 0.01 * 0.02 + 0.99 * interval, 1e-9);
}

TEST(CVFPMinimizerTest, PreviousFeaturesEnterWithThreeFrames)
{
  VelocityPath path;
  for (int frames : {2, 3}) {
    SCOPED_TRACE(frames);
    RdHeadTrackerSettings settings;
    settings.headPoseMinimizerNumFrames().set(frames);
    CVFPMinimizer minimizer(MinimizerSettings{}, false);
    Pose pose = path.truth(0);
    std::vector<double> velocity;
    // Two frames are needed, as the first has no earlier features to bring in.
    for (int k = 0; k < 2; ++k) {
      minimizer.updateSettings(settings, 1.0);
      ASSERT_TRUE(minimizer.computePose(*path.frame(k), path.features(k), pose, velocity));
    }
    // 50 current features with a motion, and with three frames the 50
    // previous ones with theirs.
    EXPECT_EQ(minimizer.residualFunction()->numberOfResiduals(), frames == 2 ? 200u : 300u);
    EXPECT_EQ(minimizer.previousFeatures().size(), frames == 2 ? 0u : 50u);
  }
}

TEST(CVFPMinimizerTest, TooFewResidualsFailWithoutMovingThePose)
{
  VelocityPath path;
  CVFPMinimizer minimizer(MinimizerSettings{}, false);
  auto features = path.features(0);
  // Two features without motion leave 2 * 2 = 4 residuals for the six velocity components. With
  // their motion they would give 8, which is why the scores are cleared as well.
  features.erase(features.begin() + 2, features.end());
  for (auto& f : features)
    f.motion_score = 0.0f;
  const Pose start = path.truth(0);
  Pose pose = start;
  std::vector<double> velocity;
  EXPECT_FALSE(minimizer.computePose(*path.frame(0), features, pose, velocity));
  EXPECT_EQ(pose, start);
}

// CVFP and the older minimiser behind the proxy recover the velocity and
// follow the path, with least squares and with Huber.
TEST(ConstantVelocityMinimizersTest, RecoverAKnownVelocity)
{
  VelocityPath path;
  struct Case
  {
    const char* what;
    bool proxy, forbidSSE;
    int cost;
  } cases[] = {{"CVFP vectorised, least squares", false, false, 0},
               {"CVFP scalar, Huber", false, true, 1},
               {"CVFP vectorised, Huber", false, false, 1},
               {"proxy vectorised, least squares", true, false, 0},
               {"proxy scalar, Huber", true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RdHeadTrackerSettings settings;
    settings.headPoseMinimizerCostFunction().set(c.cost);
    // Both kinds run through the common base class, so one loop holds them to the same bounds.
    std::unique_ptr<ConstantVelocityMinimizer> minimizer;
    if (c.proxy)
      minimizer = std::make_unique<HeadPoseMinimizerProxy>(c.forbidSSE);
    else
      minimizer = std::make_unique<CVFPMinimizer>(MinimizerSettings{}, c.forbidSSE);
    Pose pose = movedPose(path.truth(0), path.velocity, -0.033);
    std::vector<double> velocity;
    for (int k = 0; k < 5; ++k) {
      // Carries the cost function of the case into the minimizer, and must come before the first
      // computePose because the proxy has no settings until then.
      minimizer->updateSettings(settings, 0.9);
      ASSERT_TRUE(minimizer->computePose(*path.frame(k), path.features(k), pose, velocity)) << k;
      EXPECT_LT(translationError(pose, path.truth(k)), 2e-4) << k;
      EXPECT_LT(rotationError(pose, path.truth(k)), 2e-3) << k;
    }
    // Checked only after the last frame, when the estimate has several intervals behind it; the
    // pose is held to its bounds at every frame.
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(velocity[i], path.velocity[i], i < 3 ? 0.03 : 0.005) << i;
  }
}

} // namespace pose_minimizer_test
