/*
 * Checks two implementations of a head velocity estimator, one scalar and one vectorised, through
 * their common computePose call. Scene builds synthetic features from a known six-number velocity,
 * make picks the implementation and run passes the scene on with default weights, so a test can
 * compare the state it gets back with the truth. That state vector is both the start and the
 * result of a minimisation. Other tests pin down the residual counts, the static helpers for
 * transforms, pixel scale and weights, and the function from which each error is raised.
 */
#include "posekit/headmodel/HeadPoseMinimizerNoSSE.h"
#include "posekit/headmodel/HeadPoseMinimizerSSE.h"
#include "posekit/headmodel/detail/ResidualLanes.h"

#include "HeadTrackerTestSupport.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/LeastSquaresFunction.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

using HeadTrackerPack::HeadPoseMinimizer;
using HeadTrackerPack::HeadPoseMinimizerNoSSE;
using HeadTrackerPack::HeadPoseMinimizerSSE;
using headtracking_test::fatalOf;
using Chain = HeadPoseMinimizer::Chain;
using State = std::vector<double>;

namespace head_pose_minimizer_test {

constexpr double f_px = 500.0;
// The return value of computePose when there are too few current features to work on; the state is
// then left as it was.
constexpr double noPose = std::numeric_limits<double>::max();

// The last tracked head pose: turned a little, 0.6 in front of the camera.
Chain pinholeChain(double k1 = 0.0)
{
  // Half the turn, as a quaternion needs it: (cos 0.15, 0, sin 0.15, 0) has unit length and turns
  // by 0.3 radians about Y.
  const double half = 0.15;
  return Chain(ov::image::coords::LensParameters(f_px, f_px, 320.0, 240.0, 0.0, k1, 640, 480),
               ov::geom::Transform3DParameters(std::cos(half), 0.0, std::sin(half), 0.0, 0.02, -0.01, 0.6));
}

// Features moving with a known constant velocity: the current ones located at
// the projection after elapsed2, both lists with the motion over their interval.
struct Scene
{
  // The default member initialisers run before the constructor body, which relies on that: moved()
  // already reads chain and truth to build c0 and c2.
  Chain chain = pinholeChain();
  State truth{0.3, -0.4, 0.2, 0.05, -0.03, 0.08};
  double elapsed1 = 0.1, elapsed2 = 0.12;
  std::vector<TrackedFeature> previous, current;

  explicit Scene(int count = 30, double noise = 0.0)
  {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> xy(-0.08, 0.08), z(-0.04, 0.04);
    // A normal distribution needs a positive deviation, so 1.0 stands in when there is no noise.
    // jitter then never draws from it, and the generator serves the head points alone.
    std::normal_distribution<double> pixelNoise(0.0, noise > 0.0 ? noise : 1.0);
    const auto jitter = [&] { return noise > 0.0 ? pixelNoise(rng) : 0.0; };
    // Time 0 is the pose of chain. The previous features end their motion there and began it at
    // -0.1; the current ones start there and end at 0.12.
    const Chain c0 = moved(-elapsed1), c2 = moved(elapsed2);
    for (int i = 0; i < count; ++i) {
      const ov::vector::dVector3 h(xy(rng), xy(rng), z(rng));
      const auto p0 = chain.l_from_w(h);
      TrackedFeature feature(i, ov::vector::fVector2(), ov::vector::fVector2(),
                             ov::vector::fVector3(float(h[0]), float(h[1]), float(h[2])));
      // The head point as the minimiser reads it.
      const ov::vector::dVector3 hf(feature.position[0], feature.position[1], feature.position[2]);
      feature.inlier = true;
      feature.motion_score = 1.0f;
      // Copied before located is set, so a previous feature takes over the head position, inlier
      // flag and score but no projected location. Only its motion is filled in, from -elapsed1 to
      // time 0.
      TrackedFeature before = feature;
      const auto p2 = c2.l_from_w(hf);
      feature.located = ov::vector::fVector2(float(p2[0] + jitter()), float(p2[1] + jitter()));
      // The motion draws its own noise, so with jitter it is not exactly located minus p0.
      feature.motion = ov::vector::fVector2(float(p2[0] - p0[0] + jitter()), float(p2[1] - p0[1] + jitter()));
      current.push_back(feature);
      const auto pm = c0.l_from_w(hf);
      before.motion = ov::vector::fVector2(float(p0[0] - pm[0] + jitter()), float(p0[1] - pm[1] + jitter()));
      previous.push_back(before);
    }
  }

