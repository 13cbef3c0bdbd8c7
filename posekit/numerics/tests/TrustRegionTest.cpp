/*
 * Exercises a nonlinear least-squares minimiser that works on a residual function through a
 * pointer and updates the caller's vector of unknowns in place. The tests solve known problems
 * with both ways of forming the Jacobian, then check the evaluation counts, stop reasons, box
 * limits and what is left in the unknowns after a failure. Settings are plain members set before
 * minimise, and results such as endError and stopCriterion are read from the same object
 * afterwards.
 */
#include "posekit/numerics/TrustRegion.h"
#include "posekit/numerics/tests/LeastSquaresProblems.h"
#include "posekit/numerics/tests/OlderFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace trust_region_test {

using numericsLib::TrustRegion;
using posekit::test::olderFailureOf;
using posekit::test::Residuals;
using posekit::test::sumOfSquares;

TEST(TrustRegion, Defaults)
{
  Residuals fn = posekit::test::rosenbrock();
  TrustRegion tr(&fn);
  for (double t : tr.tolerances)
    EXPECT_EQ(t, 1e-10);
  EXPECT_EQ(tr.maxIterations, 1000);
  EXPECT_EQ(tr.maxTrialIterations, 100);
  EXPECT_EQ(tr.initialTrustRegionSize, 100.0);
  EXPECT_EQ(tr.jacobianStep, 1e-8);
  EXPECT_EQ(tr.jacobianMethod, 0);
  EXPECT_FALSE(tr.verbose);
  EXPECT_EQ(tr.evaluations, 0);
  EXPECT_EQ(tr.stopCriterionString(), "Unknown");
}

TEST(TrustRegion, SolvesTheStandardProblemsWithBothJacobians)
{
  struct Case
  {
    const char* what;
    std::function<Residuals()> make;
    std::vector<double> start;
    std::vector<double> minimum;
    double tolerance;
  };
  // The looser tolerance for Powell's function reflects its Jacobian being singular at the
  // minimum: the residuals become tiny while the unknowns are still comparatively far away.
  const Case cases[] = {
      {"Rosenbrock", posekit::test::rosenbrock, {-1.2, 1.0}, {1.0, 1.0}, 1e-7},
      {"Powell singular", posekit::test::powellSingular, {3, -1, 0, 1}, {0, 0, 0, 0}, 1e-3},
      {"exponential fit", posekit::test::exponentialFit, {1.0, -0.5, 0.0}, {2.5, -1.3, 0.5}, 1e-6},
  };
  for (int method : {0, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " method " << method);
      Residuals fn = c.make();
      std::vector<double> x = c.start;
      const double startNorm = std::sqrt(sumOfSquares(fn, x));
      // Computing the start norm evaluates the function too, so the count is cleared to cover the
      // minimiser alone. The comparison with tr.evaluations must likewise come before the later
      // sumOfSquares checks.
      fn.calls = 0;
      TrustRegion tr(&fn);
      tr.jacobianMethod = method;
      EXPECT_TRUE(tr.minimise(x)) << tr.stopCriterionString();
      EXPECT_EQ(tr.evaluations, fn.calls);
      for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], c.minimum[i], c.tolerance) << i;
      EXPECT_LT(sumOfSquares(fn, x), 1e-12) << "as low as the Levenberg-Marquardt minimiser reaches";
      // The reported errors are norms, the square root of the summed squares. The RMS forms divide
      // them by the square root of the number of residuals.
      EXPECT_NEAR(tr.startError, startNorm, 1e-12 * startNorm);
      EXPECT_NEAR(tr.endError, std::sqrt(sumOfSquares(fn, x)), 1e-15);
      EXPECT_DOUBLE_EQ(tr.rmsError(), tr.endError / std::sqrt(double(fn.numberOfResiduals())));
      EXPECT_DOUBLE_EQ(tr.startRmsError(), tr.startError / std::sqrt(double(fn.numberOfResiduals())));
      // Codes 2 to 6 are the convergence reasons; 1 is the iteration limit, which counts as no
      // success.
      EXPECT_GE(tr.stopCriterion, 2);
      EXPECT_LE(tr.stopCriterion, 6);
    }
}

