/*
 * Checks the generators of constant-velocity and constant-acceleration motion and the estimators
 * that invert them. A typical test generates samples from a known motion, fits the model to them
 * and generates again from the fit, so that errors can be judged on the samples as well as on the
 * parameters. Generators and estimators share names and are told apart by their arguments.
 * Rotations have a closed-form fit and a refined one that starts from it. Orientations are mostly
 * compared by angle, because q and -q are the same rotation.
 */
#include "posekit/numerics/Kinematics.h"

#include "posekit/numerics/LevenbergMarquardt.h"
#include "posekit/numerics/detail/KinematicsLSQ.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kinematics_test {

using namespace ov::kinematics;
using ov::projgeom::Euclidean3D;
using ov::timer::PreciseTimeValue;
using ov::vector::dVector3;
using posekit::test::checkconditionText;
using posekit::test::failureOf;
using posekit::test::preconditionText;
using Orientation = ov::projgeom::RotationQuaternion<double>;
using Pose = Euclidean3D<double>;

constexpr double kPi = 3.14159265358979323846;

// Keeps the order and any duplicates as given, so tests can also build sequences that must be
// refused.
TimeSequence millis(std::initializer_list<long> ms)
{
  TimeSequence times;
  for (long t : ms)
    times.push_back(PreciseTimeValue::fromMilliseconds(t));
  return times;
}

// Irregular frame times far from zero, so that only differences count.
TimeSequence frameTimes()
{
  return millis({1000000, 1000033, 1000070, 1000100, 1000134, 1000166, 1000205, 1000233});
}

// The axis need not have unit length, since its length is divided out, but it must not be zero.
// This gives the tests a reference rotation that does not go through the code under test.
Orientation axisAngle(const dVector3& axis, double angle)
{
  const double s = std::sin(angle / 2.0) / axis.length();
  return Orientation(std::cos(angle / 2.0), s * axis[0], s * axis[1], s * axis[2]);
}

// Rotation angle from a to b: twice the arc sine of the vector part of
// a* (x) b, accurate for small angles.
double angleBetween(const Orientation& a, const Orientation& b)
{
  Orientation d(a.w(), -a.x(), -a.y(), -a.z());
  d.multiply(b);
  // The vector part has length |sin(angle / 2)|, which is the same for q and -q, so a flipped sign
  // counts as no difference. Rounding can push the length just above 1, where asin would return
  // NaN, hence the min below. The result lies between 0 and pi.
  const double s = dVector3(d.x(), d.y(), d.z()).length();
  return 2.0 * std::asin(std::min(1.0, s));
}

double largestAngleBetween(const OrientationSequence& a, const OrientationSequence& b)
{
  // A difference in size is recorded as a failure but does not stop the function, so the loop
  // below is bounded by both sequences.
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, angleBetween(a[i], b[i]));
  return worst;
}

double distance(const dVector3& a, const dVector3& b)
{
  return (a - b).length();
}

// Deterministic small perturbations, one 3-vector per sample.
dVector3 perturbation(std::size_t i, double size)
{
  // Each component is at most size in magnitude, so the vector is at most sqrt(3) times size long:
  // for 1e-3 that is about 1.73e-3, below the 2e-3 that the linear noise test allows. The sines
  // repeat exactly from run to run.
  const double k = static_cast<double>(i);
  return dVector3(size * std::sin(1.7 * k + 0.3), size * std::cos(2.3 * k),
                  size * std::sin(0.9 * k + 1.0));
}

// Takes the sequence by value, so the caller's clean samples survive. The noise is multiplied on
// the right, which turns each sample in its own body frame.
OrientationSequence withRotationNoise(OrientationSequence qs, double size)
{
  for (std::size_t i = 0; i < qs.size(); ++i)
    qs[i].multiply(ov::kinematics::detail::fromRotationVector(perturbation(i, size)));
  return qs;
}

// A call that must throw the given message.
struct RefusalCase
{
  const char* name;
  // Returns bool so that a lambda can simply return the estimator's call; the value itself is not
  // looked at.
  std::function<bool()> call;
  std::string message;
};

// The array is taken by reference so that N is deduced and the range loop can see its size. A call
// that throws nothing fails here too, as its message will not match.
template <std::size_t N> void expectRefusals(const RefusalCase (&cases)[N])
{
  for (const RefusalCase& c : cases)
    EXPECT_EQ(failureOf(c.call).message, c.message) << c.name;
}

// ---- Generators -------------------------------------------------------------

TEST(KinematicsGenerators, LinearMotion)
{
  PositionSequence xs;
  computeConstantLinearVelocity(millis({0, 1000}), dVector3(1, 2, 3), dVector3(1, 0, 0), xs);
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_EQ(xs[0], dVector3(1, 2, 3));
  EXPECT_EQ(xs[1], dVector3(2, 2, 3));

  // Times relative to the first one, in seconds; x = x0 + v t + a t^2 / 2.
  const TimeSequence times = millis({5000, 5500, 7000});
  computeConstantLinearAcceleration(times, dVector3(1, 0, -1), dVector3(0, 2, 0), dVector3(4, 0, 2),
                                    xs);
  ASSERT_EQ(xs.size(), 3u);
  // The times count as 0, 0.5 and 2 s. At 2 s the position is x = 1 + 0 + 4 * 4 / 2 = 9, y = 0 + 2
  // * 2 = 4 and z = -1 + 2 * 4 / 2 = 3. These values have exact binary forms, so exact comparison
  // works.
  EXPECT_EQ(xs[0], dVector3(1, 0, -1));
  EXPECT_EQ(xs[1], dVector3(1.5, 1, -0.75));
  EXPECT_EQ(xs[2], dVector3(9, 4, 3));

  // The output is resized whatever it held.
  xs.assign(7, dVector3(9, 9, 9));
  computeConstantLinearVelocity(times, dVector3(), dVector3(0, 0, 2), xs);
  ASSERT_EQ(xs.size(), 3u);
  EXPECT_EQ(xs[2], dVector3(0, 0, 4));
}