  Chain moved(double t) const
  {
    // Works on a copy, because chain has to stay at the time 0 pose: the tests hand it to
    // computePose as the last tracked pose.
    Chain c(chain);
    c.prependTransform3D(ov::image::coords::EuclideanTransform3D(HeadPoseMinimizer::transform(truth, t)), true);
    return c;
  }
};

// A feature that passes as an inlier with a location. A motion score of 0 takes its motion out of
// the problem: as a current feature it then gives 2 residuals instead of 4, as a previous one 0
// instead of 2.
TrackedFeature validFeature(bool withMotion)
{
  TrackedFeature f(0, ov::vector::fVector2(), ov::vector::fVector2(), ov::vector::fVector3(0.01f, 0.02f, 0.0f));
  f.inlier = true;
  f.located = ov::vector::fVector2(330.0f, 250.0f);
  f.motion_score = withMotion ? 0.5f : 0.0f;
  return f;
}

std::unique_ptr<HeadPoseMinimizer> make(bool vectorised)
{
  if (vectorised)
    return std::make_unique<HeadPoseMinimizerSSE>();
  return std::make_unique<HeadPoseMinimizerNoSSE>();
}

// The count is asked of the concrete classes, hence the casts. The second cast is to a reference,
// so a minimiser of a third kind ends in std::bad_cast rather than a null dereference.
unsigned residualsOf(const HeadPoseMinimizer& minimizer)
{
  if (const auto* s = dynamic_cast<const HeadPoseMinimizerSSE*>(&minimizer))
    return s->numberOfResiduals();
  return dynamic_cast<const HeadPoseMinimizerNoSSE&>(minimizer).numberOfResiduals();
}

// The state goes in as the start and comes out as the result. An empty one is accepted and starts
// the search from six zeros.
double run(HeadPoseMinimizer& minimizer, const Scene& scene, int type, int cost, State& state,
           double k = 1.0, double w = 0.5, double dampening = 1.0)
{
  return minimizer.computePose(scene.chain, scene.previous, scene.elapsed1, scene.current,
                               scene.elapsed2, type, cost, k, w, dampening, state);
}

TEST(HeadPoseMinimizer, RecoversAConstantVelocity)
{
  struct Case
  {
    bool vectorised;
    int type, cost;
  };
  // Plain least squares is paired with the vectorised form only, since the scalar form raises a
  // fatal error for that cost; see CostTypeZero.
  const Case cases[] = {
      {false, HeadPoseMinimizer::LEVENBERG_MARQUARDT, HeadPoseMinimizer::HUBER},
      {false, HeadPoseMinimizer::TRUST_REGION, HeadPoseMinimizer::HUBER},
      {true, HeadPoseMinimizer::LEVENBERG_MARQUARDT, HeadPoseMinimizer::HUBER},
      {true, HeadPoseMinimizer::TRUST_REGION, HeadPoseMinimizer::HUBER},
      {true, HeadPoseMinimizer::LEVENBERG_MARQUARDT, HeadPoseMinimizer::LEAST_SQUARES},
      {true, HeadPoseMinimizer::TRUST_REGION, HeadPoseMinimizer::LEAST_SQUARES},
  };
  const Scene scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vectorised " << c.vectorised << " type " << c.type << " cost " << c.cost);
    const auto minimizer = make(c.vectorised);
    State state;
    const double rms = run(*minimizer, scene, c.type, c.cost, state);
    ASSERT_EQ(state.size(), 6u);
    EXPECT_LT(rms, 0.05);
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(state[i], scene.truth[i], 2e-3) << i;
  }
}

