/*
 * Exercises the least-squares solvers, the SVD functions, the homogeneous solvers and the 3x3
 * pseudo-inverse on small systems whose answers can mostly be worked out by hand. The tests reach
 * from the public solve functions down to the LAPACK drivers, and check results, return values,
 * shape preconditions and the exceptions that carry a LAPACK failure upwards. Callers size the
 * outputs before a call, and the precondition tests pin those sizes. Singular vectors and null
 * vectors have no fixed sign, so comparisons take absolute values, rebuild a product or align the
 * signs first.
 */
#include "posekit/numerics/LinearLeastSquares.h"

#include "posekit/foundation/LapackException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/LapackDrivers.h"
#include "posekit/numerics/MatrixOps.h"

#include "LinalgTestSupport.h"
#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

namespace linear_least_squares_test {

using namespace posekit::test;
using ov::matrix::dMatrix;
using ov::vector::dVector;
using ov::vector::dVector3;

// A tall system with a known exact solution plus a residual orthogonal to A's
// columns, so every driver must find x exactly.
struct TallSystem
{
  // With the columns (1, 1, 1, 1) and (0, 1, 2, 3) the orthogonality of r can be checked by hand:
  // 1 - 1 - 1 + 1 = 0 and 0 - 1 - 2 + 3 = 0. A and xTrue have default initialisers, so they are
  // already filled when the constructor body reads them to build b.
  dMatrix A = matrixOf(4, 2, {1, 0, 1, 1, 1, 2, 1, 3});
  dVector xTrue = vectorOf({2, -1});
  dVector b;
  TallSystem()
  {
    // (1, -1, -1, 1) is orthogonal to both columns.
    const double r[4] = {1, -1, -1, 1};
    b = dVector(4u);
    // b becomes (2.1, 0.9, -0.1, -0.9). The residual makes the system inconsistent, so solving
    // just the first two equations would give x0 = 2.1, while A^T * r = 0 keeps the least-squares
    // minimum at (2, -1).
    for (unsigned i = 0; i < 4; ++i)
      b[i] = A(i, 0) * xTrue[0] + A(i, 1) * xTrue[1] + 0.1 * r[i];
  }
};

TEST(LinearLeastSquares, EveryMethodOfTheTableSolvesAFullRankSystem)
{
  const TallSystem s;
  for (unsigned method : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(method);
    // x gets A.cols() = 2 elements beforehand, because the solver checks this size and does not
    // set it.
    dVector x(2u);
    ASSERT_TRUE(ov::linalg::solveLinearLeastSquares(s.A, s.b, x, method));
    EXPECT_NEAR(x[0], 2.0, 1e-13);
    EXPECT_NEAR(x[1], -1.0, 1e-13);
  }
}

TEST(LinearLeastSquares, MatrixRightHandSidesAndUnderdeterminedSystems)
{
  const TallSystem s;
  dMatrix B(4, 2);
  // The second column is three times the first, so by linearity its solution is 3 * (2, -1) = (6,
  // -3). The columns of X then differ, and a mix-up of columns, or of row and column storage,
  // would show.
  for (unsigned i = 0; i < 4; ++i) {
    B(i, 0) = s.b[i];
    B(i, 1) = 3.0 * s.b[i];
  }
  // Method 1 is absent from this list; the vector test above is where it runs.
  for (unsigned method : {0u, 2u, 3u, 4u}) {
    SCOPED_TRACE(method);
    dMatrix X(2, 2);
    ASSERT_TRUE(ov::linalg::solveLinearLeastSquares(s.A, B, X, method));
    EXPECT_NEAR(X(0, 0), 2.0, 1e-13);
    EXPECT_NEAR(X(1, 0), -1.0, 1e-13);
    EXPECT_NEAR(X(0, 1), 6.0, 1e-12);
    EXPECT_NEAR(X(1, 1), -3.0, 1e-12);
  }
  // One equation in two unknowns: the minimum-norm solution.
  dVector x(2u);
  // 3 * x0 + 4 * x1 = 25 holds along a whole line. Its point nearest the origin is (3, 4) * 25 /
  // (3 * 3 + 4 * 4) = (3, 4), of length 5, and method 3 must pick that one.
  ASSERT_TRUE(ov::linalg::solveLinearLeastSquares(matrixOf(1, 2, {3, 4}), vectorOf({25}), x, 3));
  EXPECT_NEAR(x[0], 3.0, 1e-13);
  EXPECT_NEAR(x[1], 4.0, 1e-13);
}

TEST(LinearLeastSquares, RankDeficiencyFailsQrOnlyAndUnknownMethodsTouchNothing)
{
  // The second column is zero, so A has rank 1, and b equals the first column: x0 = 1 fits exactly
  // while x1 is free. The minimum-norm solution sets x1 to 0, which methods 2, 3 and 4 must
  // return; method 0 needs full rank and returns false.
  const dMatrix A = matrixOf(3, 2, {1, 0, 2, 0, 3, 0});
  const dVector b = vectorOf({1, 2, 3});
  dVector x = vectorOf({9, 9});
  EXPECT_FALSE(ov::linalg::solveLinearLeastSquares(A, b, x, 0));
  for (unsigned method : {2u, 3u, 4u}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(ov::linalg::solveLinearLeastSquares(A, b, x, method));
    EXPECT_NEAR(x[0], 1.0, 1e-13);
    EXPECT_NEAR(x[1], 0.0, 1e-13);
  }
  // The loop has left (1, 0) in x, so x gets its marker values again; they show that the unknown
  // method 5 returns false without writing.
  x = vectorOf({9, 9});
  EXPECT_FALSE(ov::linalg::solveLinearLeastSquares(A, b, x, 5));
  EXPECT_EQ(x, vectorOf({9, 9}));
}

TEST(LinearLeastSquares, DriversReportTheirFailuresAndKeepTheCallersA)
{
  const dMatrix A = matrixOf(3, 2, {1, 0, 2, 0, 3, 0});
  // LAPACK's GELS overwrites its matrix argument with the factorisation, so the driver has to work
  // on a copy for A to equal A0 afterwards.
  const dMatrix A0 = A;
  dVector x = vectorOf({9, 9});
  try {
    ov::lapack::detail::gels(A, vectorOf({1, 2, 3}), x);
    FAIL() << "no exception";
  } catch (const ov::lapack::LapackException& e) {
    EXPECT_EQ(e.code(), 2000);
    EXPECT_EQ(e.message().toStdString(),
              "Lapack error: ov::lapack::gels : matrix A does not have full rank.");
  }
  EXPECT_NE(x, vectorOf({9, 9})); // written before info was examined
  EXPECT_EQ(A, A0);
  // gelsd returns the rank it found, here 1 for diag(1, 0). LAPACK takes a negative rcond, the
  // -1.0, as a request to cut singular values at machine precision.
  EXPECT_EQ(ov::lapack::detail::gelsd(matrixOf(2, 2, {1, 0, 0, 0}), vectorOf({1, 1}), x, -1.0), 1);
}

TEST(LinearLeastSquares, PreconditionsOfSolvers)
{
  // The elements are not set, because each call must stop at its shape check. With A 3x2, each
  // solve below breaks one condition and meets the others: x2 is too short for b, x3 too long for
  // x, X has too few rows for a right-hand side, B too many for a solution, and B and X together
  // disagree in columns, 2 against 1.
  const dMatrix A(3, 2);
  dVector x2(2u), x3(3u);
  dMatrix X(2, 1), B(3, 2);
  struct Case
  {
    const char* message;
    std::function<void()> call;
  };
  // The solves check their shapes themselves, also for a method that reaches no LAPACK
  // driver (5, unknown), whose own checks would otherwise stand in for them.
  for (const ov::linalg::LeastSquaresMethod method : {0u, 5u}) {
    SCOPED_TRACE(method);
    const Case solves[] = {
        {"A.rows() == b.dim()", [&] { ov::linalg::solveLinearLeastSquares(A, x2, x2, method); }},
        {"A.cols() == x.dim()", [&] { ov::linalg::solveLinearLeastSquares(A, x3, x3, method); }},
        {"A.rows() == B.rows()", [&] { ov::linalg::solveLinearLeastSquares(A, X, X, method); }},
        {"A.cols() == X.rows()", [&] { ov::linalg::solveLinearLeastSquares(A, B, B, method); }},
        {"X.cols() == B.cols()", [&] { ov::linalg::solveLinearLeastSquares(A, B, X, method); }},
    };
    for (const auto& c : solves) {
      SCOPED_TRACE(c.message);
      EXPECT_EQ(failureOf(c.call).message, preconditionText(c.message));
    }
  }
  // x3 has 3 elements against the 2 columns of A. The 2x2 constraint matrix fails at the boundary,
  // 2 < 2: with as many independent rows as columns, no non-zero x would be left to satisfy C * x
  // = 0.
  const Case cases[] = {
      {"A.cols() == x.dim()", [&] { ov::linalg::solveHomogeneousLinearLeastSquares(A, x3); }},
      {"C.rows() < C.cols()",
       [&] { ov::linalg::solveHLLSWithHomogeneousConstraints(A, dMatrix(2, 2), x2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failureOf(c.call).message, preconditionText(c.message));
  }
}

TEST(LapackDrivers, GelsdIntegerWorkFollowsTheLevelFormula)
{
  // Query 9 of ilaenv gives the largest subproblem at the bottom of the divide-and-conquer tree;
  // its 25 is the second argument of the two calls below.
  EXPECT_EQ(ov::lapack::detail::ilaenv(9, "DGELSD", " ", 0, 0, 0, 0), 25);
  // For 6 unknowns, 6 / 26 is below 1, so there are no tree levels and 11 * 6 = 66 remains. For
  // 100, log2(100 / 26) is about 1.94, which is cut to 1 and raised by 1 to nlvl = 2, so the size
  // is 3 * 100 * 2 + 11 * 100 = 1700. LAPACK would write past the end of a shorter array.
  EXPECT_EQ(ov::lapack::detail::gelsdIntegerWorkSize(6, 25), 66);     // m = 100, n = 6
  EXPECT_EQ(ov::lapack::detail::gelsdIntegerWorkSize(100, 25), 1700); // nlvl = 2
}

// Rebuilds A from its factors and checks that the values in D do not increase. D holds min(m, n)
// values, so just the first D.size() columns of U and rows of Vt take part: for a 5x3 A, U is 5x5,
// but UD is 5x3 and VtTop is 3x3.
void expectDecomposition(const dMatrix& A, const dMatrix& U, const dVector& D, const dMatrix& Vt)
{
  dMatrix UD(U.rows(), D.size());
  for (unsigned i = 0; i < U.rows(); ++i)
    for (unsigned j = 0; j < D.size(); ++j)
      UD(i, j) = U(i, j) * D[j];
  dMatrix VtTop(D.size(), Vt.cols());
  for (unsigned i = 0; i < D.size(); ++i)
    for (unsigned j = 0; j < Vt.cols(); ++j)
      VtTop(i, j) = Vt(i, j);
  EXPECT_LT(maxAbsDifference(product(UD, VtTop), A), 1e-13);
  for (unsigned i = 1; i < D.size(); ++i)
    EXPECT_GE(D[i - 1], D[i]);
}

TEST(Svd, FullEconomyAndValuesOnlyAgreeForTallAndWideMatrices)
{
  // A fixed seed keeps the matrices the same from run to run, so a failure can be repeated.
  Random rnd(11);
  for (auto [m, n] : {std::pair{5u, 3u}, std::pair{2u, 5u}, std::pair{4u, 4u}}) {
    SCOPED_TRACE(testing::Message() << m << "x" << n);
    const dMatrix A = rnd.matrix(m, n);
    dMatrix U(m, m), Vt(n, n);
    dVector D(std::min(m, n));
    ov::linalg::svd(A, U, D, Vt);
    expectDecomposition(A, U, D, Vt);

    dVector De(std::min(m, n)), Dv(std::min(m, n));
    // Vte is n x n for a wide A too: in the 2x5 case it is 5x5, next to two singular values in De.
    dMatrix Vte(n, n);
    ov::linalg::svdEconomy(A, De, Vte);
    ov::linalg::svdEconomy(A, Dv);
    // Rows of Vt past D.size() span the rest of the null space and have no unique direction, so
    // the comparison stops at D.size(). The compared rows are unit vectors, and a dot product of 1
    // or -1 means that they lie on the same axis.
    for (unsigned i = 0; i < D.size(); ++i) {
      EXPECT_NEAR(De[i], D[i], 1e-13);
      EXPECT_NEAR(Dv[i], D[i], 1e-13);
      // The right singular vectors agree up to sign.
      double dotv = 0.0;
      for (unsigned j = 0; j < n; ++j)
        dotv += Vte(i, j) * Vt(i, j);
      EXPECT_NEAR(std::fabs(dotv), 1.0, 1e-12);
    }
  }
}

TEST(Svd, FixedSizes)
{
  // The singular values of diag(2, -3, 1) are the absolute values in falling order, so the axes
  // must be reordered and the sign of -3 must move into U or Vt. Rebuilding A as R checks that the
  // three factors agree on both.
  const ov::matrix::dMatrix3x3 A(2.0, 0.0, 0.0, 0.0, -3.0, 0.0, 0.0, 0.0, 1.0);
  ov::matrix::dMatrix3x3 U, Vt;
  ov::vector::dVector3 D;
  ov::linalg::svd(A, U, D, Vt);
  EXPECT_EQ(D, ov::vector::dVector3(3.0, 2.0, 1.0));
  const ov::matrix::dMatrix3x3 R = U * ov::matrix::dMatrix3x3(3, 0, 0, 0, 2, 0, 0, 0, 1) * Vt;
  for (unsigned i = 0; i < 9; ++i)
    EXPECT_NEAR(R.data()[i], A.data()[i], 1e-15);
  ov::vector::dVector3 Dv;
  ov::linalg::svdEconomy(A, Dv);
  EXPECT_EQ(Dv, D);

  // The squares of B's elements add up to 50 and its determinant is 15. The squared singular
  // values therefore have the sum 50 and the product 225, which gives 45 and 5, and the roots 3 *
  // sqrt(5) and sqrt(5).
  const ov::matrix::dMatrix2x2 B(3.0, 0.0, 4.0, 5.0);
  ov::matrix::dMatrix2x2 U2, Vt2;
  ov::vector::dVector2 D2;
  ov::linalg::svd(B, U2, D2, Vt2);
  EXPECT_NEAR(D2[0], 3.0 * std::sqrt(5.0), 1e-14);
  EXPECT_NEAR(D2[1], std::sqrt(5.0), 1e-14);
  const ov::matrix::dMatrix2x2 R2 = U2 * ov::matrix::dMatrix2x2(D2[0], 0, 0, D2[1]) * Vt2;
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(R2.data()[i], B.data()[i], 1e-14);
}

TEST(Svd, Preconditions)
{
  // For this 3x2 A, svd wants a 3x3 U, a D of 2 and a 2x2 Vt. notSquare has the right row count
  // for U and the right column count for Vt, so squareness is the one condition it breaks in
  // either place.
  const dMatrix A(3, 2);
  dMatrix U3(3, 3), U2(2, 2), V2(2, 2), V3(3, 3), notSquare(3, 2);
  dVector D2(2u), D3(3u);
  EXPECT_EQ(failureOf([&] { ov::linalg::svd(A, notSquare, D2, V2); }).message,
            preconditionText("U.square()"));
  EXPECT_EQ(failureOf([&] { ov::linalg::svd(A, U3, D2, notSquare); }).message,
            preconditionText("Vt.square()"));
  EXPECT_EQ(failureOf([&] { ov::linalg::svd(A, U2, D2, V2); }).message,
            preconditionText("A.rows() == U.rows()"));
  EXPECT_EQ(failureOf([&] { ov::linalg::svd(A, U3, D2, V3); }).message,
            preconditionText("A.cols() == Vt.cols()"));
  // A D of 3 would fit the longer side of A; the size must be that of the shorter side, in svd and
  // svdEconomy alike.
  EXPECT_EQ(failureOf([&] { ov::linalg::svd(A, U3, D3, V2); }).message,
            preconditionText("D.size() == static_cast<size_t>(std::min(A.rows(), A.cols()))"));
  EXPECT_EQ(failureOf([&] { ov::linalg::svdEconomy(A, D3); }).message,
            preconditionText("D.size() == static_cast<size_t>(std::min(A.rows(), A.cols()))"));
}

// Every form that runs an SVD, on an input with a NaN, which makes DGESDD
// report an illegal fourth argument (A): LAPACK's failure comes out as a
// linear-algebra error of the form's SVD. (An infinite element is not
// refused by LAPACK.)
TEST(Svd, LapackFailuresAreLinearAlgebraErrorsInEveryForm)
{
  using ov::matrix::dMatrix2x2;
  using ov::matrix::dMatrix3x3;
  // run receives the value to plant in the input, prepares outputs of valid shape and calls the
  // form, so the shape checks pass and the failure comes from LAPACK.
  struct Form
  {
    const char* what;
    const char* function; // where the LAPACK error is turned into a linear-algebra error
    std::function<void(double)> run;
  };
  // The three builders give finite matrices with the middle element (1, 1) replaced. Most entries
  // of forms capture them by reference, so the entries must be run while this test's scope is
  // alive.
  const auto tall = [](double bad) {
    dMatrix A = matrixOf(3, 2, {1, 2, 3, 4, 5, 6});
    A(1, 1) = bad;
    return A;
  };
  const auto wide = [](double bad) {
    dMatrix A = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
    A(1, 1) = bad;
    return A;
  };
  const auto square = [](double bad) { return dMatrix3x3(2, 1, 0, 1, bad, 1, 0, 1, 4); };
  // The function column shows the path a form takes: both homogeneous solvers go through
  // svdEconomy, while the pseudo-inverse goes through the full svd.
  const Form forms[] = {
      {"full", "ov::linalg::detail::svd",
       [&](double bad) {
         dMatrix U(3, 3), Vt(2, 2);
         dVector D(2u);
         ov::linalg::svd(tall(bad), U, D, Vt);
       }},
      {"full 3x3", "ov::linalg::detail::svd",
       [&](double bad) {
         dMatrix3x3 U, Vt;
         ov::vector::dVector3 D;
         ov::linalg::svd(square(bad), U, D, Vt);
       }},
      {"full 2x2", "ov::linalg::detail::svd",
       [](double bad) {
         dMatrix2x2 U, Vt;
         ov::vector::dVector2 D;
         ov::linalg::svd(dMatrix2x2(1, bad, 0, 1), U, D, Vt);
       }},
      {"economy", "ov::linalg::detail::svdEconomy",
       [&](double bad) {
         dMatrix Vt(2, 2);
         dVector D(2u);
         ov::linalg::svdEconomy(tall(bad), D, Vt);
       }},
      {"economy of a wide matrix", "ov::linalg::detail::svdEconomy",
       [&](double bad) {
         dMatrix Vt(3, 3);
         dVector D(2u);
         ov::linalg::svdEconomy(wide(bad), D, Vt);
       }},
      {"values", "ov::linalg::detail::svdEconomy",
       [&](double bad) {
         dVector D(2u);
         ov::linalg::svdEconomy(tall(bad), D);
       }},
      {"values 3x3", "ov::linalg::detail::svdEconomy",
       [&](double bad) {
         ov::vector::dVector3 D;
         ov::linalg::svdEconomy(square(bad), D);
       }},
      {"homogeneous", "ov::linalg::detail::svdEconomy",
       [&](double bad) {
         dVector x(2u);
         ov::linalg::solveHomogeneousLinearLeastSquares(tall(bad), x);
       }},
      {"homogeneous with constraints", "ov::linalg::detail::svdEconomy",
       [&](double bad) {
         // The constraint row is finite, so the NaN comes in with A and not with C.
         dVector x(3u);
         ov::linalg::solveHLLSWithHomogeneousConstraints(matrixOf(1, 3, {1, 2, 3}), wide(bad), x);
       }},
      {"pseudo-inverse", "ov::linalg::detail::svd",
       [&](double bad) {
         dMatrix3x3 P;
         ov::linalg::pseudoInverse3x3(square(bad), P);
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    // Each form has its own try block and ADD_FAILURE records a problem and goes on, where FAIL
    // would leave the test and hide the remaining forms.
    try {
      form.run(std::numeric_limits<double>::quiet_NaN());
      ADD_FAILURE() << "no exception";
    } catch (const ov::exception::LinearAlgebraException& e) {
      EXPECT_EQ(e.code(), 2000);
      EXPECT_EQ(e.message().toStdString(),
                "Lapack error: lapack::gesdd : 4th argument has illegal value.");
      // e.cause() is dereferenced next, so a null one must end the test first.
      ASSERT_TRUE(e.cause());
      EXPECT_EQ(e.cause()->code(), 2000);
      EXPECT_EQ(e.trace().size(), 2u);
      EXPECT_EQ(e.trace().back().function.toStdString(), form.function);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a linear-algebra error: " << e.what();
    }
  }
}

// The rank of C counts the leading singular values that pass both the
// absolute and the relative cut of 1e-8; A = diag(1, 2, 3) then shows which
// null space was used (its smallest direction in it).
TEST(HomogeneousLeastSquares, TheConstraintRankNeedsBothCuts)
{
  struct Case
  {
    const char* what;
    dMatrix C;
    unsigned axis; // the solution is ± this unit vector
  };
  // Worked through: 1e-9 and 5e-10 pass the relative cut with ratios 1 and 0.5 but fail the
  // absolute one, so nothing is forbidden and axis 0 wins. With 1e9 and 1, the 1 is far above 1e-8
  // but its ratio of 1e-9 fails, so just axis 0 is forbidden and axis 1 wins; a rank of 2 would
  // give axis 2. With 1 and 1e-9 the second value fails both cuts, again rank 1.
  const Case cases[] = {
      {"values below the absolute cut only: rank 0",
       matrixOf(2, 3, {1e-9, 0, 0, 0, 5e-10, 0}), 0},
      {"a value below the relative cut only: rank 1", matrixOf(2, 3, {1e9, 0, 0, 0, 1, 0}), 1},
      {"a value below both cuts: rank 1", matrixOf(2, 3, {1, 0, 0, 0, 1e-9, 0}), 1},
  };
  const dMatrix A = matrixOf(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dVector x(3u);
    ASSERT_TRUE(ov::linalg::solveHLLSWithHomogeneousConstraints(A, c.C, x));
    // x and -x are equally good solutions, hence the absolute values.
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(std::fabs(x[i]), i == c.axis ? 1.0 : 0.0, 1e-12) << i;
  }
}

TEST(HomogeneousLeastSquares, UnitNullVectorAndConstrainedForms)
{
  // The two rows are independent, so the null space is a single line: the second row gives x1 = x2
  // and the first x0 = -5 * x1, hence ±(-5, 1, 1) / sqrt(27). The checks for unit length and a
  // zero product with each row hold for either sign.
  dVector x(3u);
  ASSERT_TRUE(
      ov::linalg::solveHomogeneousLinearLeastSquares(matrixOf(2, 3, {1, 2, 3, 0, 1, -1}), x));
  EXPECT_NEAR(x[0] * x[0] + x[1] * x[1] + x[2] * x[2], 1.0, 1e-15);
  EXPECT_NEAR(x[0] + 2 * x[1] + 3 * x[2], 0.0, 1e-15);
  EXPECT_NEAR(x[1] - x[2], 0.0, 1e-15);

  // Smallest direction of diag(1, 2, 3) is e0, but the constraint forbids it.
  const dMatrix A = matrixOf(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
  ASSERT_TRUE(ov::linalg::solveHLLSWithHomogeneousConstraints(A, matrixOf(1, 3, {1, 0, 0}), x));
  // In the plane x0 = 0 the remaining factors are 2 and 3, and the smaller one makes the solution
  // ±e1.
  EXPECT_EQ(x[0], 0.0);
  EXPECT_NEAR(std::fabs(x[1]), 1.0, 1e-15);
  // A zero constraint row has rank 0 and leaves the problem unconstrained.
  ASSERT_TRUE(ov::linalg::solveHLLSWithHomogeneousConstraints(A, matrixOf(1, 3, {0, 0, 0}), x));
  EXPECT_NEAR(std::fabs(x[0]), 1.0, 1e-15);
}

// The closed form for four rows and one constraint gives the general solver's direction,
// over point rows of line fits (x, y, 1) and a degenerate, rank-deficient case.
TEST(HomogeneousLeastSquares, FixedSizeFormMatchesTheGeneralSolver)
{
  // rows holds the 4x3 matrix row by row and c the single constraint: the solution minimises |A *
  // x| among unit vectors with c . x = 0.
  struct Case
  {
    const char* what;
    double rows[12];
    double c[3];
  };
  // In the line cases the solution (a, b, d) describes the line a * x + b * y + d = 0, and c is
  // the centroid of the four points, through which the constraint forces the line. In the first
  // case x averages (70 + 90 + 110 + 130) / 4 = 100 and y (20 + 41 + 59 + 80) / 4 = 50.
  const Case cases[] = {
      {"points near a tilted line, through their centre",
       {70, 20, 1, 90, 41, 1, 110, 59, 1, 130, 80, 1}, {100, 50, 1}},
      {"a horizontal eye line", {250, 200, 1, 290, 201, 1, 350, 199, 1, 390, 200, 1}, {320, 200, 1}},
      {"a vertical one", {10, -40, 1, 10.5, -10, 1, 9.5, 10, 1, 10, 40, 1}, {10, 0, 1}},
      {"general rows", {1, 2, 3, -1, 0.5, 2, 4, -2, 1, 0.3, 0.7, -1.1}, {0.2, -1, 0.5}},
      {"diag(1, 2, 3) with the smallest axis forbidden", {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both matrices get the same numbers, so the two overloads solve one problem: A selects the
    // fixed-size form, Ad the general one, which takes the constraint as a 1x3 matrix.
    ov::matrix::FixedMatrix<double, 4, 3> A;
    dMatrix Ad(4, 3);
    for (unsigned i = 0; i < 4; ++i)
      for (unsigned j = 0; j < 3; ++j)
        A(i, j) = Ad(i, j) = c.rows[3 * i + j];
    dVector general(3u);
    ASSERT_TRUE(ov::linalg::solveHLLSWithHomogeneousConstraints(Ad, matrixOf(1, 3, {c.c[0], c.c[1], c.c[2]}), general));
    dVector3 fixed;
    ASSERT_TRUE(ov::linalg::solveHLLSWithHomogeneousConstraints(A, dVector3(c.c[0], c.c[1], c.c[2]), fixed));
    // Either solver may return either of two opposite unit vectors. A negative dot product means
    // that they point opposite ways, and sign then flips fixed before the elements are compared.
    const double sign = fixed[0] * general[0] + fixed[1] * general[1] + fixed[2] * general[2] < 0 ? -1.0 : 1.0;
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(sign * fixed[i], general[i], 1e-9) << i;
    EXPECT_NEAR(fixed.length(), 1.0, 1e-15);
    // The tolerance is wider than for the length because c has elements up to 320, which scale the
    // rounding error of the dot product.
    EXPECT_NEAR(fixed[0] * c.c[0] + fixed[1] * c.c[1] + fixed[2] * c.c[2], 0.0, 1e-12);
  }
}

TEST(PseudoInverse3x3, CutsSmallSingularValuesAndInvertsRegularMatrices)
{
  ov::matrix::dMatrix3x3 P;
  // A false return means that a singular value was cut, not that P was left unset: for diag(2, 1,
  // 0), P still becomes diag(0.5, 1, 0), with 0 in the place of 1 / 0.
  EXPECT_FALSE(ov::linalg::pseudoInverse3x3(ov::matrix::dMatrix3x3(2, 0, 0, 0, 1, 0, 0, 0, 0), P));
  const ov::matrix::dMatrix3x3 expected(0.5, 0, 0, 0, 1, 0, 0, 0, 0);
  for (unsigned i = 0; i < 9; ++i)
    EXPECT_NEAR(P.data()[i], expected.data()[i], 1e-15);

  // The determinant is 2 * 11 - 1 * 4 = 18, so A is regular, no value is cut, and P is the
  // ordinary inverse.
  const ov::matrix::dMatrix3x3 A(2, 1, 0, 1, 3, 1, 0, 1, 4);
  ASSERT_TRUE(ov::linalg::pseudoInverse3x3(A, P));
  const ov::matrix::dMatrix3x3 I = A * P;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      EXPECT_NEAR(I(r, c), r == c ? 1.0 : 0.0, 1e-14);
}

// Non-symmetric matrices, where a transposed result is wrong: a regular one is inverted from
// both sides, a rank-2 one meets the four Penrose conditions.
TEST(PseudoInverse3x3, NonSymmetricMatrices)
{
  // Fills by (r, c) from a list in reading order, so the result does not depend on the element
  // order of a constructor or of data(). The list must hold nine values, because the loops read
  // exactly that many.
  auto matrix = [](std::initializer_list<double> rows) {
    ov::matrix::dMatrix3x3 M;
    auto v = rows.begin();
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 3; ++c)
        M(r, c) = *v++;
    return M;
  };
  auto expectNear = [](const ov::matrix::dMatrix3x3& a, const ov::matrix::dMatrix3x3& b,
                       double tolerance) {
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 3; ++c)
        EXPECT_NEAR(a(r, c), b(r, c), tolerance) << r << ", " << c;
  };
  auto transposed = [](const ov::matrix::dMatrix3x3& M) {
    ov::matrix::dMatrix3x3 T;
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 3; ++c)
        T(r, c) = M(c, r);
    return T;
  };
  const ov::matrix::dMatrix3x3 I = matrix({1, 0, 0, 0, 1, 0, 0, 0, 1});

  const ov::matrix::dMatrix3x3 A = matrix({1, 2, 0, 0, 1, 3, 4, 0, 1}); // det 25
  ov::matrix::dMatrix3x3 P;
  ASSERT_TRUE(ov::linalg::pseudoInverse3x3(A, P));
  expectNear(A * P, I, 1e-14);
  expectNear(P * A, I, 1e-14);
  // The inverse by cofactors: row 0 of P is (1, -2, 6) / 25.
  EXPECT_NEAR(P(0, 1), -2.0 / 25, 1e-15);
  // A transposed result would swap this 12 / 25 with the -2 / 25 at (0, 1), so the pair tells the
  // inverse from its transpose.
  EXPECT_NEAR(P(1, 0), 12.0 / 25, 1e-15);

  const ov::matrix::dMatrix3x3 R = matrix({1, 2, 3, 0, 1, 4, 1, 3, 7}); // row 2 = row 0 + row 1
  // Rank 2 means one singular value is cut, hence false, and R * P is not the identity. The
  // conditions checked instead determine the pseudo-inverse uniquely: R P R = R, P R P = P, and
  // both R P and P R symmetric.
  EXPECT_FALSE(ov::linalg::pseudoInverse3x3(R, P));
  expectNear(R * P * R, R, 1e-12);
  expectNear(P * R * P, P, 1e-12);
  expectNear(transposed(R * P), R * P, 1e-12);
  expectNear(transposed(P * R), P * R, 1e-12);
}

TEST(PseudoInverse3x3, CutsByTheAbsoluteAndTheRelativeThreshold)
{
  struct Case
  {
    const char* what;
    ov::matrix::dMatrix3x3 A;
    ov::matrix::dMatrix3x3 expected;
  };
  // Each case trips one threshold alone. The two values of 1 pass the absolute one of about 1.5e-8
  // but not the relative one, while three equal values of 1e-9 have the ratio 1 and fail the
  // absolute one.
  const Case cases[] = {
      // sqrt(eps) * 1e9 is about 15, above the other two values.
      {"relative", {1e9, 0, 0, 0, 1, 0, 0, 0, 1}, {1e-9, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Each value is below sqrt(eps), though none is small next to the largest.
      {"absolute", {1e-9, 0, 0, 0, 1e-9, 0, 0, 0, 1e-9}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ov::matrix::dMatrix3x3 P;
    // Both cases cut something, so both return false. The tolerance of 1e-20 still checks the
    // expected 1e-9 to about eleven digits.
    EXPECT_FALSE(ov::linalg::pseudoInverse3x3(c.A, P));
    for (unsigned i = 0; i < 9; ++i)
      EXPECT_NEAR(P.data()[i], c.expected.data()[i], 1e-20) << i;
  }
}

} // namespace linear_least_squares_test