TEST(KinematicsGenerators, ConstantAngularVelocityRotatesOnTheRight)
{
  // pi rad/s about z from the identity: a half turn after 1 s; after 2 s the
  // product is (-1, 0, 0, 0) to rounding, stored with w >= 0.
  OrientationSequence qs;
  computeConstantAngularVelocity(millis({0, 1000, 2000}), Pose(), dVector3(0, 0, kPi), qs);
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_EQ(qs[0], Orientation());
  // A half turn about z is (cos 90, 0, 0, sin 90) in degrees, that is (0, 0, 0, 1) up to rounding.
  EXPECT_NEAR(qs[1].w(), 0.0, 1e-15);
  EXPECT_NEAR(qs[1].z(), 1.0, 1e-15);
  EXPECT_EQ(qs[2].w(), 1.0);
  EXPECT_NEAR(qs[2].z(), 0.0, 1e-15);

  // The rotation is in the body frame: q(t) = q0 (x) rot(w t).
  const Orientation q0 = axisAngle(dVector3(1, 0, 0), 0.7);
  const dVector3 w(0.2, -0.4, 0.9);
  const TimeSequence times = frameTimes();
  // The translation (5, 5, 5) has no part in the expected orientations.
  computeConstantAngularVelocity(times, Pose(q0, dVector3(5, 5, 5)), w, qs);
  ASSERT_EQ(qs.size(), times.size());
  EXPECT_EQ(qs[0], q0);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double t = (times[i] - times[0]).toSeconds();
    Orientation expected = q0;
    // Multiplying on the right applies the turn in the body frame. On the left it would turn about
    // world axes, which differs here because q0 and w have different axes. The vector w is not of
    // unit length, so the angle is its length times t.
    expected.multiply(axisAngle(w, w.length() * t));
    EXPECT_LT(angleBetween(qs[i], expected), 1e-14) << i;
  }
}

TEST(KinematicsGenerators, AngularAccelerationWithoutAccelerationIsAngularVelocity)
{
  const Pose start(axisAngle(dVector3(0, 1, 1), -1.1), dVector3());
  const dVector3 w(1.5, 0.5, -2.0);
  // Intervals shorter and longer than the 1-second step.
  const TimeSequence times = millis({0, 400, 2900, 3000, 6500});
  OrientationSequence byVelocity, byAcceleration;
  // With no acceleration the sub-steps of an interval share one axis and simply add up. Splitting
  // the 2.5 s between 0.4 and 2.9 s must therefore give the same result as one direct rotation,
  // apart from rounding.
  computeConstantAngularVelocity(times, start, w, byVelocity);
  computeConstantAngularAcceleration(times, start, w, dVector3(), byAcceleration);
  EXPECT_LT(largestAngleBetween(byVelocity, byAcceleration), 1e-13);
}

TEST(KinematicsGenerators, AngularAccelerationAboutAFixedAxisIsExact)
{
  // With the acceleration along the velocity the rotations commute, and
  // Simpson's rule integrates the linear angular speed exactly.
  const dVector3 axis(0.6, 0.0, 0.8);
  // The axis has unit length, so w0 and alpha are the angular speed and its rate of change. At 4 s
  // the angle is 0.5 * 4 + 0.5 * 0.3 * 16 = 4.4 rad, past a half turn, which angleBetween handles
  // because it ignores the quaternion's sign.
  const double w0 = 0.5, alpha = 0.3;
  const TimeSequence times = millis({0, 250, 1750, 4000});
  OrientationSequence qs;
  computeConstantAngularAcceleration(times, Pose(), w0 * axis, alpha * axis, qs);
  ASSERT_EQ(qs.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = (times[i] - times[0]).toSeconds();
    EXPECT_LT(angleBetween(qs[i], axisAngle(axis, w0 * t + 0.5 * alpha * t * t)), 1e-14) << i;
  }
}

TEST(KinematicsGenerators, LongIntervalsAreSplitIntoLargestSteps)
{
  // One interval of 2.5 s with a 1 s step takes the sub-steps 1, 1 and 0.5:
  // the same as sampling at 1, 2 and 2.5 s, where every interval is one
  // sub-step. The axes differ, so the split matters.
  const dVector3 w0(1, 0, 0), alpha(0, 1, 0);
  OrientationSequence split, sampled, whole;
  computeConstantAngularAcceleration(millis({0, 2500}), Pose(), w0, alpha, split);
  computeConstantAngularAcceleration(millis({0, 1000, 2000, 2500}), Pose(), w0, alpha, sampled);
  computeConstantAngularAcceleration(millis({0, 2500}), Pose(), w0, alpha, PreciseTimeValue(2.5),
                                     whole);
  ASSERT_EQ(split.size(), 2u);
  // Index 1 of the split run and index 3 of the sampled run are both the orientation at 2.5 s.
  EXPECT_LT(angleBetween(split[1], sampled[3]), 1e-14);
  // Taking the interval in a single step must give a visibly different result. If it did not, the
  // comparison above would pass even without any splitting.
  EXPECT_GT(angleBetween(split[1], whole[1]), 1e-4);

  // A step that does not divide the interval: 0.7, 0.7, 0.7 and 0.4 s.
  computeConstantAngularAcceleration(millis({0, 2500}), Pose(), w0, alpha, PreciseTimeValue(0.7),
                                     split);
  // These times fall exactly on the ends of the sub-steps, and the last interval is the 0.4 s that
  // remains after three steps of 0.7 s.
  computeConstantAngularAcceleration(millis({0, 700, 1400, 2100, 2500}), Pose(), w0, alpha,
                                     PreciseTimeValue(0.7), sampled);
  EXPECT_LT(angleBetween(split[1], sampled[4]), 1e-14);
}

