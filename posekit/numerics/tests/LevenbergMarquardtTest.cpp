/*
 * Runs the minimiser on small least-squares problems and pins what callers can observe: the
 * defaults, the status and its text, the evaluation counts, the start and end errors, the report
 * and the log entry. Residual functions count their own calls, so the tests can compare that count
 * with the numbers the minimiser gives. Many tests follow one path: settings are filled in, a
 * minimiser is built over the function, minimize changes the vector in place, and the results are
 * then read from the minimiser. The box tests cover both the mapping between bounded and internal
 * unknowns and whole runs through it.
 */
#include "posekit/numerics/LevenbergMarquardt.h"

#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/numerics/tests/LeastSquaresProblems.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace levenberg_marquardt_test {

using ov::optimization::BoxConstrainedFunction;
using ov::optimization::LeastSquaresFunction;
using LM = ov::optimization::LevenbergMarquardt<double>;
using posekit::test::failureOf;
using posekit::test::preconditionText;
using posekit::test::Residuals;
using posekit::test::exponentialFit;
using posekit::test::powellSingular;
using posekit::test::rosenbrock;
using posekit::test::sumOfSquares;

TEST(LevenbergMarquardt, DefaultSettings)
{
  const LM::Settings s;
  EXPECT_EQ(s.maxFunctionEvaluations, 200u);
  EXPECT_EQ(s.xtol, 1.4901161193847656e-08);
  EXPECT_EQ(s.ftol, 1.4901161193847656e-08);
  EXPECT_EQ(s.epsfcn, 1.4901161193847656e-08);
  EXPECT_EQ(s.gtol, 0.0);
  EXPECT_EQ(s.factor, 100.0);
  EXPECT_TRUE(s.diag.empty());
  EXPECT_FALSE(s.verbose);

  // Built from a function, the settings scale the evaluation limit with the number of unknowns:
  // four unknowns give 4 x 200 = 800. Without a function the limit stays at 200.
  auto fn = powellSingular();
  EXPECT_EQ(LM::Settings(fn).maxFunctionEvaluations, 800u); // 200 n, not 200 (n + 1)
  LM lm(fn);
  EXPECT_EQ(lm.settings().maxFunctionEvaluations, 800u);
  // Before a run the status is 0, the same value that improper input gives, so a status of 0 alone
  // does not show that a run took place.
  EXPECT_EQ(lm.status(), 0);
  EXPECT_EQ(lm.numIterations(), 0u);
  EXPECT_EQ(lm.startError(), 0.0);
}

