// The minimiser against MINPACK's own lmdif (Debian's libminpack), run in the
// same test with the same arguments: callers tuned on the published routine
// rely on its exact steps, so the status, every count and the final unknowns
// must come out the same, not merely some minimum.

#include "posekit/numerics/LevenbergMarquardt.h"

#include "posekit/numerics/detail/Minpack.h"
#include "posekit/numerics/tests/LeastSquaresProblems.h"

#include <minpack.h>

// The library exports its helpers too; its header declares only the drivers.
extern "C" void lmpar_(int* n, double* r, int* ldr, int* ipvt, double* diag, double* qtb,
                       double* delta, double* par, double* x, double* sdiag, double* wa1,
                       double* wa2);

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace levenberg_marquardt_reference_test {

using LM = ov::optimization::LevenbergMarquardt<double>;
using posekit::test::Residuals;

// What one lmdif run ends with.
struct Outcome
{
  int status = 0;
  std::uint32_t iterations = 0;
  std::uint32_t totalEvaluations = 0;
  std::uint32_t functionEvaluations = 0;
  std::uint32_t jacobianEvaluations = 0;
  std::vector<double> x;
};

// The published routine's callback has no room for a context.
ov::optimization::LeastSquaresFunction<double>* referenceFunction = nullptr;
std::uint32_t referenceCalls[3];

void referenceCallback(int*, int*, double* x, double* fvec, int* iflag)
{
  if (*iflag >= 0 && *iflag <= 2)
    ++referenceCalls[*iflag];
  if (*iflag == 1 || *iflag == 2)
    referenceFunction->f(x, fvec);
}

Outcome runReference(Residuals& fn, const LM::Settings& s, std::vector<double> x)
{
  int m = static_cast<int>(fn.numberOfResiduals());
  int n = static_cast<int>(fn.numberOfUnknowns());
  double ftol = s.ftol, xtol = s.xtol, gtol = s.gtol, epsfcn = s.epsfcn, factor = s.factor;
  int maxfev = static_cast<int>(s.maxFunctionEvaluations);
  int mode = s.diag.empty() ? 1 : 2;
  int nprint = 1, info = 0, nfev = 0, ldfjac = m;
  std::vector<double> diag = s.diag.empty() ? std::vector<double>(n) : s.diag;
  std::vector<double> fvec(m), fjac(static_cast<std::size_t>(m) * n), qtf(n), wa1(n), wa2(n),
      wa3(n), wa4(m);
  std::vector<int> ipvt(n);
  referenceFunction = &fn;
  std::fill(std::begin(referenceCalls), std::end(referenceCalls), 0u);
  lmdif_(referenceCallback, &m, &n, x.data(), fvec.data(), &ftol, &xtol, &gtol, &maxfev, &epsfcn,
         diag.data(), &mode, &factor, &nprint, &info, &nfev, fjac.data(), &ldfjac, ipvt.data(),
         qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
  return Outcome{info,
                 referenceCalls[0],
                 static_cast<std::uint32_t>(nfev),
                 referenceCalls[1],
                 referenceCalls[2] / static_cast<std::uint32_t>(n),
                 x};
}

Outcome runOurs(Residuals& fn, const LM::Settings& s, std::vector<double> x)
{
  LM lm(fn, s);
  lm.minimize(x);
  return Outcome{lm.status(),
                 lm.numIterations(),
                 lm.numTotalFunctionEvaluations(),
                 lm.numFunctionEvaluations(),
                 lm.numJacobianEvaluations(),
                 x};
}

// |a - b| within 1e-14 of the larger magnitude; NaN only against NaN.
void expectSame(double a, double b, const std::string& what)
{
  if (std::isnan(a) || std::isnan(b)) {
    EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << what << ": " << a << " vs " << b;
    return;
  }
  EXPECT_LE(std::fabs(a - b), 1e-14 * std::max(std::fabs(a), std::fabs(b)))
      << what << ": " << a << " vs " << b;
}

struct Problem
{
  const char* name;
  std::function<Residuals()> make;
  std::vector<double> start;
};

// Settings that reach different parts of the routine: the defaults; a small
// and a large initial step bound (more parameter searches, more bound
// updates); fixed scales (mode 2); no convergence tests, so that the run ends
// in the evaluation limit or the machine-precision tests.
struct Variant
{
  const char* name;
  std::function<void(LM::Settings&, std::size_t n)> apply;
};

TEST(LevenbergMarquardtReference, SameStepsAsThePublishedRoutine)
{
  const Problem problems[] = {
      {"linear full rank 5 x 10", [] { return posekit::test::linearFullRank(5, 10); },
       std::vector<double>(5, 1.0)},
      {"Rosenbrock", posekit::test::rosenbrock, {-1.2, 1.0}},
      {"helical valley", posekit::test::helicalValley, {-1.0, 0.0, 0.0}},
      {"Powell singular", posekit::test::powellSingular, {3.0, -1.0, 0.0, 1.0}},
      {"Freudenstein-Roth", posekit::test::freudensteinRoth, {0.5, -2.0}},
      {"Bard", posekit::test::bard, {1.0, 1.0, 1.0}},
      {"Kowalik-Osborne", posekit::test::kowalikOsborne, {0.25, 0.39, 0.415, 0.39}},
      {"Box 3-D", posekit::test::box3d, {0.0, 10.0, 20.0}},
      {"Jennrich-Sampson", posekit::test::jennrichSampson, {0.3, 0.4}},
      {"Brown-Dennis", posekit::test::brownDennis, {25.0, 5.0, -5.0, -1.0}},
  };
  const Variant variants[] = {
      {"defaults", [](LM::Settings&, std::size_t) {}},
      {"factor 0.01", [](LM::Settings& s, std::size_t) { s.factor = 0.01; }},
      {"factor 1", [](LM::Settings& s, std::size_t) { s.factor = 1.0; }},
      {"fixed scales", [](LM::Settings& s, std::size_t n) { s.diag.assign(n, 2.0); }},
      {"no convergence tests",
       [](LM::Settings& s, std::size_t) {
         s.ftol = 0.0;
         s.xtol = 0.0;
         s.maxFunctionEvaluations = 150;
       }},
      {"gtol 1e-3, coarse differences",
       [](LM::Settings& s, std::size_t) {
         s.gtol = 1e-3;
         s.epsfcn = 1e-6;
       }},
  };
  for (const Problem& p : problems) {
    for (const double scale : {1.0, 10.0, 100.0}) {
      for (const Variant& v : variants) {
        SCOPED_TRACE(std::string(p.name) + " from " + std::to_string(scale) + " x start, " +
                     v.name);
        std::vector<double> start = p.start;
        for (double& x : start)
          x *= scale;
        Residuals ours = p.make();
        Residuals reference = p.make();
        LM::Settings settings(ours);
        v.apply(settings, start.size());

        const Outcome expected = runReference(reference, settings, start);
        const Outcome got = runOurs(ours, settings, start);

        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.iterations, expected.iterations);
        EXPECT_EQ(got.totalEvaluations, expected.totalEvaluations);
        EXPECT_EQ(got.functionEvaluations, expected.functionEvaluations);
        EXPECT_EQ(got.jacobianEvaluations, expected.jacobianEvaluations);
        ASSERT_EQ(got.x.size(), expected.x.size());
        for (std::size_t i = 0; i < got.x.size(); ++i)
          expectSame(got.x[i], expected.x[i], "unknown " + std::to_string(i));
      }
    }
  }
}

// The parameter search on its own, over triangular factors whose diagonals and
// scales spread over many decades, with and without a singular last column,
// from a zero or an arbitrary previous parameter. Some twenty of these
// searches end in the iteration cap, which whole minimisations of the problems
// above never reach.
TEST(LevenbergMarquardtReference, ParameterSearchMatchesThePublishedOne)
{
  std::mt19937 rng(20240611);
  // In -1..1, from the generator's raw output (its sequence is fixed by the standard).
  const auto uniform = [&rng] { return static_cast<double>(rng()) / 2147483648.0 - 1.0; };
  for (int trial = 0; trial < 20000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    int n = 2 + trial % 4;
    int ldr = n + 1;
    std::vector<double> r(static_cast<std::size_t>(ldr) * n, 0.0), diag(n), qtb(n);
    std::vector<int> ipvt(n);
    std::iota(ipvt.begin(), ipvt.end(), 0);
    std::shuffle(ipvt.begin(), ipvt.end(), rng);
    for (int j = 0; j < n; ++j) {
      diag[j] = std::pow(10.0, 5.0 * uniform());
      qtb[j] = uniform() * std::pow(10.0, 3.0 * uniform());
      for (int i = 0; i < j; ++i)
        r[i + j * ldr] = uniform();
      const bool singular = trial % 7 == 0 && j == n - 1;
      r[j + j * ldr] = singular ? 0.0 : std::pow(10.0, 8.0 * uniform());
    }
    double delta = std::pow(10.0, 4.0 * uniform());
    const double par = trial % 3 == 0 ? 0.0 : std::pow(10.0, 6.0 * uniform());

    std::vector<double> r1 = r, x1(n), sdiag1(n), wa(2 * n);
    double par1 = par;
    ov::optimization::detail::lmpar(n, r1.data(), ldr, ipvt.data(), diag.data(), qtb.data(), delta,
                                    par1, x1.data(), sdiag1.data(), wa.data(), wa.data() + n);

    std::vector<double> r2 = r, x2(n), sdiag2(n), wb(2 * n);
    std::vector<int> ipvt2(n);
    for (int j = 0; j < n; ++j)
      ipvt2[j] = ipvt[j] + 1;
    double par2 = par;
    lmpar_(&n, r2.data(), &ldr, ipvt2.data(), diag.data(), qtb.data(), &delta, &par2, x2.data(),
           sdiag2.data(), wb.data(), wb.data() + n);

    expectSame(par1, par2, "par");
    for (int j = 0; j < n; ++j) {
      expectSame(x1[j], x2[j], "x " + std::to_string(j));
      expectSame(sdiag1[j], sdiag2[j], "sdiag " + std::to_string(j));
    }
    if (::testing::Test::HasFailure())
      break;
  }
}

} // namespace levenberg_marquardt_reference_test