TEST(KinematicsGenerators, PosesCombineTheirPositionAndOrientationSequences)
{
  const TimeSequence times = frameTimes();
  const Pose start(axisAngle(dVector3(1, 1, 0), 0.4), dVector3(10, -20, 600));
  const dVector3 v0(30, 1, -5), a(-2, 8, 0.5), w0(0.1, 0.8, -0.3), alpha(1.0, -0.5, 2.0);

  PositionSequence linear, accelerated;
  OrientationSequence turning, accelerating;
  computeConstantLinearVelocity(times, start.translation(), v0, linear);
  computeConstantLinearAcceleration(times, start.translation(), v0, a, accelerated);
  computeConstantAngularVelocity(times, start, w0, turning);
  // The step of 0.01 s must be the same as in the acceleration case below, because the two results
  // are compared for exact equality.
  computeConstantAngularAcceleration(times, start, w0, alpha, PreciseTimeValue(0.01), accelerating);

  struct Case
  {
    const char* name;
    std::function<void(PoseSequence&)> generate;
    // The two sequences are held by reference, so the vectors above must outlive the table and be
    // filled before it is used.
    const PositionSequence& xs;
    const OrientationSequence& qs;
  };
  // The argument orders differ: computeConstantAcceleration takes both velocities before the
  // accelerations, while computeConstantLAAV takes the linear acceleration before the angular
  // velocity. They are all dVector3, so a swapped pair would still compile.
  const Case cases[] = {
      {"velocity", [&](PoseSequence& p) { computeConstantVelocity(times, start, v0, w0, p); },
       linear, turning},
      {"acceleration",
       [&](PoseSequence& p) {
         computeConstantAcceleration(times, start, v0, w0, a, alpha, PreciseTimeValue(0.01), p);
       },
       accelerated, accelerating},
      {"LAAV", [&](PoseSequence& p) { computeConstantLAAV(times, start, v0, a, w0, p); },
       accelerated, turning},
  };
  for (const Case& c : cases) {
    // Starts with two poses for eight times, so the generator has to resize its output.
    PoseSequence poses(2);
    c.generate(poses);
    ASSERT_EQ(poses.size(), times.size()) << c.name;
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(poses[i].translation(), c.xs[i]) << c.name << " " << i;
      EXPECT_EQ(poses[i].rotation(), c.qs[i]) << c.name << " " << i;
    }
  }

  // Without a step argument the acceleration takes 1-second steps.
  PoseSequence withDefault, withOneSecond;
  // An interval of 3.5 s is longer than the step, so it is split into 1, 1, 1 and 0.5 s and a
  // different default would show.
  computeConstantAcceleration(millis({0, 3500}), start, v0, w0, a, alpha, withDefault);
  computeConstantAcceleration(millis({0, 3500}), start, v0, w0, a, alpha, PreciseTimeValue(1.0),
                              withOneSecond);
  EXPECT_EQ(withDefault, withOneSecond);
}

TEST(KinematicsGenerators, RefuseTooFewOrUnorderedTimes)
{
  const dVector3 z;
  PositionSequence xs;
  OrientationSequence qs;
  PoseSequence ps;
  // Wraps the generators in one signature so that a single loop can feed them bad times. The order
  // matters: integratesIntervals below is indexed in step with this list, so a new entry needs its
  // flag at the same position.
  const std::function<void(const TimeSequence&)> generators[] = {
      [&](const TimeSequence& t) { computeConstantLinearVelocity(t, z, z, xs); },
      [&](const TimeSequence& t) { computeConstantLinearAcceleration(t, z, z, z, xs); },
      [&](const TimeSequence& t) { computeConstantAngularVelocity(t, Pose(), z, qs); },
      [&](const TimeSequence& t) { computeConstantAngularAcceleration(t, Pose(), z, z, qs); },
      [&](const TimeSequence& t) { computeConstantVelocity(t, Pose(), z, z, ps); },
      [&](const TimeSequence& t) { computeConstantAcceleration(t, Pose(), z, z, z, z, ps); },
      [&](const TimeSequence& t) { computeConstantLAAV(t, Pose(), z, z, z, ps); },
  };
  // The angular-acceleration generator checks each interval as it
  // integrates it; the pose generators meet the linear generators' check first.
  const bool integratesIntervals[] = {false, false, false, true, false, false, false};
  for (std::size_t g = 0; g < std::size(generators); ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(failureOf([&] { generators[g](millis({0})); }).message,
              preconditionText("times.size() > 1"));
    EXPECT_EQ(failureOf([&] { generators[g](TimeSequence()); }).message,
              preconditionText("times.size() > 1"));
    const std::string unordered =
        checkconditionText(integratesIntervals[g] ? "times[i+1] > times[i]" : "times[i] > t");
    // The first interval is valid in both lists, so the fault is met at the third time. An equal
    // time is refused just like an earlier one: the order must be strictly increasing.
    EXPECT_EQ(failureOf([&] { generators[g](millis({0, 40, 40})); }).message, unordered);
    EXPECT_EQ(failureOf([&] { generators[g](millis({0, 40, 30})); }).message, unordered);
  }

  // A step of zero would never finish an interval.
  for (double step : {0.0, -1.0})
    EXPECT_EQ(failureOf([&] {
                // Both steps must be refused before the integration starts; the interval itself is
                // valid, so nothing else can raise the failure.
                computeConstantAngularAcceleration(millis({0, 40}), Pose(), z, z,
                                                   PreciseTimeValue(step), qs);
              }).message,
              preconditionText("largest_step > 0"));
}

// ---- Linear estimators ------------------------------------------------------

TEST(KinematicsLinearEstimators, ReproduceNoiseFreeMotion)
{
  const TimeSequence times = frameTimes();
  const dVector3 x0(10, -20, 600), v(30, 1, -5), a(-200, 80, 5);

  PositionSequence xs;
  computeConstantLinearVelocity(times, x0, v, xs);
  dVector3 x0Fit, vFit, aFit;
  // Passing positions as the second argument selects the estimator instead of the generator used
  // above. It returns a bool and writes the start position and the velocity.
  ASSERT_TRUE(computeConstantLinearVelocity(times, xs, x0Fit, vFit));
  EXPECT_LT(distance(x0Fit, x0), 1e-11);
  EXPECT_LT(distance(vFit, v), 1e-9);

  computeConstantLinearAcceleration(times, x0, v, a, xs);
  ASSERT_TRUE(computeConstantLinearAcceleration(times, xs, x0Fit, vFit, aFit));
  // The bounds loosen from position to velocity to acceleration. The samples span only 0.233 s,
  // and rounding errors in position grow when they are divided by such a time, and again when
  // divided by its square.
  EXPECT_LT(distance(x0Fit, x0), 1e-10);
  EXPECT_LT(distance(vFit, v), 1e-8);
  EXPECT_LT(distance(aFit, a), 1e-6);

  // Two samples: the line through them.
  ASSERT_TRUE(computeConstantLinearVelocity(millis({2000, 2500}),
                                            {dVector3(1, 1, 1), dVector3(2, 0, 1)}, x0Fit, vFit));
  // The start position belongs to the first sample, at 2000 ms, and not to time zero. The slope is
  // (1, -1, 0) over 0.5 s, which is (2, -2, 0).
  EXPECT_LT(distance(x0Fit, dVector3(1, 1, 1)), 1e-15);
  EXPECT_LT(distance(vFit, dVector3(2, -2, 0)), 1e-14);
}