TEST(LevenbergMarquardt, ConvergesOnStandardProblems)
{
  struct Case
  {
    const char* what;
    std::function<Residuals()> make;
    std::vector<double> start;
    std::vector<double> minimum;
    double tolerance;
    std::uint32_t maxfev;
  };
  // Limits of 400 and 600 equal the default of 200 per unknown for two and three unknowns.
  // Powell's function has a singular Jacobian at its minimum, so convergence there is slow; it
  // gets 20000 instead of 800 and a looser tolerance on the unknowns.
  const Case cases[] = {
      {"Rosenbrock from (-1.2, 1)", rosenbrock, {-1.2, 1.0}, {1.0, 1.0}, 1e-7, 400},
      {"Powell singular from (3, -1, 0, 1)", powellSingular, {3, -1, 0, 1}, {0, 0, 0, 0}, 1e-3, 20000},
      {"exponential curve fit", exponentialFit, {1.0, -0.5, 0.0}, {2.5, -1.3, 0.5}, 1e-6, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Residuals fn = c.make();
    std::vector<double> x = c.start;
    const double startSum = sumOfSquares(fn, x); // one call before the run
    LM lm(fn);
    LM::Settings settings(fn);
    settings.maxFunctionEvaluations = c.maxfev;
    lm.setSettings(settings);
    EXPECT_TRUE(lm.minimize(x)) << lm.statusString();
    // Taken before the checks below, because each further sumOfSquares on the same function adds a
    // call and would upset the comparison with the minimiser's own total.
    const auto callsOfTheRun = static_cast<std::uint32_t>(fn.calls);
    ASSERT_EQ(x.size(), c.minimum.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      EXPECT_NEAR(x[i], c.minimum[i], c.tolerance) << i;
    EXPECT_LT(sumOfSquares(fn, x), 1e-12);
    // startError is the norm, not the sum of squares, hence the root. The tolerance is relative
    // because the start sums differ between the problems.
    EXPECT_NEAR(lm.startError(), std::sqrt(startSum), 1e-12 * std::sqrt(startSum));
    EXPECT_NEAR(lm.endError(), std::sqrt(sumOfSquares(fn, x)), 1e-15);
    // One print request per Jacobian plus the closing one; every Jacobian
    // costs n calls; the total counts all calls made by the method.
    EXPECT_EQ(lm.numIterations(), lm.numJacobianEvaluations() + 1);
    EXPECT_EQ(lm.numTotalFunctionEvaluations(),
              lm.numFunctionEvaluations() + lm.numJacobianEvaluations() * fn.numberOfUnknowns());
    EXPECT_EQ(callsOfTheRun, lm.numTotalFunctionEvaluations() + 3)
        << "besides the method's own calls: one before the run, the start and the end error";
  }
}

TEST(LevenbergMarquardt, EvaluationBudgetOfASixParameterProblem)
{
  // A slowly converging problem of six unknowns: each outer iteration costs
  // one trial step and six Jacobian columns, so 200 evaluations allow about 28.
  Residuals fn(6, 8, [](const double* x, double* r) {
    // All residuals vanish where every unknown is 1: the squares are 0, 1 x 1 x 1 - 1 = 0 and 1 +
    // 1 + 1 - 3 = 0. The squared terms also lose their slope there, which makes the approach slow.
    for (int i = 0; i < 6; ++i)
      r[i] = std::pow(x[i] - 1.0, 2) * 10.0;
    r[6] = x[0] * x[1] * x[2] - 1.0;
    r[7] = x[3] + x[4] + x[5] - 3.0;
  });
  LM::Settings s;
  // With both tolerances at 0 the usual convergence tests cannot end the run early, so the
  // evaluation limit does.
  s.ftol = 0;
  s.xtol = 0;
  LM lm(fn, s);
  std::vector<double> x = {30, -20, 15, 9, -7, 40};
  const std::vector<double> start = x;
  const bool ok = lm.minimize(x);
  EXPECT_FALSE(ok);
  EXPECT_EQ(lm.status(), LM::TOO_MANY_ITERATIONS);
  EXPECT_EQ(lm.statusString(), "TOO_MANY_ITERATIONS");
  EXPECT_GE(lm.numTotalFunctionEvaluations(), 200u);
  // The limit is tested after a trial step, not inside a Jacobian. If 199 evaluations are used
  // when a new iteration begins, six columns and one trial step bring the total to 206.
  EXPECT_LE(lm.numTotalFunctionEvaluations(), 206u);
  EXPECT_GE(lm.numJacobianEvaluations(), 26u);
  // With no rejected step the total is 1 + 7k after k Jacobians: 197 for 28, 204 for 29, so 29 is
  // the most that can occur. Each rejected step spends an evaluation without a new Jacobian, which
  // is why the lower bound leaves some room.
  EXPECT_LE(lm.numJacobianEvaluations(), 29u);
  // The last accepted point is returned.
  EXPECT_LT(sumOfSquares(fn, x), sumOfSquares(fn, start));
  EXPECT_DOUBLE_EQ(lm.endError(), std::sqrt(sumOfSquares(fn, x)));

  // A limit of 0 ends after the first iteration.
  s.maxFunctionEvaluations = 0;
  lm.setSettings(s);
  x = start;
  EXPECT_FALSE(lm.minimize(x));
  EXPECT_EQ(lm.status(), LM::TOO_MANY_ITERATIONS);
  // A limit of 0 is not improper input here: the first Jacobian and a trial step are still made
  // before the limit is looked at.
  EXPECT_EQ(lm.numJacobianEvaluations(), 1u);
}

TEST(LevenbergMarquardt, PreconditionsInOrder)
{
  struct Case
  {
    const char* what;
    std::uint32_t n, m;
    std::size_t parameters;
    std::size_t diag;
    const char* expression;
  };
  // Cases that break two rules fix the order of the checks: with no residuals and no unknowns the
  // residual message wins, and a wrong parameter count is reported before a wrong diag length. The
  // strings are compared with the failure message, so rewording a condition in the minimiser means
  // changing it here too.
  const Case cases[] = {
      {"no residuals (and no unknowns)", 0, 0, 0, 0, "m > 0 && \"Number of residuals is zero\""},
      {"no unknowns", 0, 3, 0, 0, "n > 0 && \"Number of unknowns is zero\""},
      {"fewer residuals than unknowns", 3, 2, 3, 0,
       "m >= n && \"Number of unknowns is greater than number of residuals\""},
      {"wrong parameter count (and bad diag)", 2, 3, 1, 1,
       "parameters.size() == n && \"Number of unknowns is not equal to the number of "
       "parameters\""},
      {"diag of wrong length", 2, 3, 2, 1,
       "(_settings.diag.size() == n || _settings.diag.empty()) && \"Parameter diag has incorrect "
       "length\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool emptyCall = false;
    Residuals fn(c.n, c.m, [&](const double*, double* r) {
      // Records any call made with an empty problem; the size checks for zero have to come before
      // the start error is computed.
      if (c.n == 0 || c.m == 0)
        emptyCall = true;
      for (std::uint32_t i = 0; i < c.m; ++i)
        r[i] = 1.0;
    });
    LM::Settings s;
    s.diag.assign(c.diag, 1.0);
    LM lm(fn, s);
    std::vector<double> x(c.parameters, 0.5);
    EXPECT_EQ(failureOf([&] { lm.minimize(x); }).message, preconditionText(c.expression));
    EXPECT_FALSE(emptyCall);
    // Only the case with three unknowns and two residuals gets in here. Both residuals are 1, so
    // the start error is sqrt(1 + 1).
    if (c.m < c.n && c.n > 0 && c.m > 0) {
      EXPECT_EQ(fn.calls, 1) << "the start error is computed before the check";
      EXPECT_DOUBLE_EQ(lm.startError(), std::sqrt(2.0));
    }
  }
}

TEST(LevenbergMarquardt, ImproperNumericInputGivesStatusZero)
{
  struct Case
  {
    const char* what;
    std::function<void(LM::Settings&)> spoil;
  };
  // Each entry spoils a single setting. Such values end the run with status 0 and a false return,
  // unlike the size errors, which fail a precondition.
  const Case cases[] = {
      {"negative xtol", [](LM::Settings& s) { s.xtol = -1e-9; }},
      {"negative ftol", [](LM::Settings& s) { s.ftol = -1e-9; }},
      {"negative gtol", [](LM::Settings& s) { s.gtol = -1e-9; }},
      {"factor 0", [](LM::Settings& s) { s.factor = 0.0; }},
      {"a diag entry 0", [](LM::Settings& s) { s.diag = {1.0, 0.0}; }},
      {"a diag entry negative", [](LM::Settings& s) { s.diag = {-1.0, 1.0}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Residuals fn = rosenbrock();
    LM::Settings s;
    c.spoil(s);
    LM lm(fn, s);
    std::vector<double> x = {-1.2, 1.0};
    EXPECT_FALSE(lm.minimize(x));
    EXPECT_EQ(lm.status(), 0);
    EXPECT_EQ(lm.statusString(), "ERROR_DODGY_INPUT");
    EXPECT_EQ(x, (std::vector<double>{-1.2, 1.0}));
    // The single iteration is the closing print request, which is made even though the input was
    // rejected before the first evaluation.
    EXPECT_EQ(lm.numIterations(), 1u);
    EXPECT_EQ(lm.numFunctionEvaluations(), 0u);
    EXPECT_EQ(fn.calls, 2) << "only the start and end errors";
  }
  // Positive scales are used as given.
  Residuals fn = rosenbrock();
  LM::Settings s;
  s.diag = {1.0, 2.0};
  LM lm(fn, s);
  std::vector<double> x = {-1.2, 1.0};
  EXPECT_TRUE(lm.minimize(x));
  EXPECT_NEAR(x[0], 1.0, 1e-7);
}

TEST(LevenbergMarquardt, StatusTexts)
{
  // Drive the status through a function whose call sets it: a minimiser
  // over a constant function ends with 4 (gradient 0) at once.
  Residuals fn(1, 2, [](const double*, double* r) {
    r[0] = 3.0;
    r[1] = 4.0;
  });
  LM lm(fn);
  std::vector<double> x = {0.0};
  EXPECT_TRUE(lm.minimize(x));
  EXPECT_EQ(lm.status(), LM::CONVERGED_GTOL);
  EXPECT_EQ(lm.statusString(), "CONVERGED_GTOL");

  // A zero-residual problem reaches the relative-reduction test.
  Residuals line(2, 3, [](const double* x, double* r) {
    r[0] = x[0] - 1.0;
    r[1] = x[1] + 2.0;
    r[2] = x[0] + x[1] + 1.0;
  });
  LM lm2(line);
  std::vector<double> y = {5.0, 5.0};
  EXPECT_TRUE(lm2.minimize(y));
  EXPECT_TRUE(lm2.statusString() == "CONVERGED_FTOL" || lm2.statusString() == "CONVERGED_XTOL" ||
              lm2.statusString() == "CONVERGED_XFTOL")
      << lm2.statusString();
  // The status values 1, 2 and 3 behave as two bits, one for each test, with 3 meaning both.
  // Masking them off leaves 0, whereas 4, the gradient status, would leave 4.
  EXPECT_EQ(lm2.status() & ~3, 0);
}

TEST(LevenbergMarquardt, ErrorsAreNormsAndTheReportIsExact)
{
  Residuals fn(1, 2, [](const double*, double* r) {
    r[0] = 3.0;
    r[1] = 4.0;
  });
  LM lm(fn);
  std::vector<double> x = {0.0};
  const bool ok = lm.minimize(x);
  EXPECT_EQ(lm.startError(), 5.0);
  EXPECT_EQ(lm.endError(), 5.0);
  // The counts follow from one unknown and a gradient of 0: one evaluation at the start plus one
  // Jacobian column make 2, and one print request for the Jacobian plus the closing one make 2
  // iterations. The rms error is the norm divided by the root of the number of residuals, 5 /
  // sqrt(2).
  EXPECT_EQ(lm.report(ok), " Optimization results :\n"
                           "\tsuccessful : 1\n"
                           "\titerations : 2\n"
                           "\ttotal function evaluations : 2\n"
                           "\tfunction evaluations : 1\n"
                           "\tjacobian evaluations : 1\n"
                           "\tstopping criterian : CONVERGED_GTOL\n"
                           "\tstart error : 5\n"
                           "\tend error : 5\n"
                           "\tstart rms error : 3.5355339059327373\n"
                           "\tend rms error : 3.5355339059327373\n");
  // The success line prints the argument, not the stored status: this run converged and still
  // reports 0.
  EXPECT_NE(lm.report(false).find("\tsuccessful : 0\n"), std::string::npos);

  // 17 significant digits.
  Residuals root2(1, 1, [](const double*, double* r) { r[0] = std::sqrt(2.0); });
  LM lm2(root2);
  std::vector<double> y = {0.0};
  lm2.minimize(y);
  EXPECT_NE(lm2.report(true).find("\tstart error : 1.4142135623730951\n"), std::string::npos);
}

// A residual function that throws on its k-th call: when the start error is
// computed (1), at lmdif's first evaluation (2), inside the first Jacobian
// with an unknown moved by its difference step (3), or after accepted steps
// (15). A run before it on the same minimiser leaves counts that must not
// survive.
TEST(LevenbergMarquardt, ThrowingResidualFunctionLeavesTheParametersAndNoStaleResults)
{
  for (const bool boxed : {false, true}) {
    for (const int k : {1, 2, 3, 15}) {
      SCOPED_TRACE(std::string(boxed ? "box form" : "plain form") + ", throw at call " +
                   std::to_string(k));
      int throwAt = 0;
      Residuals base = rosenbrock();
      Residuals fn(2, 2, [&](const double* x, double* r) {
        // The throw comes before base is called, so base.calls holds only the completed calls, k -
        // 1 at the throw. While throwAt is 0 the condition cannot hold, and the first run goes
        // through undisturbed.
        if (base.calls + 1 == throwAt)
          throw std::runtime_error("residuals failed");
        base.f(x, r);
      });
      LM lm(fn);
      const std::vector<double> lower = {-3.0, -3.0}, upper = {3.0, 3.0};
      const auto run = [&](std::vector<double>& x) {
        return boxed ? lm.minimize(lower, upper, x) : lm.minimize(x);
      };
      std::vector<double> x = {-1.2, 1.0};
      ASSERT_TRUE(run(x));
      // The first run must leave counts above zero, or the checks for stale results below would
      // prove nothing.
      ASSERT_GT(lm.numIterations(), 1u);

      base.calls = 0;
      throwAt = k;
      const std::vector<double> start = {-1.2, 1.0};
      x = start;
      EXPECT_THROW(run(x), std::runtime_error);
      ASSERT_EQ(base.calls, k - 1) << "the throw came at the call asked for";
      // An exact comparison: neither a difference step nor, in the box form, an internal value may
      // show in the caller's vector after the throw.
      EXPECT_EQ(x, start);
      EXPECT_EQ(lm.status(), 0);
      EXPECT_EQ(lm.numIterations(), 0u);
      EXPECT_EQ(lm.numTotalFunctionEvaluations(), 0u);
      EXPECT_EQ(lm.numFunctionEvaluations(), 0u);
      EXPECT_EQ(lm.numJacobianEvaluations(), 0u);
      EXPECT_EQ(lm.endError(), 0.0);
      Residuals probe = rosenbrock();
      // The start error survives once it has been computed, so it is 0 only when the very first
      // call throws. A fresh function computes the expected value, leaving base's count alone.
      EXPECT_EQ(lm.startError(), k == 1 ? 0.0 : std::sqrt(sumOfSquares(probe, start)));
    }
  }
}

TEST(LevenbergMarquardt, BoxMap)
{
  Residuals fn = rosenbrock();
  BoxConstrainedFunction<double> box(fn, {0.0, -2.0}, {4.0, 2.0});
  EXPECT_NEAR(box.lowerLogLimit(), -706.89362355, 1e-7);
  EXPECT_NEAR(box.upperLogLimit(), 709.19620864, 1e-7);

  // The expected internal values follow log((x - lower) / (upper - x)) + 308 log(10). For x = 1 in
  // [0, 4] the ratio is 1/3, and mapping back gives 4 x (1/3) / (4/3) = 1. At the midpoint the
  // ratio is 1 and only the offset remains.
  const struct
  {
    const char* what;
    double x, internal, back;
  } cases[] = {
      {"midpoint", 2.0, 308.0 * std::log(10.0), 2.0},
      {"inside", 1.0, std::log(1.0 / 3.0) + 308.0 * std::log(10.0), 1.0},
      {"at the lower bound", 0.0, -307.0 * std::log(10.0), 0.0},
      {"below the lower bound", -5.0, -307.0 * std::log(10.0), 0.0},
      {"at the upper bound: the midpoint", 4.0, 308.0 * std::log(10.0), 2.0},
      {"above the upper bound: the midpoint", 9.0, 308.0 * std::log(10.0), 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> v = {c.x, 0.0};
    box.toInternal(v);
    EXPECT_DOUBLE_EQ(v[0], c.internal);
    box.toBounded(v);
    EXPECT_NEAR(v[0], c.back, 1e-12);
  }
  // Far outside on the internal side the map saturates at the bounds.
  std::vector<double> far = {-1e300, 1e300};
  // The comparisons are exact, so the exponential of such a large value must not turn into a NaN
  // on the way back.
  box.toBounded(far);
  EXPECT_EQ(far[0], 0.0);
  EXPECT_EQ(far[1], 2.0);
}

TEST(LevenbergMarquardt, BoxPreconditions)
{
  Residuals fn = rosenbrock();
  const struct
  {
    const char* what;
    std::vector<double> lower, upper;
    const char* expression;
  } cases[] = {
      {"lower of wrong size", {0.0}, {1.0}, "func.numberOfUnknowns() == lower_bound.size()"},
      {"sizes differ", {0.0, 0.0}, {1.0}, "lower_bound.size() == upper_bound.size()"},
      {"empty box", {0.0, 1.0}, {1.0, 1.0}, "lower_bound[i] < upper_bound[i]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LM lm(fn);
    std::vector<double> x = {0.5, 0.5};
    EXPECT_EQ(failureOf([&] { lm.minimize(c.lower, c.upper, x); }).message,
              preconditionText(c.expression));
  }
}

TEST(LevenbergMarquardt, BoxConstrainedMinimisation)
{
  // The unconstrained minimum (1, 1) lies inside the first box.
  {
    Residuals fn = rosenbrock();
    LM lm(fn);
    std::vector<double> x = {0.5, 0.5};
    EXPECT_TRUE(lm.minimize({0.0, 0.0}, {3.0, 3.0}, x)) << lm.statusString();
    EXPECT_NEAR(x[0], 1.0, 1e-5);
    EXPECT_NEAR(x[1], 1.0, 1e-5);
    EXPECT_LT(lm.endError(), 1e-5);
  }
  // Outside the box the result stays within it and improves on the start.
  {
    Residuals fn = rosenbrock();
    LM lm(fn);
    std::vector<double> x = {-0.5, 0.5};
    const double start = std::sqrt(sumOfSquares(fn, x));
    // The return value is not tested, only the point reached. The minimum at x[0] = 1 is cut off
    // by the bound 0.5, whose internal image lies at the far end of the logarithmic scale.
    lm.minimize({-1.0, -1.0}, {0.5, 2.0}, x);
    EXPECT_GE(x[0], -1.0);
    EXPECT_LE(x[0], 0.5);
    EXPECT_GE(x[1], -1.0);
    EXPECT_LE(x[1], 2.0);
    EXPECT_NEAR(x[0], 0.5, 1e-3);
    // The error refers to the caller's function at the caller's start, not to internal values.
    EXPECT_DOUBLE_EQ(lm.startError(), start);
    EXPECT_LT(lm.endError(), start);
  }
  // A start at the lower bound is frozen there; one above the upper bound
  // starts from the box midpoint.
  {
    // Each residual depends on one unknown only, so freezing the first cannot influence where the
    // second ends.
    Residuals fn(2, 2, [](const double* x, double* r) {
      r[0] = x[0] - 0.7;
      r[1] = x[1] - 0.7;
    });
    LM lm(fn);
    std::vector<double> x = {0.0, 5.0};
    lm.minimize({0.0, 0.0}, {1.0, 1.0}, x);
    // At the lower bound a difference step on the internal value leaves the bounded value at 0, so
    // the Jacobian column is zero and the unknown never moves.
    EXPECT_EQ(x[0], 0.0);
    EXPECT_NEAR(x[1], 0.7, 1e-5);
  }
}

} // namespace levenberg_marquardt_test

namespace levenberg_marquardt_test {

TEST(LevenbergMarquardt, VerboseWritesTheReportToTheLibraryLogAtInformationLevel)
{
  Residuals fn(1, 2, [](const double*, double* r) {
    r[0] = 3.0;
    r[1] = 4.0;
  });
  LM::Settings s(fn);
  s.verbose = true;
  LM lm(fn, s);
  std::vector<double> x = {0.0};
  {
    // The recorder lives in its own block, so it is gone before the next one is set up with
    // another level.
    const posekit::test::LogRecorder log(2);
    const bool ok = lm.minimize(x);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 2);
    EXPECT_EQ(entries[0].function, "ov::optimization::LevenbergMarquardt<double>::verbose");
    // The entry equals the report built afterwards with the returned flag, so both must come from
    // the same final results.
    EXPECT_EQ(entries[0].text, lm.report(ok));
    EXPECT_NE(entries[0].text.find("\tend rms error : 3.5355339059327373\n"), std::string::npos);
  }

  // Levels 0 (errors) and 1 (warnings) hold the report back.
  for (int level : {0, 1}) {
    const posekit::test::LogRecorder log(level);
    lm.minimize(x);
    EXPECT_TRUE(log.entries().empty()) << "logging level " << level;
  }

  // Without the setting nothing is written.
  s.verbose = false;
  lm.setSettings(s);
  // Level 3 would let the report through, so an empty log can only be due to the setting.
  const posekit::test::LogRecorder log(3);
  lm.minimize(x);
  EXPECT_TRUE(log.entries().empty());
}

} // namespace levenberg_marquardt_test