TEST(HeadPoseMinimizer, BothFormsAgreeOnALinearChainWithHuber)
{
  // Noise of 0.7 pixels keeps the residuals from vanishing at the minimum, so the two forms are
  // compared on a real compromise between features and not merely on the same exact solution.
  const Scene scene(40, 0.7);
  for (int type : {HeadPoseMinimizer::LEVENBERG_MARQUARDT, HeadPoseMinimizer::TRUST_REGION}) {
    HeadPoseMinimizerNoSSE scalar;
    HeadPoseMinimizerSSE vectorised;
    State a, b;
    const double ra = run(scalar, scene, type, HeadPoseMinimizer::HUBER, a, 2.0, 0.3, 0.5);
    const double rb = run(vectorised, scene, type, HeadPoseMinimizer::HUBER, b, 2.0, 0.3, 0.5);
    // Also guards the next check, whose tolerance is relative to ra and would shrink to nothing
    // for an rms of zero.
    EXPECT_GT(ra, 0.0);
    EXPECT_NEAR(ra, rb, 1e-6 * ra);
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(a[i], b[i], 1e-6) << i;
  }
}

TEST(HeadPoseMinimizer, ResidualCounts)
{
  const Chain chain = pinholeChain();
  for (bool vectorised : {false, true}) {
    SCOPED_TRACE(vectorised);
    const auto minimizer = make(vectorised);
    // Two valid current features: nothing is computed.
    State state{1.0, 2.0, 3.0};
    // The five valid previous features do not help: the minimum of three is counted on the current
    // list alone.
    std::vector<TrackedFeature> two{validFeature(true), validFeature(true)};
    std::vector<TrackedFeature> previous(5, validFeature(true));
    EXPECT_EQ(minimizer->computePose(chain, previous, 0.1, two, 0.1, 0, 1, 1.0, 0.5, 1.0, state), noPose);
    EXPECT_EQ(state, (State{1.0, 2.0, 3.0}));

    // 4 + 2 + 2 current, 2 previous; invalid features count nothing.
    std::vector<TrackedFeature> current{validFeature(true), validFeature(false), validFeature(false),
                                        validFeature(true)};
    current.back().inlier = false;
    // Of these only the first counts: the second has a motion score of 0 and the third is no
    // inlier, which makes 2 + 0 + 0.
    previous = {validFeature(true), validFeature(false), validFeature(true)};
    previous.back().inlier = false;
    minimizer->computePose(chain, previous, 0.1, current, 0.1, 0, 1, 1.0, 0.5, 1.0, state);
    EXPECT_EQ(residualsOf(*minimizer), 10u);
    EXPECT_EQ(state.size(), 6u) << "a start of another size becomes six zeros";
  }
}

TEST(HeadPoseMinimizer, TransformAndState)
{
  const State s{0.1, -0.2, 0.3, 1.0, 2.0, -3.0};
  // Zero elapsed time has to give the identity exactly, hence the comparisons without tolerance
  // even though the rates in s are not zero.
  const auto identity = HeadPoseMinimizer::transform(s, 0.0);
  EXPECT_EQ(identity.rotation().w(), 1.0);
  EXPECT_EQ(identity.translation()[0], 0.0);
  EXPECT_EQ(identity.translation()[2], 0.0);
  // The translation is linear in time, so twice the time gives twice the vector.
  const auto one = HeadPoseMinimizer::transform(s, 1.0), two = HeadPoseMinimizer::transform(s, 2.0);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(two.translation()[i], 2.0 * one.translation()[i]);
  // toState undoes transform for one unit of time, so the rates come back only from the transform
  // taken at 1.0.
  const State back = HeadPoseMinimizer::toState(one);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(back[i], s[i], 1e-12) << i;

  const auto f = fatalOf([] { HeadPoseMinimizer::transform(State(5, 0.0), 1.0); });
  EXPECT_EQ(f.message, "Precondition failure: state.size()==stateDim()");
  EXPECT_EQ(f.function, "HeadTrackerPack::HeadPoseMinimizer::transform");
}

