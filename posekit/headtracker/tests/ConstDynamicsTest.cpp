/*
 * Checks the models that turn a flat state vector into one pose for each time, the function that
 * collects frames in a window and compares them in pairs, and the minimiser that fits the state to
 * them. The first frame enters its time twice, so a pair exists at once, and the number of
 * unknowns grows with the window up to the model's full dimension. Frames are added in time order;
 * a repeated time shares a pose, and a failed estimate or a new window length empties the window.
 */
#include "posekit/headtracker/ConstDynamics.h"
#include "posekit/headtracker/ConstDynamicsMinimizer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/tests/FatalErrorTesting.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/Kinematics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace HeadTrackerPack;
using namespace headtracker_testing;

namespace const_dynamics_test {

using Function = ConstDynamicsFunction<double, 256>;
using Minimizer = ConstDynamicsMinimizer<double, 256>;
using ov::timer::PreciseTimeValue;

// The settings list the models after two fixed entries, in the order of the table:
// CONST_ACCELERATION at 2, up to CONST_VELOCITY at 5. Adding or reordering a model moves these
// positions, so a type stored as a number would then select another model.
TEST(ConstDynamicsTest, ModelTableInTheOrderOfTheMinimizerTypes)
{
  std::vector<std::pair<std::string, unsigned>> table(kinematicModels().begin(), kinematicModels().end());
  const std::vector<std::pair<std::string, unsigned>> expected{
      {"CONST_ACCELERATION", 18}, {"CONST_LAAV", 15}, {"CONST_POSITION", 6}, {"CONST_VELOCITY", 12}};
  EXPECT_EQ(table, expected);
  RdHeadTrackerSettings settings;
  const auto& entries = settings.headPoseMinimizerType().entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(settings.headPoseMinimizerType().entryName(0), "CVFP");
  EXPECT_EQ(settings.headPoseMinimizerType().entryName(1), "HEADPOSEMINIMIZER (old)");
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(settings.headPoseMinimizerType().entryName(i + 2), expected[i].first);
}

TEST(ConstDynamicsTest, GeneratesThePosesOfEachModel)
{
  // Uneven steps of 0.04 and 0.06 s would show up a model that counted frames instead of elapsed
  // time.
  const std::vector<PreciseTimeValue> times{PreciseTimeValue(3.0), PreciseTimeValue(3.04),
                                            PreciseTimeValue(3.1)};
  std::vector<double> x(18);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.01 * static_cast<double>(i + 1) * (i % 2 ? -1.0 : 1.0);
  const Pose reference = startPose();
  // Layout of the state: r at 0, t at 3, w at 6, v at 9. The slots from 12 change their role with
  // the model: with 15 entries they hold the acceleration that goes with v, with 18 they hold the
  // one that goes with w, and the one for v moves to 15.
  const ov::vector::dVector3 r(x[0], x[1], x[2]), t(x[3], x[4], x[5]), w(x[6], x[7], x[8]),
      v(x[9], x[10], x[11]), a12(x[12], x[13], x[14]), a15(x[15], x[16], x[17]);
  const Pose start = reference.compose(Pose(ov::kinematics::fromRotationVector(r), t));
  std::vector<Pose> expected;
  struct Case
  {
    unsigned dim;
    // Calls the kinematics directly with separate vectors, so the comparison tests how the flat
    // state is cut up and the start pose corrected, not the motion formulas.
    std::function<void(std::vector<Pose>&)> reference;
  } cases[] = {
      {6, [&](std::vector<Pose>& p) { p.assign(3, start); }},
      {12, [&](std::vector<Pose>& p) { ov::kinematics::computeConstantVelocity(times, start, v, w, p); }},
      {15, [&](std::vector<Pose>& p) { ov::kinematics::computeConstantLAAV(times, start, v, a12, w, p); }},
      {18,
       [&](std::vector<Pose>& p) {
         ov::kinematics::computeConstantAcceleration(times, start, v, w, a15, a12, PreciseTimeValue(1.0), p);
       }},
  };
  ConstDynamics<double> dynamics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dim);
    std::vector<Pose> poses, want;
    dynamics.computeConstantDynamics(x.data(), c.dim, times, reference, poses);
    c.reference(want);
    ASSERT_EQ(poses.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_LT(translationError(poses[i], want[i]), 1e-12);
      EXPECT_LT(rotationError(poses[i], want[i]), 1e-7);
    }
    // The velocity models move; the start is the corrected reference.
    EXPECT_LT(translationError(poses[0], start), 1e-12);
  }
  // With no times the output is left as it was, not cleared, so its size tells a caller nothing
  // about that call.
  std::vector<Pose> untouched{reference};
  dynamics.computeConstantDynamics(x.data(), 12, {}, reference, untouched);
  EXPECT_EQ(untouched.size(), 1u);
  std::vector<Pose> poses;
  expectFatal([&] { dynamics.computeConstantDynamics(x.data(), 7, times, reference, poses); },
              "Precondition failure: state_dim==6||state_dim==12||state_dim==15||state_dim==18");
  expectFatal([&] { dynamics.setKinematicModel("CONST_JERK"); },
              "Condition failure: i!=kinematic_models.end()");
}

