/*
 * Tests evaluation and root finding for polynomials whose coefficients are listed from the
 * constant term upwards. The quadratic and cubic solvers demand their exact degree, while the
 * general one accepts other degrees and drops zero leading coefficients. Roots are compared
 * position by position, so their order is part of what is tested. Repeated roots get special
 * attention, because rounding there can produce NaN or shift the roots noticeably.
 */
#include "posekit/numerics/Polynomial.h"

#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace polynomial_test {

using namespace posekit::test;
using ov::numerics::Polynomial;
using Complex = std::complex<double>;

TEST(Polynomial, ConstructionAccessAndEvaluation)
{
  const Polynomial zero;
  EXPECT_EQ(zero.degree(), 0u);
  EXPECT_EQ(zero.evaluate(3.0), 0.0);
  // Stands for 1 - 2x + 3x^3, so at x = 2 it gives 1 - 4 + 24 = 21.
  Polynomial p(std::vector<double>{1, -2, 0, 3});
  EXPECT_EQ(p.degree(), 3u);
  EXPECT_EQ(p.coeff(3), 3.0);
  EXPECT_EQ(p.evaluate(2.0), 1.0 - 4.0 + 24.0);
  p.assign(1, 2, 3);
  EXPECT_EQ(p.degree(), 2u);
  // After the assign the highest power is 2, so asking for power 3 must be refused even though the
  // earlier polynomial had it.
  EXPECT_EQ(failureOf([&] { p.coeff(3); }).message, preconditionText("power < _coeffs.size()"));
  EXPECT_EQ(failureOf([] { Polynomial(std::vector<double>{}); }).message,
            preconditionText("!coeffs.empty()"));
}

// Roots come back in ascending order even with a negative leading coefficient, and a double root
// counts as two.
TEST(Polynomial, QuadraticRoots)
{
  struct Case
  {
    const char* what;
    Polynomial p;
    int count;
    double r0, r1;
  };
  const Case cases[] = {
      {"x^2 - 4", Polynomial(-4, 0, 1), 2, -2, 2},
      {"x^2 + 1", Polynomial(1, 0, 1), 0, 0, 0},
      {"2x^2 - 4x + 2 (double root)", Polynomial(2, -4, 2), 2, 1, 1},
      {"-x^2 + 5x - 6", Polynomial(-6, 5, -1), 2, 2, 3},
      {"pure 3x^2 (no 0/0)", Polynomial(0, 0, 3), 2, 0, 0},
      {"x^2 - 3x (one root 0)", Polynomial(0, -3, 1), 2, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs start at 42, which shows that they are left alone when there is no real root.
    double r0 = 42.0, r1 = 42.0;
    ASSERT_EQ(c.p.quadraticRoots(r0, r1), c.count);
    if (c.count == 0) {
      EXPECT_EQ(r0, 42.0);
      EXPECT_EQ(r1, 42.0);
    } else {
      EXPECT_NEAR(r0, c.r0, 1e-15);
      EXPECT_NEAR(r1, c.r1, 1e-15);
    }
    // The old entry must be replaced, not appended to, or the size would be one too large.
    std::vector<double> real{7.0};
    c.p.realQuadraticRoots(real);
    EXPECT_EQ(real.size(), static_cast<std::size_t>(c.count));
  }
  EXPECT_EQ(failureOf([] {
              double a, b;
              Polynomial(1, 2, 3, 4).quadraticRoots(a, b);
            }).message,
            preconditionText("degree() == 2"));
  EXPECT_EQ(failureOf([] {
              double a, b;
              // The stored degree is 2, but the leading coefficient is smaller than the machine
              // epsilon of about 2.2e-16, and dividing by it would be meaningless.
              Polynomial(1, 2, 1e-17).quadraticRoots(a, b);
            }).message,
            preconditionText("math::abs(_coeffs[2]) > std::numeric_limits<double>::epsilon()"));
}

// The size assertion leaves this helper early, which keeps the loop from reading past the shorter
// list.
void expectRoots(const std::vector<Complex>& got, const std::vector<Complex>& want, double tol)
{
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].real(), want[i].real(), tol) << i;
    EXPECT_NEAR(got[i].imag(), want[i].imag(), tol) << i;
  }
}