TEST(KinematicsLinearEstimators, AverageSmallNoise)
{
  const TimeSequence times = frameTimes();
  const dVector3 x0(10, -20, 600), v(30, 1, -5), a(-200, 80, 5);
  PositionSequence xs;
  computeConstantLinearAcceleration(times, x0, v, a, xs);
  for (std::size_t i = 0; i < xs.size(); ++i)
    xs[i] += perturbation(i, 1e-3);

  dVector3 x0Fit, vFit, aFit;
  ASSERT_TRUE(computeConstantLinearAcceleration(times, xs, x0Fit, vFit, aFit));
  // Judged by what the fit reproduces: within the noise at every sample.
  PositionSequence fitted;
  computeConstantLinearAcceleration(times, x0Fit, vFit, aFit, fitted);
  for (std::size_t i = 0; i < xs.size(); ++i)
    EXPECT_LT(distance(fitted[i], xs[i]), 2e-3) << i;
  // The velocity bound is wide because 1e-3 of position noise over a fraction of a second already
  // shifts a slope noticeably. The acceleration is still more sensitive and is not compared
  // directly.
  EXPECT_LT(distance(vFit, v), 0.5);
}

TEST(KinematicsLinearEstimators, RefuseBadInputAndKeepOutputs)
{
  // Recognisable values that the failing calls must leave alone. The cases below share these
  // variables by reference, so the comparisons at the end cover the whole table at once.
  dVector3 x0(7, 7, 7), v(8, 8, 8), a(9, 9, 9);
  const PositionSequence two = {dVector3(), dVector3(1, 0, 0)};
  const PositionSequence three = {dVector3(), dVector3(1, 0, 0), dVector3(2, 0, 0)};
  // Each row breaks one rule and keeps the others, so its message can come from one check alone.
  // Two samples are enough for a line but not for a parabola, hence the different minimum sizes
  // for velocity and acceleration.
  const RefusalCase cases[] = {
      {"velocity, one sample",
       [&] { return computeConstantLinearVelocity(millis({0}), {dVector3()}, x0, v); },
       preconditionText("times.size() > 1")},
      {"velocity, sizes differ",
       [&] {
         return computeConstantLinearVelocity(millis({0, 10, 20}), two, x0, v);
       },
       preconditionText("times.size() == xs.size()")},
      {"velocity, equal times",
       [&] {
         return computeConstantLinearVelocity(millis({0, 0}), two, x0, v);
       },
       checkconditionText("times[i] > times[i - 1]")},
      {"acceleration, two samples",
       [&] {
         return computeConstantLinearAcceleration(millis({0, 10}), two, x0, v, a);
       },
       preconditionText("times.size() > 2")},
      {"acceleration, sizes differ",
       [&] {
         return computeConstantLinearAcceleration(millis({0, 10, 20, 30}), three, x0, v, a);
       },
       preconditionText("times.size() == xs.size()")},
      {"acceleration, decreasing times",
       [&] {
         return computeConstantLinearAcceleration(millis({0, 20, 10}), three, x0, v, a);
       },
       checkconditionText("times[i] > times[i - 1]")},
  };
  expectRefusals(cases);
  EXPECT_EQ(x0, dVector3(7, 7, 7));
  EXPECT_EQ(v, dVector3(8, 8, 8));
  EXPECT_EQ(a, dVector3(9, 9, 9));
}

// ---- Rotation estimators ----------------------------------------------------

struct AngularCase
{
  const char* name;
  Orientation q0;
  dVector3 w0;
  // A zero vector marks a constant-velocity motion: the tests branch on its length to decide
  // whether the velocity-only estimators apply.
  dVector3 alpha;
};

// The order matters, because one test below takes the accelerating motion by its index, 3.
const AngularCase kAngularCases[] = {
    {"still", Orientation(), dVector3(), dVector3()},
    {"slow turn", axisAngle(dVector3(0, 1, 0), 0.3), dVector3(0.05, 0.4, -0.02), dVector3()},
    {"fast turn", axisAngle(dVector3(1, -1, 2), 2.0), dVector3(2.0, -3.0, 1.0), dVector3()},
    {"accelerating", axisAngle(dVector3(3, 1, 0), -0.8), dVector3(0.5, 0.2, -0.4),
     dVector3(2.0, -1.0, 3.0)},
};

// The refined acceleration fit of qs, generated from the case's motion,
// reproduces the samples and the motion.
void expectAccelerationRecovered(const TimeSequence& times, const OrientationSequence& qs,
                                 const AngularCase& c)
{
  Orientation q0;
  dVector3 w0, alpha;
  // ASSERT leaves this helper but not the calling test, which then goes on with its next case. The
  // bounds below are tightest for the reproduced samples and widen for the velocity and again for
  // the acceleration, which the short time span fixes less sharply.
  ASSERT_TRUE(computeConstantAngularAcceleration(times, qs, q0, w0, alpha));
  OrientationSequence fitted;
  computeConstantAngularAcceleration(times, Pose(q0, dVector3()), w0, alpha, fitted);
  EXPECT_LT(largestAngleBetween(fitted, qs), 1e-9);
  EXPECT_LT(angleBetween(q0, c.q0), 1e-8);
  EXPECT_LT(distance(w0, c.w0), 1e-5);
  EXPECT_LT(distance(alpha, c.alpha), 1e-3);
}