TEST(HeadPoseMinimizer, PixelScaleOfAPinholeIsFocalOverDepth)
{
  const Chain chain(ov::image::coords::LensParameters(f_px, f_px, 320.0, 240.0, 0.0, 0.0, 640, 480));
  // This chain has no 3D transform, so the points are given in camera coordinates. The scale is
  // 500 / 0.5 = 1000 pixels per unit here and 500 / 2 = 250 below; the sideways offsets do not
  // enter.
  EXPECT_NEAR(HeadPoseMinimizer::pixelScale(chain, ov::vector::dVector3(0.01, 0.02, 0.5)), f_px / 0.5, 1e-9);
  EXPECT_NEAR(HeadPoseMinimizer::pixelScale(chain, ov::vector::dVector3(-0.1, 0.0, 2.0)), f_px / 2.0, 1e-9);
}

TEST(HeadPoseMinimizer, CostTypeZero)
{
  const Scene scene;
  HeadPoseMinimizerNoSSE scalar;
  State state;
  // The cost type is looked at only when the residuals are evaluated, so the error names
  // ResidualFunction::f and not computePose. It passes through the minimisation with its type,
  // title and raise site intact.
  const auto f = fatalOf([&] { run(scalar, scene, 0, HeadPoseMinimizer::LEAST_SQUARES, state); });
  EXPECT_EQ(f.title, "Fatal Error");
  EXPECT_EQ(f.message, "Cost function type not supported");
  EXPECT_EQ(f.function, "HeadTrackerPack::HeadPoseMinimizerNoSSE::ResidualFunction::f");
  // The vectorised form's plain residuals are recovered in RecoversAConstantVelocity.
}

TEST(HeadPoseMinimizer, VectorisedFeatureLimit)
{
  const Chain chain = pinholeChain();
  // One more than the vectorised form can hold.
  std::vector<TrackedFeature> previous(513, validFeature(true));
  for (auto& f : previous)
    f.inlier = false; // counted valid or not
  // Three valid current features, the least that computePose works on, so that the length of the
  // previous list is what decides.
  const std::vector<TrackedFeature> current(3, validFeature(true));
  State state;
  HeadPoseMinimizerSSE vectorised;
  // fatalOf is no use here: the limit is reported by an exception of another family, which it
  // would let through.
  try {
    vectorised.computePose(chain, previous, 0.1, current, 0.1, 0, 1, 1.0, 0.5, 1.0, state);
    ADD_FAILURE() << "no exception";
  } catch (const ov::exception::NotImplementedException& e) {
    EXPECT_EQ(e.code(), 999);
    EXPECT_EQ(e.message().toStdString(), "This feature is not yet implemented: Maximum number of feature reached");
    EXPECT_EQ(e.trace().front().function.toStdString(), "HeadTrackerPack::HeadPoseMinimizerSSE::initialize");
  }
  // The same limit for the current list, this time with valid features and no previous ones.
  std::vector<TrackedFeature> many(513, validFeature(false));
  EXPECT_THROW(vectorised.computePose(chain, {}, 0.1, many, 0.1, 0, 1, 1.0, 0.5, 1.0, state),
               ov::exception::NotImplementedException);
  // The scalar form takes the list that the vectorised one refused.
  HeadPoseMinimizerNoSSE scalar;
  EXPECT_NO_THROW(scalar.computePose(chain, previous, 0.1, current, 0.1, 0, 1, 1.0, 0.5, 1.0, state));
  // Exactly 512 fit.
  previous.pop_back();
  // 512 previous and 3 current features pass together, so the limit holds for each list by itself
  // and not for their sum.
  EXPECT_NO_THROW(vectorised.computePose(chain, previous, 0.1, current, 0.1, 0, 1, 1.0, 0.5, 1.0, state));
}