TEST(Polynomial, CubicRootsInTheirOrder)
{
  // The complex cube roots of 1 are -1/2 plus and minus i times this value.
  const double h = std::sqrt(3.0) / 2.0;
  struct Case
  {
    const char* what;
    Polynomial p;
    std::vector<Complex> roots;
    std::size_t realCount;
  };
  const Case cases[] = {
      {"(x-1)(x-2)(x-3)", Polynomial(-6, 11, -6, 1), {{1, 0}, {2, 0}, {3, 0}}, 3},
      {"x^3 - 1: the pair moves ahead",
       Polynomial(-1, 0, 0, 1),
       {{-0.5, h}, {-0.5, -h}, {1, 0}},
       1},
      {"x^3 + 3x: equal real parts stay",
       Polynomial(0, 3, 0, 1),
       {{0, 0}, {0, -std::sqrt(3.0)}, {0, std::sqrt(3.0)}},
       1},
      {"x^3 (triple root)", Polynomial(0, 0, 0, 1), {{0, 0}, {0, 0}, {0, 0}}, 3},
      {"2(x+1)^2(x-2)", Polynomial(-4, -6, 0, 2), {{-1, 0}, {-1, 0}, {2, 0}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Complex> roots;
    c.p.cubicRoots(roots);
    // The tolerance is loose because a double root moves by about the square root of a coefficient
    // error: 1e-16 becomes 1e-8.
    expectRoots(roots, c.roots, 1e-7);
    for (const auto& z : roots) {
      EXPECT_FALSE(std::isnan(z.real()));
      EXPECT_FALSE(std::isnan(z.imag()));
    }
    std::vector<double> real;
    // Repeated real roots are counted separately, so 2(x+1)^2(x-2) yields three.
    c.p.realCubicRoots(real, 1e-9);
    EXPECT_EQ(real.size(), c.realCount);
  }
  EXPECT_EQ(failureOf([] {
              std::vector<Complex> r;
              Polynomial(1, 2, 3).cubicRoots(r);
            }).message,
            preconditionText("degree() == 3"));
}

TEST(Polynomial, CubicRootsStayFiniteWhenRoundingPushesTheArccosinePastOne)
{
  // Triple and near-triple roots put R/sqrt(Q^3) at ±1 up to rounding.
  for (double c : {1.0, 0.1, 1e3, -7.25}) {
    SCOPED_TRACE(c);
    for (double eps : {0.0, 1e-9, 1e-6}) {
      // (x - c)^2 (x - c - eps)
      const double r = c + eps;
      // Expanded with the constant first; for c = 1 and eps = 0 this is -1, 3, -3, 1, that is (x -
      // 1)^3.
      const Polynomial p(-c * c * r, c * c + 2 * c * r, -(2 * c + r), 1.0);
      std::vector<Complex> roots;
      p.cubicRoots(roots);
      for (const auto& z : roots) {
        ASSERT_FALSE(std::isnan(z.real()));
        // A triple root moves by about the cube root of a rounding error, roughly 5e-6 for 1e-16,
        // so a tight bound would fail. The bound grows with |c|: at 1e3 it is 0.1.
        EXPECT_NEAR(z.real(), c, 1e-4 * std::max(1.0, std::fabs(c)));
      }
    }
  }
}

TEST(Polynomial, GeneralRootsAscendingByRealPart)
{
  std::vector<Complex> roots;
  ASSERT_TRUE(Polynomial(-6, 11, -6, 1).roots(roots));
  expectRoots(roots, {{1, 0}, {2, 0}, {3, 0}}, 1e-12);

  // x^4 - 1: -1, then i before -i, then 1.
  ASSERT_TRUE(Polynomial(std::vector<double>{-1, 0, 0, 0, 1}).roots(roots));
  expectRoots(roots, {{-1, 0}, {0, 1}, {0, -1}, {1, 0}}, 1e-12);

  // Quintic with known roots -2, -1, 0.5, 3, 4 (scaled by 2).
  const std::vector<double> r{-2, -1, 0.5, 3, 4};
  std::vector<double> c{2.0};
  // Multiplies the polynomial by (x - root): the x part moves each coefficient one power up, the
  // other part subtracts root times it in place. Starting from {2}, the root -2 gives {4, 2},
  // which is 2x + 4. The known roots are listed in ascending order so that they can be compared by
  // index.
  for (double root : r) {
    std::vector<double> next(c.size() + 1, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      next[i + 1] += c[i];
      next[i] -= root * c[i];
    }
    c = next;
  }
  ASSERT_TRUE(Polynomial(c).roots(roots));
  ASSERT_EQ(roots.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(roots[i].real(), r[i], 1e-10);
}

TEST(Polynomial, GeneralRootsOfDegenerateCoefficientLists)
{
  // The stale entry must not survive into the first result, and the roots found there must be gone
  // after the constant is solved.
  std::vector<Complex> roots{{9, 9}};
  // Zero leading coefficients are dropped: 0x^3 + x^2 - 4.
  ASSERT_TRUE(Polynomial(-4, 0, 1, 0).roots(roots));
  expectRoots(roots, {{-2, 0}, {2, 0}}, 1e-14);
  // A non-zero constant has no roots; the zero polynomial has no defined ones.
  EXPECT_TRUE(Polynomial(5.0).roots(roots));
  EXPECT_TRUE(roots.empty());
  EXPECT_FALSE(Polynomial(0, 0, 0).roots(roots));
  EXPECT_TRUE(roots.empty());
  // Degree one.
  ASSERT_TRUE(Polynomial(std::vector<double>{3, -2}).roots(roots));
  expectRoots(roots, {{1.5, 0}}, 1e-15);
}

} // namespace polynomial_test