TEST(KinematicsAngularEstimators, ClosedFormAngularVelocityIsExactOnNoiseFreeData)
{
  const TimeSequence times = frameTimes();
  for (const AngularCase& c : kAngularCases) {
    // The closed-form velocity fit is exact just for constant velocity, so the accelerating motion
    // is left out.
    if (c.alpha.length() != 0)
      continue;
    OrientationSequence qs;
    computeConstantAngularVelocity(times, Pose(c.q0, dVector3()), c.w0, qs);
    Orientation q0;
    dVector3 w;
    ASSERT_TRUE(computeConstantAngularVelocityLinear(times, qs, q0, w)) << c.name;
    EXPECT_LT(distance(w, c.w0), 1e-12) << c.name;
    EXPECT_LT(angleBetween(q0, c.q0), 1e-13) << c.name;
  }
}

TEST(KinematicsAngularEstimators, RefinedEstimatesReproduceTheirModels)
{
  const TimeSequence times = frameTimes();
  for (const AngularCase& c : kAngularCases) {
    SCOPED_TRACE(c.name);
    const Pose start(c.q0, dVector3());
    OrientationSequence qs, fitted;

    // Motions without acceleration go through both fits. The velocity fit is checked here, and the
    // acceleration fit further down must then find an acceleration close to zero.
    if (c.alpha.length() == 0) {
      computeConstantAngularVelocity(times, start, c.w0, qs);
      Orientation q0;
      dVector3 w;
      ASSERT_TRUE(computeConstantAngularVelocity(times, qs, q0, w));
      // Generating from the estimate measures the fit on the orientations themselves, where a
      // small error in the start and one in the velocity may partly cancel.
      computeConstantAngularVelocity(times, Pose(q0, dVector3()), w, fitted);
      EXPECT_LT(largestAngleBetween(fitted, qs), 1e-9);
      EXPECT_LT(distance(w, c.w0), 1e-6);
    }

    computeConstantAngularAcceleration(times, start, c.w0, c.alpha, qs);
    expectAccelerationRecovered(times, qs, c);
  }
}

TEST(KinematicsAngularEstimators, ClosedFormAccelerationIsAStartThatRefinementImproves)
{
  // With the acceleration across the velocity the midpoint velocities are
  // only approximate; the refinement removes what they leave.
  const TimeSequence times = frameTimes();
  const AngularCase& c = kAngularCases[3];
  OrientationSequence qs, closed, refined;
  computeConstantAngularAcceleration(times, Pose(c.q0, dVector3()), c.w0, c.alpha, qs);

  Orientation q0;
  dVector3 w0, alpha;
  // Gives the closed-form result that the refinement is measured against. It must already be
  // within 1e-3 rad of the samples.
  ASSERT_TRUE(computeConstantAngularAccelerationLinear(times, qs, q0, w0, alpha));
  computeConstantAngularAcceleration(times, Pose(q0, dVector3()), w0, alpha, closed);
  const double closedError = largestAngleBetween(closed, qs);
  EXPECT_LT(closedError, 1e-3);

  ASSERT_TRUE(computeConstantAngularAcceleration(times, qs, q0, w0, alpha));
  computeConstantAngularAcceleration(times, Pose(q0, dVector3()), w0, alpha, refined);
  // The largest error must shrink at least a hundredfold, so a refinement that merely returned its
  // start would fail, unless that start were already exact.
  EXPECT_LT(largestAngleBetween(refined, qs), closedError / 100);
}

TEST(KinematicsAngularEstimators, SmallNoiseGivesCloseEstimates)
{
  const TimeSequence times = frameTimes();
  const double noise = 1e-4;
  for (const AngularCase& c : kAngularCases) {
    SCOPED_TRACE(c.name);
    const Pose start(c.q0, dVector3());
    OrientationSequence clean, fitted;
    computeConstantAngularAcceleration(times, start, c.w0, c.alpha, clean);
    // The fit sees the noisy samples, but its result is compared with the clean ones, so following
    // the noise would count as error.
    const OrientationSequence qs = withRotationNoise(clean, noise);

    Orientation q0;
    dVector3 w0, alpha;
    ASSERT_TRUE(computeConstantAngularAcceleration(times, qs, q0, w0, alpha));
    computeConstantAngularAcceleration(times, Pose(q0, dVector3()), w0, alpha, fitted);
    // The fitted motion stays within the noise of the true one.
    EXPECT_LT(largestAngleBetween(fitted, clean), 3 * noise);

    if (c.alpha.length() == 0) {
      dVector3 w;
      ASSERT_TRUE(computeConstantAngularVelocity(times, qs, q0, w));
      computeConstantAngularVelocity(times, Pose(q0, dVector3()), w, fitted);
      // The velocity model has six unknowns instead of nine and so less freedom to follow the
      // noise; it is held to 2e-4 rad where the acceleration model is allowed 3e-4.
      EXPECT_LT(largestAngleBetween(fitted, clean), 2 * noise);
      EXPECT_LT(distance(w, c.w0), 0.05);
    }
  }
}