TEST(HeadPoseMinimizer, HuberWeighting)
{
  const double k = 1.5;
  // The square of the weighted residual is the Huber cost: e * e / 2 up to k, and k * (|e| - k /
  // 2) beyond. At e = k both give k * k / 2, so the two branches join without a step, and the sign
  // of e is kept.
  EXPECT_DOUBLE_EQ(HeadTrackerPack::detail::huberResidual(k, k), k / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(HeadTrackerPack::detail::huberResidual(-k, k), -k / std::sqrt(2.0));
  // Beyond the bound: 1.5 * (4 - 0.75) = 4.875, whose root is about 2.208.
  EXPECT_DOUBLE_EQ(HeadTrackerPack::detail::huberResidual(4.0, k), std::sqrt(k * (4.0 - k / 2)));
  // The aligned load and store need 16-byte addresses. One lane sits on the bound and the other
  // lies beyond it with a negative sign, so each lane must choose its own branch.
  alignas(16) double in[2] = {k, -4.0}, out[2];
  _mm_store_pd(out, HeadTrackerPack::detail::huberResidualLanes(_mm_load_pd(in), _mm_set1_pd(k)));
  // Compared exactly: the lanes have to reproduce the scalar result to the last bit, not just come
  // close.
  EXPECT_EQ(out[0], HeadTrackerPack::detail::huberResidual(in[0], k));
  EXPECT_EQ(out[1], HeadTrackerPack::detail::huberResidual(in[1], k));
}

TEST(HeadPoseMinimizer, FatalPreconditions)
{
  const Scene scene(5);
  // A nonzero k1 makes the chain non-linear, which the vectorised form refuses and the scalar form
  // accepts.
  const Chain distorted = pinholeChain(0.1);
  struct Case
  {
    bool vectorised;
    const Chain* chain;
    double elapsed2;
    int type, cost;
    double dampening;
    const char* message;
    const char* function;
  };
  // Each case breaks one condition and leaves the others valid, so the message can have only one
  // source. The expected functions show where a condition is checked: times, chain and minimiser
  // type in computePose, dampening in initialize, and the cost type not before the first
  // evaluation. An elapsed time of exactly 0 is refused as well.
  const Case cases[] = {
      {false, &scene.chain, 0.0, 0, 1, 1.0, "Precondition failure: elapsed_time2>0", "HeadTrackerPack::HeadPoseMinimizerNoSSE::computePose"},
      {true, &scene.chain, -1.0, 0, 1, 1.0, "Precondition failure: elapsed_time2>0", "HeadTrackerPack::HeadPoseMinimizerSSE::computePose"},
      {true, &distorted, 0.1, 0, 1, 1.0, "Precondition failure: itc_h1.isLinear()", "HeadTrackerPack::HeadPoseMinimizerSSE::computePose"},
      {false, &scene.chain, 0.1, 2, 1, 1.0, "Minimizer type not supported", "HeadTrackerPack::HeadPoseMinimizerNoSSE::computePose"},
      {true, &scene.chain, 0.1, 2, 1, 1.0, "Minimizer type not supported", "HeadTrackerPack::HeadPoseMinimizerSSE::computePose"},
      {false, &scene.chain, 0.1, 0, 2, 1.0, "Cost function type not supported", "HeadTrackerPack::HeadPoseMinimizerNoSSE::ResidualFunction::f"},
      {true, &scene.chain, 0.1, 0, 2, 1.0, "Cost function type not supported", "HeadTrackerPack::HeadPoseMinimizerSSE::ResidualFunction::f"},
      {false, &scene.chain, 0.1, 0, 1, -0.5, "Precondition failure: motion01_dampening>=0", "HeadTrackerPack::HeadPoseMinimizerNoSSE::initialize"},
      {true, &scene.chain, 0.1, 0, 1, -0.5, "Precondition failure: motion01_dampening>=0", "HeadTrackerPack::HeadPoseMinimizerSSE::initialize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto minimizer = make(c.vectorised);
    State state;
    const auto f = fatalOf([&] {
      minimizer->computePose(*c.chain, scene.previous, 0.1, scene.current, c.elapsed2, c.type, c.cost,
                             1.0, 0.5, c.dampening, state);
    });
    // Stops at a call that did not throw, whose empty strings would only produce misleading
    // mismatches.
    ASSERT_TRUE(f.thrown);
    EXPECT_EQ(f.title, "Fatal Error");
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.function, c.function);
  }
  // The scalar form takes a distorted chain.
  HeadPoseMinimizerNoSSE scalar;
  State state;
  EXPECT_FALSE(fatalOf([&] {
                 scalar.computePose(distorted, scene.previous, 0.1, scene.current, 0.1, 0, 1, 1.0, 0.5, 1.0, state);
               }).thrown);
}

TEST(HeadPoseMinimizer, ClearedFeaturesCarryNoWeight)
{
  // A variance of DBL_MAX marks a location without information. Its factor must be exactly zero,
  // although the product of the two variances overflows to infinity.
  const auto zero = HeadPoseMinimizer::whiteningFactor({DBL_MAX, 0.0, DBL_MAX});
  EXPECT_EQ(zero, (std::array<double, 3>{0.0, 0.0, 0.0}));
  // Read as a symmetric 2x2 matrix this has the determinant 1 - 4 = -3, so it is no covariance and
  // gets no weight; a NaN entry below is treated the same way.
  EXPECT_EQ(HeadPoseMinimizer::whiteningFactor({1.0, 2.0, 1.0}), (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_EQ(HeadPoseMinimizer::whiteningFactor({NAN, 0.0, 1.0}), (std::array<double, 3>{0.0, 0.0, 0.0}));

  // A wildly wrong feature whose location was cleared leaves the answer alone.
  Scene scene;
  TrackedFeature wrong = scene.current.front();
  // Clearing comes first and the fields are set afterwards, so the feature counts as a valid
  // inlier with a motion score. Only its cleared uncertainty can keep the absurd values out of the
  // answer.
  wrong.clearLocation();
  wrong.inlier = true;
  wrong.located = ov::vector::fVector2(5000.0f, -3000.0f);
  wrong.motion = ov::vector::fVector2(900.0f, 900.0f);
  wrong.motion_score = 1.0f;
  // Added to both lists, since location and motion residuals of current features and motion
  // residuals of previous ones are weighted separately.
  scene.current.push_back(wrong);
  scene.previous.push_back(wrong);
  for (bool vectorised : {false, true}) {
    const auto minimizer = make(vectorised);
    State state;
    const double rms = run(*minimizer, scene, 0, HeadPoseMinimizer::HUBER, state);
    EXPECT_TRUE(std::isfinite(rms));
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(state[i], scene.truth[i], 2e-3) << i;
  }
}

// A minimiser whose residual function raises a program error of another module.
class FailingMinimizer final : public HeadPoseMinimizer
{
public:
  double computePose(const Chain&, const std::vector<TrackedFeature>&, double,
                     const std::vector<TrackedFeature>&, double, int minimizer_type, int, double,
                     double, double, std::vector<double>& state) override
  {
    // A local class with 6 unknowns, matching the state assigned below, and 8 residuals. Its f
    // never returns, so the first evaluation by either minimiser raises the error.
    struct Failing final : ov::optimization::LeastSquaresFunction<double>
    {
      Failing() : LeastSquaresFunction<double>(6, 8) {}
      void f(const double*, double*) override
      {
        throw Debug::Error<Failing>("Other", "inner trouble", DEBUG_CODE_LOCATION);
      }
    } function;
    state.assign(6, 0.0);
    // The location handed over here is the one the translated error reports, in place of the throw
    // inside f.
    return minimise(function, minimizer_type, state, DEBUG_CODE_LOCATION);
  }
};

TEST(HeadPoseMinimizer, ProgramErrorsWhileMinimisingAreItsOwn)
{
  for (int type : {HeadPoseMinimizer::LEVENBERG_MARQUARDT, HeadPoseMinimizer::TRUST_REGION}) {
    FailingMinimizer minimizer;
    State state;
    try {
      // Empty feature lists are fine: this computePose ignores them and goes straight to minimise.
      minimizer.computePose(pinholeChain(), {}, 0.1, {}, 0.1, type, 1, 1.0, 0.5, 1.0, state);
      ADD_FAILURE() << "no error";
    } catch (const Debug::Error<HeadPoseMinimizer>& e) {
      // The title "Other" and the type Debug::Error<Failing> are replaced, while the message
      // survives. This differs from a FatalProgramError, which leaves the minimisation unchanged.
      EXPECT_EQ(e.title(), "HeadPoseMinimizer");
      EXPECT_EQ(e.message(), "inner trouble");
      EXPECT_EQ(e.trace().front().function(), "head_pose_minimizer_test::FailingMinimizer::computePose");
    }
  }
}

} // namespace head_pose_minimizer_test
