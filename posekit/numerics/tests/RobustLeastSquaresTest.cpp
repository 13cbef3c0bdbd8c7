/*
 * Fits small residual models through the least-squares interface and checks what is left behind
 * after success, early stop and failure. A call to minimise takes a start vector, a limit on
 * evaluations and tolerances; the minimiser's trial points reach the model through
 * RobustLeastSquaresFunction, which copies them into the model's parameter vector before
 * computeResiduals reads it. The tests then look at that shared vector and at the stored verdict,
 * so the order of calls on one model matters.
 */
#include "posekit/numerics/RobustLeastSquares.h"

#include "posekit/numerics/LevenbergMarquardt.h"

#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace robust_least_squares_test {

using namespace posekit::test;
using NumericPack::RobustLeastSquaresFunction;
using NumericPack::RobustLeastSquaresInterface;
using Minimiser = ov::optimization::LevenbergMarquardt<double>;

// y = a·exp(b·x) sampled at ten points; residuals model - data, each counted
// as an evaluation. Destroying it raises a flag the test owns.
class ExponentialModel : public RobustLeastSquaresInterface
{
public:
  // The data come from the true a and b, so a perfect fit leaves zero residuals. With a = 2.5 and
  // b = -1.3 the sample at x = 0.1 is 2.5·exp(-0.13), about 2.195.
  ExponentialModel(double a, double b, bool* destroyed = nullptr)
      : RobustLeastSquaresInterface(2), _destroyed(destroyed)
  {
    for (int i = 0; i < 10; ++i) {
      _x.push_back(0.1 * i);
      _y.push_back(a * std::exp(b * 0.1 * i));
    }
  }
  ~ExponentialModel() override
  {
    // The flag is optional, and when given it must outlive the model.
    if (_destroyed)
      *_destroyed = true;
  }
  std::uint32_t numberOfResiduals() override { return static_cast<std::uint32_t>(_x.size()); }
  void computeResiduals(double* residuals) override
  {
    ++evaluations;
    for (std::size_t i = 0; i < _x.size(); ++i)
      residuals[i] = _parameters.at(0) * std::exp(_parameters.at(1) * _x[i]) - _y[i];
  }

  int evaluations = 0;

private:
  std::vector<double> _x, _y;
  bool* _destroyed;
};

// Residuals that are zero whatever the parameters.
class FlatModel : public RobustLeastSquaresInterface
{
public:
  // Both counts are free, so a test can ask for fewer residuals than unknowns, or for no unknowns.
  explicit FlatModel(std::size_t n, std::uint32_t m) : RobustLeastSquaresInterface(n), _m(m) {}
  std::uint32_t numberOfResiduals() override { return _m; }
  void computeResiduals(double* residuals) override
  {
    for (std::uint32_t i = 0; i < _m; ++i)
      residuals[i] = 0.0;
  }

private:
  std::uint32_t _m;
};

TEST(RobustLeastSquares, ConstructionGivesZeroParametersAndNoVerdict)
{
  const ExponentialModel model(1.0, 1.0);
  EXPECT_EQ(model.parameters(), std::vector<double>(2, 0.0));
  EXPECT_EQ(model.costFunctionType(), 0);
  EXPECT_EQ(model.costFunctionParameter(), 0.0);
  EXPECT_FALSE(model.lastConverged());
  EXPECT_EQ(model.lastStatus(), 0);
}