TEST(KinematicsAngularEstimators, MotionsThroughAHalfTurnReadAsTheyAre)
{
  // Orientations are stored with w >= 0, so a motion that passes a half turn
  // from the identity flips sign between two samples. q and -q are the same
  // rotation: the fits must not see a turn of almost 2 pi there.
  const TimeSequence times = frameTimes();
  // The first motion starts at 3.1 rad and turns at about 0.83 rad/s for 0.233 s, adding some 0.19
  // rad and so passing pi. The spinning one turns at about 25 rad/s, or 5.84 rad in total, just
  // under a whole turn of 6.28.
  const AngularCase cases[] = {
      {"turning through a half turn", axisAngle(dVector3(0.1, 1, 0), 3.1), dVector3(0.1, 0.8, -0.2),
       dVector3()},
      {"accelerating through a half turn", axisAngle(dVector3(0.1, 1, 0), 3.1),
       dVector3(0.1, 0.8, -0.2), dVector3(1.0, -0.5, 0.7)},
      // Nearly a whole turn within the samples (every pair stays below one),
      // so the orientations that the acceleration fit generates from the
      // identity flip as well, for half of the samples.
      {"spinning", axisAngle(dVector3(1, 0, 0), 0.2), dVector3(0.5, 25.0, 2.0), dVector3()},
  };
  for (const AngularCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Pose start(c.q0, dVector3());
    OrientationSequence qs, fitted;
    computeConstantAngularAcceleration(times, start, c.w0, c.alpha, qs);
    // Neighbouring samples are close rotations, so their four-component dot product is near 1 or,
    // when the stored sign changed between them, near -1. The assertion below keeps a motion that
    // never flips from passing without testing anything.
    bool flips = false;
    for (std::size_t i = 1; i < qs.size(); ++i) {
      double dot = 0;
      for (unsigned k = 0; k < 4; ++k)
        dot += qs[i - 1][k] * qs[i][k];
      flips = flips || dot < 0;
    }
    ASSERT_TRUE(flips) << "the samples must change sign somewhere";

    Orientation q0;
    dVector3 w0, alpha;
    if (c.alpha.length() == 0) {
      // For constant velocity the closed form is already exact, so its bounds are tighter than
      // those of the iterative refinement that follows.
      ASSERT_TRUE(computeConstantAngularVelocityLinear(times, qs, q0, w0));
      EXPECT_LT(distance(w0, c.w0), 1e-12);
      EXPECT_LT(angleBetween(q0, c.q0), 1e-13);
      ASSERT_TRUE(computeConstantAngularVelocity(times, qs, q0, w0));
      EXPECT_LT(distance(w0, c.w0), 1e-6);
      EXPECT_LT(angleBetween(q0, c.q0), 1e-9);
    }
    ASSERT_TRUE(computeConstantAngularAccelerationLinear(times, qs, q0, w0, alpha));
    computeConstantAngularAcceleration(times, Pose(q0, dVector3()), w0, alpha, fitted);
    EXPECT_LT(largestAngleBetween(fitted, qs), 1e-2) << "a start near the motion";
    expectAccelerationRecovered(times, qs, c);
  }

  // One half turn, stored once as (0, 0, 0, 1) and once as (0, 0, 0, -1):
  // standing still there, not a start orientation that averages to zero.
  const Orientation halfTurn(0, 0, 0, 1);
  // With w = 0 the rule w >= 0 allows either sign, so such a pair can occur. Added up as they
  // stand, these four would cancel to zero.
  const OrientationSequence still = {halfTurn, Orientation(0, 0, 0, -1), halfTurn,
                                     Orientation(0, 0, 0, -1)};
  const TimeSequence four = millis({0, 33, 66, 100});
  Orientation q0;
  // Starting from 5 shows that the zeros expected below were really written by the fit.
  dVector3 w0(5, 5, 5), alpha(5, 5, 5);
  ASSERT_TRUE(computeConstantAngularVelocityLinear(four, still, q0, w0));
  EXPECT_EQ(w0, dVector3());
  EXPECT_LT(angleBetween(q0, halfTurn), 1e-15);
  ASSERT_TRUE(computeConstantAngularAccelerationLinear(four, still, q0, w0, alpha));
  EXPECT_EQ(alpha, dVector3());
  EXPECT_LT(angleBetween(q0, halfTurn), 1e-15);
}

TEST(KinematicsAngularEstimators, RefinementsStopAfterTwentyEvaluationsPerUnknown)
{
  // Samples so noisy that the minimiser needs hundreds of evaluations from
  // the closed-form start: each refinement ends where a run limited to 20
  // evaluations per unknown (120 and 180) ends.
  using ov::kinematics::detail::fromRotationVector;
  using ov::kinematics::detail::toRotationVector;
  using LM = ov::optimization::LevenbergMarquardt<double>;
  // Takes x by value, so each run begins from the same start, and returns wherever the minimiser
  // stopped. Its result is not checked, because a run cut off by the limit is exactly what is
  // wanted here.
  const auto run = [](ov::optimization::LeastSquaresFunction<double>& f, std::vector<double> x,
                      std::uint32_t limit) {
    LM::Settings settings;
    settings.maxFunctionEvaluations = limit;
    LM(f, settings).minimize(x);
    return x;
  };
  const TimeSequence times = frameTimes();
  OrientationSequence clean;
  computeConstantAngularAcceleration(times, Pose(axisAngle(dVector3(1, 2, 0), 0.4), dVector3()),
                                     dVector3(0.5, 1, -1), dVector3(2, 1, 0), clean);
  // Noise of up to about 1.5 rad per component makes the samples a poor match for any smooth
  // motion, so the minimiser has a long way to go.
  const OrientationSequence qs = withRotationNoise(clean, 1.5);

  Orientation q0;
  dVector3 w0, alpha;
  computeConstantAngularVelocityLinear(times, qs, q0, w0);
  std::vector<double> start;
  // The order has to match the unknowns of the velocity residuals: the angular velocity at 0 to 2,
  // then the start orientation as a rotation vector at 3 to 5.
  for (const dVector3& v : {w0, toRotationVector(q0)})
    start.insert(start.end(), v.begin(), v.end());
  ov::kinematics::detail::ConstantAngularVelocityLSQ<double> velocity(times, qs);
  // Six unknowns times 20 evaluations give the limit of 120.
  const std::vector<double> limited = run(velocity, start, 120);
  ASSERT_NE(limited, run(velocity, start, 100000)) << "120 evaluations must not be enough";
  ASSERT_TRUE(computeConstantAngularVelocity(times, qs, q0, w0));
  // Exact equality holds only if the estimator uses the same start, the same order of unknowns and
  // the same limit as the run above. Changing any of these in the estimator means changing this
  // test with it.
  EXPECT_EQ(w0, dVector3(limited[0], limited[1], limited[2]));
  EXPECT_EQ(q0, fromRotationVector(dVector3(limited[3], limited[4], limited[5])));

  // Replaces q0 and w0, which now hold the refined velocity result, with the closed-form
  // acceleration fit, because that is where the second refinement starts.
  computeConstantAngularAccelerationLinear(times, qs, q0, w0, alpha);
  start.clear();
  // This model orders its unknowns differently: acceleration first, then the rotation vector, then
  // the start velocity. Nine unknowns times 20 give the limit of 180.
  for (const dVector3& v : {alpha, toRotationVector(q0), w0})
    start.insert(start.end(), v.begin(), v.end());
  ov::kinematics::detail::ConstantAngularAccelerationLSQ<double> acceleration(times, qs);
  const std::vector<double> limitedToo = run(acceleration, start, 180);
  ASSERT_NE(limitedToo, run(acceleration, start, 100000)) << "180 evaluations must not be enough";
  ASSERT_TRUE(computeConstantAngularAcceleration(times, qs, q0, w0, alpha));
  EXPECT_EQ(alpha, dVector3(limitedToo[0], limitedToo[1], limitedToo[2]));
  EXPECT_EQ(q0, fromRotationVector(dVector3(limitedToo[3], limitedToo[4], limitedToo[5])));
  EXPECT_EQ(w0, dVector3(limitedToo[6], limitedToo[7], limitedToo[8]));
}

