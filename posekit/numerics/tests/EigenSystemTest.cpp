/*
 * Checks the symmetric and general eigenvalue routines against matrices whose answers can be
 * worked out by hand, and against the equation S v = lambda v for random input. The symmetric
 * routines may overwrite the matrix they are given, so a test that needs its input afterwards
 * keeps a second copy. Refused input is recognised by the text of the failure, and a LAPACK
 * failure also by the cause that its exception carries.
 */
#include "posekit/numerics/EigenSystem.h"

#include "posekit/foundation/NamedExceptions.h"

#include "LinalgTestSupport.h"
#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace eigen_system_test {

using namespace posekit::test;
using ov::matrix::dMatrix;
using ov::vector::dVector;
using Complex = std::complex<double>;

TEST(SymmetricEigen, DescendingValuesWithEigenvectorRows)
{
  dMatrix A = matrixOf(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2});
  dVector D(3u);
  dMatrix Ut(3, 3);
  ov::linalg::detail::symmetricEigenDestructive(A, D, Ut);
  EXPECT_EQ(D, vectorOf({3, 2, 1}));
  // Row k of Ut belongs to D[k]. The value 3 stands at index 1 of the diagonal, so row 0 is the
  // unit vector along axis 1; 2 and 1 lead to axes 2 and 0 in the same way. An eigenvector's sign
  // is arbitrary, hence fabs.
  EXPECT_EQ(std::fabs(Ut(0, 1)), 1.0);
  EXPECT_EQ(std::fabs(Ut(1, 2)), 1.0);
  EXPECT_EQ(std::fabs(Ut(2, 0)), 1.0);
}

TEST(SymmetricEigen, RandomSymmetricMatricesSatisfyTheEigenEquation)
{
  Random rnd(5);
  for (unsigned n : {2u, 4u, 7u}) {
    SCOPED_TRACE(n);
    dMatrix S(n, n);
    // One draw fills both (i, j) and (j, i), so S is symmetric to the last bit.
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j <= i; ++j)
        S(i, j) = S(j, i) = rnd();
    // The routine works on A; S must stay intact for the products below.
    dMatrix A = S;
    dVector D(n);
    dMatrix Ut(n, n);
    ov::linalg::detail::symmetricEigenDestructive(A, D, Ut);
    for (unsigned k = 0; k < n; ++k) {
      if (k > 0) {
        EXPECT_GE(D[k - 1], D[k]);
      }
      for (unsigned i = 0; i < n; ++i) {
        // Component i of S times eigenvector k, read from row k of Ut, must equal D[k] times that
        // vector's own component i.
        double sv = 0.0;
        for (unsigned j = 0; j < n; ++j)
          sv += S(i, j) * Ut(k, j);
        EXPECT_NEAR(sv, D[k] * Ut(k, i), 1e-13);
      }
    }
  }
}

TEST(SymmetricEigen, FloatEconomyForm)
{
  ov::matrix::fMatrix A(2, 2);
  A(0, 0) = 2;
  A(0, 1) = 1;
  A(1, 0) = 1;
  A(1, 1) = 2;
  ov::vector::fVector D(2u);
  ov::linalg::detail::symmetricEigenDestructiveEconomy(A, D);
  // [2 1; 1 2] has the eigenvalues 2 + 1 and 2 - 1.
  EXPECT_NEAR(D[0], 3.0f, 1e-6f);
  EXPECT_NEAR(D[1], 1.0f, 1e-6f);
}

TEST(SymmetricEigen, Preconditions)
{
  dMatrix rect(2, 3), sq(3, 3), ut2(2, 2);
  dVector d2(2u), d3(3u);
  // For the 2 x 3 matrix the 3 x 3 Ut has the wrong shape too, so this also expects the square
  // check to come first.
  EXPECT_EQ(failureOf([&] { ov::linalg::detail::symmetricEigenDestructive(rect, d3, sq); }).message,
            preconditionText("A.square()"));
  EXPECT_EQ(failureOf([&] { ov::linalg::detail::symmetricEigenDestructive(sq, d2, sq); }).message,
            preconditionText("D.dim() == A.cols()"));
  EXPECT_EQ(failureOf([&] { ov::linalg::detail::symmetricEigenDestructive(sq, d3, ut2); }).message,
            preconditionText("Ut.dim() == A.dim()"));
}

TEST(NonSymmetricEigen, SortedByDescendingRealThenImaginaryPart)
{
  struct Case
  {
    const char* what;
    dMatrix A;
    std::vector<Complex> expected;
  };
  // x^2 + 1 has the roots i and -i: their real parts tie, so the larger imaginary part leads. The
  // second matrix has x^2 + 3x + 2 = (x + 1)(x + 2), so -1 comes before -2.
  const Case cases[] = {
      {"companion of x^2 + 1", matrixOf(2, 2, {0, -1, 1, 0}), {{0, 1}, {0, -1}}},
      {"[0 1; -2 -3]", matrixOf(2, 2, {0, 1, -2, -3}), {{-1, 0}, {-2, 0}}},
      {"diag(1, 5, 3)", matrixOf(3, 3, {1, 0, 0, 0, 5, 0, 0, 0, 3}), {{5, 0}, {3, 0}, {1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Complex> ev;
    ov::linalg::detail::nonSymmetricEigen(c.A, ev);
    ASSERT_EQ(ev.size(), c.expected.size());
    for (std::size_t i = 0; i < ev.size(); ++i) {
      EXPECT_NEAR(ev[i].real(), c.expected[i].real(), 1e-14);
      EXPECT_NEAR(ev[i].imag(), c.expected[i].imag(), 1e-14);
    }
  }
  EXPECT_EQ(failureOf([] {
              std::vector<Complex> ev;
              ov::linalg::detail::nonSymmetricEigen(dMatrix(2, 3), ev);
            }).message,
            preconditionText("A.square()"));
}

TEST(NonSymmetricEigen, LapackFailuresArriveAsLinearAlgebraErrorsWithTheirCause)
{
  dMatrix A = matrixOf(2, 2, {1, 2, 3, 4});
  A(0, 1) = std::numeric_limits<double>::quiet_NaN();
  std::vector<Complex> ev;
  try {
    ov::linalg::detail::nonSymmetricEigen(A, ev);
    FAIL() << "no exception";
  } catch (const ov::exception::LinearAlgebraException& e) {
    // Stops the test here if there is no cause, since the next line dereferences it.
    ASSERT_TRUE(e.cause());
    EXPECT_EQ(e.cause()->code(), 2000);
    EXPECT_EQ(e.message().toStdString(),
              "Lapack error: ov::lapack::geevx : 4th argument has illegal value.");
  }
}

} // namespace eigen_system_test