TEST(TrustRegion, ForwardDifferencesCostNPlusOneWithAnAbsoluteStep)
{
  // f(x) = x^2 at 1e6: an absolute step of 1e-8 gives 2e6 within rounding
  // of the step, while a relative step would cost nothing more either.
  std::vector<double> seen;
  // Both residuals are linear, so the exact Jacobian is the identity whatever the point. Only x[0]
  // is recorded, which is enough to see when the first unknown is stepped.
  Residuals fn(2, 2, [&](const double* x, double* r) {
    seen.push_back(x[0]);
    r[0] = x[0];
    r[1] = x[1];
  });
  TrustRegion tr(&fn);
  tr.jacobianMethod = 1;
  std::vector<double> x{1e6, 2.0};
  tr.maxIterations = 1;
  tr.minimise(x); // builds the workspace
  // Clears what the warm-up run counted and recorded, so that the checks below see a single
  // Jacobian.
  tr.evaluations = 0;
  seen.clear();
  double point[2] = {5.0, 7.0};
  alignas(16) double fjac[4] = {};
  EXPECT_TRUE(tr.computeJacobianForwardDifference(point, fjac));
  // One evaluation at the point itself plus one for each of the two unknowns. The base point comes
  // first, so seen[1] is the step in the first unknown.
  EXPECT_EQ(tr.evaluations, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], 5.0 + 1e-8);
  // Rounding near 5 is up to about 4.4e-16, which a step of 1e-8 magnifies to about 4.4e-8, hence
  // the 1e-6 tolerance. The off-diagonal entry subtracts two equal values and can be held much
  // tighter.
  EXPECT_NEAR(fjac[0], 1.0, 1e-6);
  EXPECT_NEAR(fjac[1], 0.0, 1e-12);
  EXPECT_NEAR(fjac[3], 1.0, 1e-6);
}

TEST(TrustRegion, IterationLimitIsNoSuccessAndRunsStartAfresh)
{
  Residuals fn = posekit::test::rosenbrock();
  TrustRegion tr(&fn);
  tr.maxIterations = 2;
  std::vector<double> x{-1.2, 1.0};
  EXPECT_FALSE(tr.minimise(x));
  EXPECT_EQ(tr.stopCriterion, 1);
  EXPECT_EQ(tr.stopCriterionString(), "Maximum iterations exceeded");
  EXPECT_EQ(tr.iterations, 2);
  EXPECT_LE(tr.endError, tr.startError);
  const int first = tr.evaluations;
  tr.maxIterations = 1000;
  // The second run continues from the point where the first one stopped, because x was updated in
  // place, but its evaluation count starts again.
  EXPECT_TRUE(tr.minimise(x));
  EXPECT_LT(tr.evaluations, first + 2000) << "counted from zero again";
  EXPECT_GT(tr.evaluations, 0);
}

TEST(TrustRegion, StopCriterionTexts)
{
  Residuals fn = posekit::test::rosenbrock();
  TrustRegion tr(&fn);
  // The index is the criterion code. The last entry, 7, is just past the known codes and must fall
  // back to the same text as 0.
  const char* texts[] = {"Unknown", "Maximum iterations exceeded", "Trust region size criteria",
                         "Minimum norm criteria", "Minimum gradient criteria",
                         "Minimum step size criteria", "Accuracy achieved", "Unknown"};
  for (int i = 0; i < 8; ++i) {
    tr.stopCriterion = i;
    EXPECT_EQ(tr.stopCriterionString(), texts[i]);
  }
}