TEST(KinematicsAngularEstimators, RefuseBadInput)
{
  Orientation q0 = axisAngle(dVector3(0, 0, 1), 0.5);
  dVector3 w(1, 2, 3), alpha(4, 5, 6);
  // Default orientations are enough, since these calls must fail on the number of samples or on
  // the times.
  const OrientationSequence two(2), three(3);
  // The refined and the closed-form estimators are both called directly, so each has to refuse bad
  // sizes itself or through what it calls. The outputs are shared between the rows and compared
  // once at the end.
  const RefusalCase cases[] = {
      {"velocity, one sample",
       [&] { return computeConstantAngularVelocity(millis({0}), OrientationSequence(1), q0, w); },
       preconditionText("times.size() > 1")},
      {"velocity, sizes differ",
       [&] {
         return computeConstantAngularVelocity(millis({0, 10, 20}), two, q0, w);
       },
       preconditionText("times.size() == qs.size()")},
      {"closed velocity, sizes differ",
       [&] {
         return computeConstantAngularVelocityLinear(millis({0, 10}), three, q0, w);
       },
       preconditionText("times.size() == qs.size()")},
      {"velocity, equal times",
       [&] {
         return computeConstantAngularVelocity(millis({0, 0}), two, q0, w);
       },
       checkconditionText("times[i] > times[i - 1]")},
      {"acceleration, two samples",
       [&] {
         return computeConstantAngularAcceleration(millis({0, 10}), two, q0, w, alpha);
       },
       preconditionText("times.size() > 2")},
      {"closed acceleration, two samples",
       [&] {
         return computeConstantAngularAccelerationLinear(millis({0, 10}), two, q0, w, alpha);
       },
       preconditionText("times.size() > 2")},
      {"acceleration, sizes differ",
       [&] {
         return computeConstantAngularAcceleration(millis({0, 10, 20, 30}), three, q0, w, alpha);
       },
       preconditionText("times.size() == qs.size()")},
      {"acceleration, decreasing times",
       [&] {
         return computeConstantAngularAcceleration(millis({0, 20, 10}), three, q0, w, alpha);
       },
       checkconditionText("times[i] > times[i - 1]")},
  };
  expectRefusals(cases);
  // The expected value is rebuilt by the same computation as the initial one, so exact comparison
  // is fair.
  EXPECT_EQ(q0, axisAngle(dVector3(0, 0, 1), 0.5));
  EXPECT_EQ(w, dVector3(1, 2, 3));
  EXPECT_EQ(alpha, dVector3(4, 5, 6));
}

TEST(KinematicsAngularEstimators, NearlyStillSamplesGiveNearlyZeroVelocities)
{
  // Rotations of a few ulps, whose logarithms have a zero or tiny vector part.
  const TimeSequence times = millis({0, 33, 66, 100});
  OrientationSequence qs;
  for (int i = 0; i < 4; ++i)
    qs.push_back(Orientation(1.0, 1e-17 * i, 0.0, -2e-17 * i));
  Orientation q0;
  // Starts well away from zero, so an estimator that returned true without writing its outputs
  // would fail the bounds below.
  dVector3 w(5, 5, 5), w0(5, 5, 5), alpha(5, 5, 5);
  ASSERT_TRUE(computeConstantAngularVelocity(times, qs, q0, w));
  ASSERT_TRUE(computeConstantAngularAcceleration(times, qs, q0, w0, alpha));
  for (const dVector3* v : {&w, &w0, &alpha})
    for (double e : *v) {
      // Dividing by the length of a zero vector part would show up here as NaN or infinity.
      EXPECT_TRUE(std::isfinite(e));
      EXPECT_LT(std::fabs(e), 1e-12);
    }
}

// ---- Pose estimators --------------------------------------------------------

TEST(KinematicsPoseEstimators, FitGeneratedPoses)
{
  const TimeSequence times = frameTimes();
  const Pose start(axisAngle(dVector3(1, 2, 3), 0.6), dVector3(10, -20, 600));
  const dVector3 v0(30, 1, -5), a(-200, 80, 5), w0(0.3, -0.6, 0.2), alpha(1.5, 0.5, -2.0);

  PoseSequence poses;
  computeConstantVelocity(times, start, v0, w0, poses);
  Pose startFit;
  dVector3 vFit, wFit, aFit, alphaFit;
  // The pose estimator is selected by passing the samples second; it returns the start pose with
  // the linear and then the angular velocity.
  ASSERT_TRUE(computeConstantVelocity(times, poses, startFit, vFit, wFit));
  EXPECT_LT(distance(startFit.translation(), start.translation()), 1e-10);
  EXPECT_LT(angleBetween(startFit.rotation(), start.rotation()), 1e-9);
  EXPECT_LT(distance(vFit, v0), 1e-8);
  EXPECT_LT(distance(wFit, w0), 1e-6);

  computeConstantAcceleration(times, start, v0, w0, a, alpha, poses);
  ASSERT_TRUE(computeConstantAcceleration(times, poses, startFit, vFit, wFit, aFit, alphaFit));
  PoseSequence fitted;
  // The fitted parameters go back into the generator in the order in which they came out: both
  // velocities, then both accelerations. Positions and rotations are then compared sample by
  // sample.
  computeConstantAcceleration(times, startFit, vFit, wFit, aFit, alphaFit, fitted);
  for (std::size_t i = 0; i < poses.size(); ++i) {
    EXPECT_LT(distance(fitted[i].translation(), poses[i].translation()), 1e-9) << i;
    EXPECT_LT(angleBetween(fitted[i].rotation(), poses[i].rotation()), 1e-9) << i;
  }
  EXPECT_LT(distance(aFit, a), 1e-5);
  EXPECT_LT(distance(alphaFit, alpha), 1e-3);
}