struct Window
{
  const Chain lens = pinholeChain();
  const std::vector<ov::vector::dVector3> points = modelPoints(10, 43);
  // The previous pose in the options gives the features their motion, on which the residual counts
  // below depend.
  std::vector<TrackingFeature> features() const
  {
    FeatureOptions options;
    options.previous = startPose();
    return featuresAt(lens, points, movedPose(startPose(), {0.1, 0.0, 0.0, 0.01, 0.0, 0.0}, 0.03),
                      options);
  }
  void add(Function& f, double seconds) const
  {
    f.addFrame(PreciseTimeValue(seconds), lens, features(), startPose(), 0.5);
  }
};

TEST(ConstDynamicsFunctionTest, WindowFillsBySeveralFrames)
{
  Window window;
  struct Case
  {
    const char* model;
    // Unknowns after each frame: the smaller of the model's full dimension and 6 for each pair of
    // times. CONST_LAAV gets min(15, 6) = 6, then 12, then min(15, 18) = 15.
    unsigned parameters[4];
  } cases[] = {{"CONST_ACCELERATION", {6, 12, 18, 18}},
               {"CONST_LAAV", {6, 12, 15, 15}},
               {"CONST_VELOCITY", {6, 12, 12, 12}},
               {"CONST_POSITION", {6, 6, 6, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Function function(c.model, 3, true);
    // A window of 3 frames holds up to 4 times, which make 3 pairs. The fourth frame pushes out
    // the oldest time, so the size stays at 4.
    const std::size_t times[] = {2, 3, 4, 4};
    for (int k = 0; k < 4; ++k) {
      window.add(function, 1.0 + k / 30.0);
      EXPECT_EQ(function.times().size(), times[k]) << k;
      EXPECT_EQ(function.numberOfUnknowns(), c.parameters[k]) << k;
      // Each frame has 10 features with a motion: 40 residuals a pair.
      EXPECT_EQ(function.numberOfResiduals(), 40u * (times[k] - 1)) << k;
    }
    // The duplicate of the first time went first: 1.0, then three frames.
    EXPECT_NEAR(function.times()[0].toSeconds(), 1.0, 1e-6); // microseconds
    EXPECT_NEAR(function.times()[1].toSeconds(), 1.0 + 1.0 / 30.0, 1e-6); // microseconds
    std::vector<double> r(function.numberOfResiduals());
    std::vector<double> x(function.numberOfUnknowns(), 0.0);
    function.f(x.data(), r.data());
    std::vector<double> velocity;
    Pose pose;
    function.computePoseVelocity(x, pose, velocity);
    EXPECT_EQ(velocity.size(), 6u);
    // A new window length drops the collected frames, so a pose or velocity can be asked for only
    // after another addFrame.
    function.setNumFrames(4);
    EXPECT_TRUE(function.times().empty());
    EXPECT_EQ(function.ringPosition(), 0u);
    Pose unused;
    expectFatal([&] { function.computePoseVelocity(x, unused, velocity); },
                "Precondition failure: !_times.empty()");
  }
}

TEST(ConstDynamicsFunctionTest, FirstFrameComparesAtOnePoseAndRepeatedTimesShareAPose)
{
  Window window;
  Function function("CONST_VELOCITY", 3, false);
  window.add(function, 1.0);
  std::vector<Pose> poses;
  std::vector<double> x(6, 0.0);
  function.computePoses(x.data(), 6, poses);
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses[0], poses[1]);
  std::vector<double> velocity;
  Pose pose;
  function.computePoseVelocity(x, pose, velocity);
  // No time passes between the two poses, where a difference quotient would be 0 / 0; the velocity
  // comes back as exact zeros.
  EXPECT_EQ(velocity, std::vector<double>(6, 0.0));

  window.add(function, 1.1);
  window.add(function, 1.1);
  std::vector<double> moving(12, 0.0);
  // Entry 9 is the first of v: 0.2 over the 0.1 s from 1.0 to 1.1 moves the first coordinate by
  // 0.02. The window holds 1.0, 1.0, 1.1, 1.1, so poses 2 and 3 coincide.
  moving[9] = 0.2;
  function.computePoses(moving.data(), 12, poses);
  ASSERT_EQ(poses.size(), 4u);
  EXPECT_EQ(poses[2], poses[3]);
  EXPECT_NEAR(poses[2].translation()[0] - poses[0].translation()[0], 0.2 * 0.1, 1e-12);
}

// A path of constant velocity or acceleration seen through the features:
// the pose at the newest frame and its velocity come back.
TEST(ConstDynamicsMinimizerTest, FitsConstantVelocityAndAccelerationPaths)
{
  const Chain lens = pinholeChain();
  const auto points = modelPoints(50, 47);
  struct Case
  {
    const char* model;
    ov::vector::dVector3 v, w, a, alpha;
  } cases[] = {{"CONST_VELOCITY", {0.05, -0.03, 0.08}, {0.2, -0.4, 0.1}, {0, 0, 0}, {0, 0, 0}},
               {"CONST_ACCELERATION", {0.05, -0.03, 0.08}, {0.2, -0.4, 0.1}, {0.3, 0.2, -0.2}, {1.0, -0.5, 0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<PreciseTimeValue> times;
    for (int k = 0; k < 8; ++k)
      times.emplace_back(5.0 + k / 30.0);
    std::vector<Pose> truth;
    // With a and alpha zero the same call gives the constant velocity path, so both rows share it.
    ov::kinematics::computeConstantAcceleration(times, startPose(), c.v, c.w, c.a, c.alpha,
                                                PreciseTimeValue(1.0), truth);
    RdHeadTrackerSettings settings;
    settings.headPoseMinimizerNumFrames().set(3);
    MinimizerSettings minimizerSettings;
    minimizerSettings.maxIterations = 1000;
    Minimizer minimizer(minimizerSettings, c.model, 3, false);
    Pose pose = truth[0];
    std::vector<double> velocity;
    for (std::size_t k = 1; k < truth.size(); ++k) {
      FeatureOptions options;
      options.previous = truth[k - 1];
      const auto features = featuresAt(lens, points, truth[k], options);
      minimizer.updateSettings(settings, 1.0);
      // Fatal on failure, since a failed estimate empties the window and later frames would be
      // judged on a fresh start.
      ASSERT_TRUE(minimizer.computePose(*chainFrame(lens, times[k].toSeconds()), features, pose, velocity)) << k;
      EXPECT_LT(translationError(pose, truth[k]), 3e-4) << k;
      EXPECT_LT(rotationError(pose, truth[k]), 3e-3) << k;
    }
    const auto last = HeadPoseMinimizer::toState(truth[truth.size() - 1]);
    const auto before = HeadPoseMinimizer::toState(truth[truth.size() - 2]);
    // The reference is the mean rate over the last 1/30 s, which under acceleration trails the
    // rate at the newest frame by half a step: 0.3 / 60 = 0.005, within the 0.01 allowed.
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(velocity[i], (last[i] - before[i]) * 30.0, i < 3 ? 0.05 : 0.01) << i;
  }
}

// Frames of one time leave a velocity model nothing to measure: a failed
// estimate with the window reset, not an error out of the kinematics.
TEST(ConstDynamicsMinimizerTest, FramesOfOneTimeFailTheEstimate)
{
  const Chain lens = pinholeChain();
  const auto features = featuresAt(lens, modelPoints(30, 53), startPose());
  for (const char* model : {"CONST_VELOCITY", "CONST_LAAV", "CONST_ACCELERATION"}) {
    SCOPED_TRACE(model);
    Minimizer minimizer(MinimizerSettings{}, model, 3, false);
    Pose pose = startPose();
    std::vector<double> velocity;
    ASSERT_TRUE(minimizer.computePose(*chainFrame(lens, 1.0), features, pose, velocity));
    const Pose kept = pose;
    // The second frame raises the unknowns from 6 to 12 although no time has passed, so the added
    // velocity entries cannot move any pose.
    EXPECT_FALSE(minimizer.computePose(*chainFrame(lens, 1.0), features, pose, velocity));
    EXPECT_EQ(pose, kept);
    // Window and state are emptied together, because the next frame starts again with 6 unknowns
    // and an older, longer state would not fit.
    EXPECT_TRUE(minimizer.function().times().empty());
    EXPECT_TRUE(minimizer.state().empty());
    // Two distinct times with a repeat run.
    ASSERT_TRUE(minimizer.computePose(*chainFrame(lens, 2.0), features, pose, velocity));
    // The same minimiser works again after the reset. The window becomes 2.0, 2.0, 2.04 and then
    // gains a second 2.04; one interval above zero is enough for all three models.
    ASSERT_TRUE(minimizer.computePose(*chainFrame(lens, 2.04), features, pose, velocity));
    EXPECT_TRUE(minimizer.computePose(*chainFrame(lens, 2.04), features, pose, velocity));
  }
}

} // namespace const_dynamics_test