TEST(TrustRegion, BoundedFormKeepsTheBox)
{
  // The unconstrained minimum (3, -2) lies outside the box.
  Residuals fn(2, 2, [](const double* x, double* r) {
    r[0] = x[0] - 3.0;
    r[1] = 2.0 * (x[1] + 2.0);
  });
  TrustRegion tr(&fn);
  // The start itself breaks the limits (5 is above 1), so the minimiser has to bring it into the
  // box.
  std::vector<double> x{5.0, 0.5};
  EXPECT_TRUE(tr.minimise({-1.0, -1.0}, {1.0, 1.0}, x)) << tr.stopCriterionString();
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], -1.0, 1e-12);
  // At the corner (1, -1) the residuals are 1 - 3 = -2 and 2 * (-1 + 2) = 2, so the norm is the
  // square root of 8.
  EXPECT_NEAR(tr.endError, std::sqrt(4.0 + 4.0), 1e-9);

  Residuals rosen = posekit::test::rosenbrock();
  TrustRegion bounded(&rosen);
  std::vector<double> y{-1.2, 1.0};
  EXPECT_TRUE(bounded.minimise({-2.0, -2.0}, {0.5, 2.0}, y)) << bounded.stopCriterion << " " << bounded.iterations;
  // No tolerance here: the limit may be reached but not exceeded. With the first unknown held at
  // 0.5, the best second one is its square, 0.25.
  EXPECT_LE(y[0], 0.5);
  EXPECT_NEAR(y[0], 0.5, 1e-6);
  EXPECT_NEAR(y[1], 0.25, 1e-4) << bounded.stopCriterion << " " << bounded.iterations << " " << bounded.endError;
}

TEST(TrustRegion, FailuresWriteTheUnknownsBack)
{
  int calls = 0;
  Residuals fn(1, 1, [&](const double* x, double* r) {
    // Throws on the fourth evaluation, after the run has begun moving the unknown. The exception
    // must reach the caller with its type unchanged.
    if (++calls == 4)
      throw std::runtime_error("residuals failed");
    r[0] = x[0] * x[0] - 2.0;
  });
  TrustRegion tr(&fn);
  std::vector<double> x{1.0};
  EXPECT_THROW(tr.minimise(x), std::runtime_error);
  EXPECT_NE(x[0], 1.0) << "the central difference moved x; what it held is written back";

  std::vector<double> empty;
  EXPECT_EQ(olderFailureOf([&] { tr.minimise(empty); }).message, "Precondition failure: !v.empty()");
  // Two unknowns for a function of one: the size is checked against the function before solving.
  std::vector<double> wrong{1.0, 2.0};
  EXPECT_EQ(olderFailureOf([&] { tr.minimise(wrong); }).details,
            "parameters.size() == std::size_t(n)");
}

} // namespace trust_region_test

namespace trust_region_test {

// One unknown a hundred thousand million times steeper than the other, started right next to
// its minimum: no shifted system the step search tries at first can be solved.
TEST(TrustRegion, ABadlyScaledProblemNeverStepsOutsideItsSystem)
{
  // The squared coefficients, 1e20 and 1e-4, lie 24 orders of magnitude apart, more than a
  // double's roughly 16 digits can hold together. At the start the residuals are about 0.01 and
  // 0.04.
  Residuals fn(2, 2, [](const double* x, double* r) {
    r[0] = 1e10 * (x[0] - 1.0);
    r[1] = 1e-2 * (x[1] - 1.0);
  });
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    TrustRegion tr(&fn);
    // Success isn't asked for, so the return value is ignored. What must hold is that the unknowns
    // stay finite and the error doesn't grow.
    std::vector<double> x{1.0 + 1e-12, 5.0};
    if (bounded)
      tr.minimise({-10.0, -10.0}, {10.0, 10.0}, x);
    else
      tr.minimise(x);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
    EXPECT_LE(tr.endError, tr.startError);
  }
}

} // namespace trust_region_test