TEST(KinematicsPoseEstimators, RefusalsLeaveTheStartPose)
{
  const Pose before(axisAngle(dVector3(0, 1, 0), 1.0), dVector3(1, 2, 3));
  Pose start = before;
  dVector3 v, w, a, alpha;
  EXPECT_EQ(failureOf([&] {
              // The message names xs, so a pose sequence of the wrong size is caught by the check
              // on positions before one on orientations could report it.
              computeConstantVelocity(millis({0, 10}), PoseSequence(3), start, v, w);
            }).message,
            preconditionText("times.size() == xs.size()"));
  EXPECT_EQ(failureOf([&] {
              computeConstantAcceleration(millis({0, 10}), PoseSequence(2), start, v, w, a, alpha);
            }).message,
            preconditionText("times.size() > 2"));
  // Neither refused call may leave a half-written start pose, such as a new translation with the
  // old rotation.
  EXPECT_EQ(start, before);
}

// ---- Residual functions and rotation vectors --------------------------------

TEST(KinematicsResiduals, VanishAtTheGeneratingModel)
{
  const TimeSequence times = frameTimes();
  const Orientation q0 = axisAngle(dVector3(1, 0, 1), 0.9);
  const dVector3 r0 = ov::kinematics::detail::toRotationVector(q0);
  const dVector3 w0(0.4, 0.1, -0.7), alpha(-1.0, 2.0, 0.5);

  OrientationSequence qs;
  computeConstantAngularVelocity(times, Pose(q0, dVector3()), w0, qs);
  ov::kinematics::detail::ConstantAngularVelocityLSQ<double> velocity(times, qs);
  EXPECT_EQ(velocity.numberOfUnknowns(), 6u);
  EXPECT_EQ(velocity.numberOfResiduals(), 3 * times.size());
  // Unknowns in the order of the velocity residuals: the angular velocity, then the rotation
  // vector of the start orientation.
  std::vector<double> x = {w0[0], w0[1], w0[2], r0[0], r0[1], r0[2]};
  // Filled with ones so that a residual that f failed to write would not pass as zero.
  std::vector<double> r(velocity.numberOfResiduals(), 1.0);
  velocity.f(x.data(), r.data());
  for (double e : r)
    EXPECT_LT(std::fabs(e), 1e-15);
  // A different velocity leaves residuals of about half the angle it misses.
  x[2] += 0.1;
  velocity.f(x.data(), r.data());
  const double t = (times.back() - times.front()).toSeconds();
  // Missing the z velocity by 0.1 rad/s over 0.233 s leaves 0.0233 rad at the last sample. The
  // residual is about half of that, 0.01165, and the last entry is the z component of the last
  // sample.
  EXPECT_NEAR(std::fabs(r.back()), 0.05 * t, 1e-3);

  computeConstantAngularAcceleration(times, Pose(q0, dVector3()), w0, alpha, qs);
  ov::kinematics::detail::ConstantAngularAccelerationLSQ<double> acceleration(times, qs);
  EXPECT_EQ(acceleration.numberOfUnknowns(), 9u);
  const std::vector<double> y = {alpha[0], alpha[1], alpha[2], r0[0], r0[1],
                                 r0[2],    w0[0],    w0[1],    w0[2]};
  // The buffer still holds the nonzero residuals of the wrong velocity, so f has to overwrite them
  // for the check below to pass.
  acceleration.f(y.data(), r.data());
  for (double e : r)
    EXPECT_LT(std::fabs(e), 1e-15);

  const OrientationSequence tooFew(2);
  // The sequences are compared when the object is constructed, before f could run past the shorter
  // one.
  EXPECT_EQ(failureOf([&] {
              ov::kinematics::detail::ConstantAngularVelocityLSQ<double> wrong(times, tooFew);
            }).message,
            preconditionText("_times.size() == _qs.size()"));
}

TEST(KinematicsResiduals, RotationVectorsRoundTrip)
{
  using ov::kinematics::detail::fromRotationVector;
  using ov::kinematics::detail::toRotationVector;
  EXPECT_EQ(fromRotationVector(dVector3()), Orientation());
  EXPECT_EQ(toRotationVector(Orientation()), dVector3());

  const dVector3 quarterAboutY(0, kPi / 2, 0);
  const Orientation q = fromRotationVector(quarterAboutY);
  // The length of the vector is the angle: a quarter turn about y gives w = cos(pi / 4) and y =
  // sin(pi / 4), both equal to sqrt(0.5).
  EXPECT_NEAR(q.w(), std::sqrt(0.5), 2e-16);
  EXPECT_NEAR(q.y(), std::sqrt(0.5), 2e-16);
  // These vectors are shorter than pi, the longest being about 2.35, so each comes back as itself
  // and not as the shorter turn the other way. The tolerance grows with the length, as rounding
  // does.
  for (const dVector3& r : {quarterAboutY, dVector3(0.3, -1.2, 2.0), dVector3(1e-6, 0, 2e-6)})
    EXPECT_LT(distance(toRotationVector(fromRotationVector(r)), r), 1e-15 * (1 + r.length()));
  // A rotation so small that w rounds to exactly 1 has the zero vector.
  const Orientation tiny = fromRotationVector(dVector3(1e-9, 0, 2e-9));
  // The angle is about 2.2e-9, so cos(angle / 2) differs from 1 by less than 1e-18, far below the
  // spacing of doubles there.
  EXPECT_EQ(tiny.w(), 1.0);
  EXPECT_EQ(toRotationVector(tiny), dVector3());

  // Beyond a half turn the quaternion is stored with w >= 0, so the vector
  // comes back as the shorter rotation the other way.
  const dVector3 back = toRotationVector(fromRotationVector(dVector3(0, 0, 1.5 * kPi)));
  // Three quarters of a turn about +z is one quarter about -z. The product (cos 135, 0, 0, sin
  // 135) in degrees has a negative w; with its sign flipped it is the quaternion of -pi / 2 about
  // z.
  EXPECT_LT(distance(back, dVector3(0, 0, -0.5 * kPi)), 1e-15);
}

} // namespace kinematics_test