TEST(RobustLeastSquares, FitsTheModelAndKeepsTheMinimisersVerdict)
{
  ExponentialModel model(2.5, -1.3);
  const double end = model.minimise({1.0, 0.0}, 1000, 1e-12, 1e-12, 0.0);
  EXPECT_LT(end, 1e-10);
  ASSERT_EQ(model.parameters().size(), 2u);
  EXPECT_NEAR(model.parameters()[0], 2.5, 1e-9);
  EXPECT_NEAR(model.parameters()[1], -1.3, 1e-9);
  EXPECT_TRUE(model.lastConverged());
  // Which tolerance is met first is not pinned down; a status from CONVERGED_FTOL through
  // CONVERGED_GTOL passes.
  EXPECT_GE(model.lastStatus(), Minimiser::CONVERGED_FTOL);
  EXPECT_LE(model.lastStatus(), Minimiser::CONVERGED_GTOL);

  // Too few evaluations: the end error is still returned, and the verdict
  // says the minimiser gave up instead of converging.
  ExponentialModel starved(2.5, -1.3);
  const double partial = starved.minimise({1.0, 0.0}, 4, 1e-12, 1e-12, 0.0);
  EXPECT_FALSE(starved.lastConverged());
  EXPECT_EQ(starved.lastStatus(), Minimiser::TOO_MANY_ITERATIONS);
  EXPECT_GT(partial, 1e-3);
  // The parameter vector holds the minimiser's result, whose error was returned.
  std::vector<double> r(10);
  // computeResiduals works on the stored parameters, so this measures the error at the point where
  // the minimiser stopped. The match below also shows that the returned error is the root of the
  // sum of squares, not the sum.
  starved.computeResiduals(r.data());
  double sum = 0.0;
  for (double e : r)
    sum += e * e;
  EXPECT_NEAR(std::sqrt(sum), partial, 1e-12);
}

TEST(RobustLeastSquares, ZeroResidualsGiveZeroEndError)
{
  FlatModel model(3, 5);
  // No step can lower an error of zero, so the start vector must come back exactly.
  EXPECT_EQ(model.minimise({0.5, -1.0, 2.0}, 100, 1e-8, 1e-8, 1e-8), 0.0);
  EXPECT_EQ(model.parameters(), (std::vector<double>{0.5, -1.0, 2.0}));
}

TEST(RobustLeastSquares, FailuresPassOnAndClearTheVerdict)
{
  ExponentialModel model(2.5, -1.3);
  // This fit succeeds first, so that the failing call on the same model further down has a true
  // verdict to clear.
  model.minimise({1.0, 0.0}, 1000, 1e-12, 1e-12, 0.0);
  ASSERT_TRUE(model.lastConverged());
  // Fewer residuals than parameters: the minimiser's own precondition.
  FlatModel wide(3, 2);
  EXPECT_EQ(
      failureOf([&] {
        wide.minimise({1.0, 2.0, 3.0}, 100, 1e-8, 1e-8, 1e-8);
      }).message,
      preconditionText("m >= n && \"Number of unknowns is greater than number of residuals\""));
  EXPECT_FALSE(wide.lastConverged());
  EXPECT_EQ(wide.lastStatus(), 0);
  // An empty start: no unknowns.
  EXPECT_EQ(failureOf([&] { model.minimise({}, 100, 1e-8, 1e-8, 1e-8); }).message,
            preconditionText("n > 0 && \"Number of unknowns is zero\""));
  EXPECT_FALSE(model.lastConverged());

  // The residual function refuses an empty parameter vector.
  FlatModel empty(0, 1);
  // Building the function directly goes round the minimiser's check for zero unknowns, so the
  // refusal comes from f itself.
  RobustLeastSquaresFunction function(0, 1, &empty);
  double x = 0.0, residual = 1.0;
  EXPECT_THROW(function.f(&x, &residual), std::out_of_range);
}

TEST(RobustLeastSquares, FunctionCopiesTheParametersBeforeComputing)
{
  // With a = 1 and b = 0 the data are all 1. Evaluating at (3, 0) gives 3·exp(0) - 1 = 2 exactly,
  // hence the exact comparison below.
  ExponentialModel model(1.0, 0.0);
  RobustLeastSquaresFunction function(2, 10, &model);
  EXPECT_EQ(function.numberOfUnknowns(), 2u);
  EXPECT_EQ(function.numberOfResiduals(), 10u);
  const double x[2] = {3.0, 0.0};
  std::vector<double> r(10);
  function.f(x, r.data());
  EXPECT_EQ(model.parameters(), (std::vector<double>{3.0, 0.0}));
  EXPECT_EQ(model.evaluations, 1);
  for (double e : r)
    EXPECT_EQ(e, 2.0);
}

TEST(RobustLeastSquares, DestroyedThroughTheBase)
{
  bool destroyed = false;
  std::unique_ptr<RobustLeastSquaresInterface> model =
      std::make_unique<ExponentialModel>(1.0, 1.0, &destroyed);
  // The delete goes through a base pointer, so the flag is raised only if the base destructor is
  // virtual.
  model.reset();
  EXPECT_TRUE(destroyed);
}

} // namespace robust_least_squares_test
