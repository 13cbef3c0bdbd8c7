/*
 * Checks the older linear algebra routines mostly through properties of their results. Factors
 * from the RQ and singular value decompositions are multiplied back and tested for orthogonality,
 * which leaves their signs free; sorting, rank and null space are then checked on matrices with
 * known answers, and the signal adaptors on short arrays. Failures of svd are read through
 * failureOf, those of gerqf, nullSpace and sum through olderFailureOf, and minIndex throws a
 * standard exception.
 */
#include "posekit/numerics/GolubReinschSvd.h"
#include "posekit/numerics/OlderSignalAdaptors.h"
#include "posekit/numerics/RqDecomposition.h"
#include "posekit/numerics/SingularValueUtilities.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "posekit/numerics/tests/OlderFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace older_linalg_test {

using ov::matrix::dMatrix;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector;
using posekit::test::olderFailureOf;

// Fills a matrix row by row. The values are indexed without a check, so there must be at least
// rows * cols of them.
dMatrix make(unsigned rows, unsigned cols, std::vector<double> values)
{
  dMatrix m(rows, cols);
  for (unsigned i = 0; i < rows * cols; ++i)
    m.data()[i] = values[i];
  return m;
}

TEST(OlderRq, ThreeByThreeIsUpperTriangularTimesOrthogonal)
{
  const dMatrix3x3 cases[] = {dMatrix3x3(4, 1, 2, 0.5, 3, -1, 2, 2, 5),
                              dMatrix3x3(800, 0, 320, 0, 810, 240, 0.01, 0.02, 1),
                              dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1)};
  for (const dMatrix3x3& M : cases) {
    dMatrix3x3 R, Q;
    LinalgPack::detail::rqDecomposition(M, R, Q);
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        // Entries below the diagonal must be exactly zero, not merely small, so callers can rely
        // on the triangular form.
        if (j < i) {
          EXPECT_EQ(R(i, j), 0.0);
        }
        double rq = 0, qqt = 0;
        for (unsigned k = 0; k < 3; ++k) {
          rq += R(i, k) * Q(k, j);
          qqt += Q(i, k) * Q(j, k);
        }
        // The tolerance is 1e-9, wider than for Q because the second matrix has entries up to 810
        // and rounding errors grow with them.
        EXPECT_NEAR(rq, M(i, j), 1e-12 * 1000);
        EXPECT_NEAR(qqt, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(OlderRq, AlignmentChecksInOrder)
{
  alignas(16) double buffer[16] = {};
  int info = 0;
  struct Case
  {
    double* a;
    double* tau;
    double* work;
    int lwork;
    const char* details;
  };
  // The second case misaligns both tau and work and must name tau, which shows that tau is checked
  // first. The third reaches the check of work because lwork is 4; with -1 the condition would
  // hold whatever the address.
  const Case cases[] = {
      {buffer + 1, buffer, buffer, 4, "reinterpret_cast<int>(a)%16 == 0"},
      {buffer, buffer + 1, buffer + 1, 4, "reinterpret_cast<int>(tau)%16 == 0"},
      {buffer, buffer, buffer + 1, 4,
       "lwork == -1 || (lwork != -1 && reinterpret_cast<int>(work)%16 == 0)"},
  };
  for (const Case& c : cases) {
    const auto failure = olderFailureOf([&] { mkl::lapack::detail::gerqf(1, 1, c.a, 1, c.tau, c.work, c.lwork, info); });
    EXPECT_EQ(failure.details, c.details);
    EXPECT_EQ(failure.message, std::string("Precondition failure: ") + c.details);
  }
}

TEST(OlderSvd, DecomposesAnyShape)
{
  // In the 4 x 4 case the second row is twice the first and the fourth is the first plus the
  // third, which leaves two independent rows.
  const dMatrix cases[] = {
      make(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}),
      make(5, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10, -1, 0, 2, 3, 3, 3}),
      make(2, 3, {1, 2, 3, 4, 5, 6}),                // padded to 3 x 3
      make(4, 4, {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 3, 3, 5}), // rank 2
      make(3, 2, {0, 0, 0, 0, 0, 0}),
  };
  for (const dMatrix& M : cases) {
    SCOPED_TRACE(testing::Message() << M.rows() << "x" << M.cols());
    // The outputs must be sized beforehand: u has the shape of M, v is square in the columns, and
    // w has one value per column even when M has fewer rows.
    dMatrix u(M.rows(), M.cols()), v(M.cols(), M.cols());
    dVector w(M.cols());
    ov::matrix::ops::svd(M, u, w, v, 30);
    // Padding a wide matrix must not show in the result, so u still has the rows of M.
    EXPECT_EQ(u.rows(), M.rows());
    for (unsigned i = 0; i < w.dim(); ++i)
      EXPECT_GE(w[i], 0.0);
    for (unsigned i = 0; i < M.rows(); ++i)
      for (unsigned j = 0; j < M.cols(); ++j) {
        // One entry of u * diag(w) * v^T, which must give M back.
        double s = 0;
        for (unsigned k = 0; k < M.cols(); ++k)
          s += u(i, k) * w[k] * v(j, k);
        EXPECT_NEAR(s, M(i, j), 1e-12);
      }
    // Only v is tested for orthogonality. In the 2 x 3 case u has three columns of length 2, which
    // cannot be orthonormal.
    for (unsigned i = 0; i < M.cols(); ++i)
      for (unsigned j = 0; j < M.cols(); ++j) {
        double s = 0;
        for (unsigned k = 0; k < M.cols(); ++k)
          s += v(k, i) * v(k, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(OlderSvd, Failures)
{
  dMatrix M = make(2, 2, {1, std::numeric_limits<double>::quiet_NaN(), 0, 1});
  dMatrix u(2, 2), v(2, 2), wrongU(3, 2);
  dVector w(2);
  using posekit::test::failureOf;
  EXPECT_EQ(failureOf([&] { ov::matrix::ops::svd(M, u, w, v, 30); }).message,
            posekit::test::preconditionText("M.finite()"));
  EXPECT_EQ(failureOf([&] { ov::matrix::ops::svd(M, wrongU, w, v, 30); }).message,
            posekit::test::preconditionText("u.dim() == M.dim()"));
  dMatrix hard(6, 6);
  for (unsigned i = 0; i < 36; ++i)
    hard.data()[i] = std::sin(1.0 + i * i);
  dMatrix u6(6, 6), v6(6, 6);
  dVector w6(6);
  // The last argument limits the iterations. One is too few for this dense matrix, and the failure
  // must be reported instead of returning unfinished factors.
  const auto f = failureOf([&] { ov::matrix::ops::svd(hard, u6, w6, v6, 1); });
  EXPECT_EQ(f.code, 1051);
  EXPECT_NE(f.message.find("Matrix::diagonalizeBidiagonal0() - maximum iterations reached"),
            std::string::npos)
      << f.message;
}

TEST(OlderSingularValues, SortRankAndSmallestVector)
{
  // The columns have lengths 3, 1 and 2, which are the singular values. Sorting gives 3, 2, 1 and
  // must move the columns of u and v along, so the vector of value 1, the second axis, ends up in
  // column 2 of v.
  const dMatrix M = make(4, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
  dMatrix u(4, 3), v(3, 3);
  dVector w(3);
  ov::matrix::ops::svd(M, u, w, v, 30);
  LinalgPack::sortSingularValues(w, u, v);
  EXPECT_NEAR(w[0], 3, 1e-15);
  EXPECT_NEAR(w[1], 2, 1e-15);
  EXPECT_NEAR(w[2], 1, 1e-15);
  EXPECT_NEAR(std::fabs(v(1, 2)), 1.0, 1e-15);

  ov::vector::dVector3 smallest;
  // A singular value is never negative, so -1 shows whether the value was written.
  double value = -1;
  LinalgPack::smallestSingularVector(M, smallest, &value);
  EXPECT_NEAR(value, 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(smallest[1]), 1.0, 1e-15);

  // All singular values are zero here and so is the threshold; the strict comparison counts none
  // of them.
  EXPECT_EQ(LinalgPack::rank(dMatrix3x3(), 1e-8), 0);
  EXPECT_EQ(LinalgPack::rank(dMatrix3x3(1, 2, 3, 2, 4, 6, 0, 1, 1), 1e-8), 2);
  EXPECT_EQ(LinalgPack::rank(M, 1e-8), 3);
  // The threshold is 3 * 0.5 = 1.5, so 3 and 2 count and 1 does not.
  EXPECT_EQ(LinalgPack::rank(M, 0.5), 2) << "strictly above s0 * tolerance";
}

TEST(OlderSingularValues, NullSpaceOfAPlanarDlt)
{
  // Rows of the direct linear transform of four point pairs related by H.
  const double H[9] = {1.2, 0.1, 3, -0.2, 0.9, 1, 0.001, 0.002, 1};
  const double pts[4][2] = {{0, 0}, {10, 1}, {2, 9}, {11, 12}};
  dMatrix A(8, 9);
  std::fill(A.begin(), A.end(), 0.0);
  for (int k = 0; k < 4; ++k) {
    const double x = pts[k][0], y = pts[k][1];
    // Maps the point by H and divides by the third coordinate: (10, 1) has wz = 1.012 and u = 15.1
    // / 1.012, about 14.92.
    const double wz = H[6] * x + H[7] * y + H[8];
    const double u = (H[0] * x + H[1] * y + H[2]) / wz;
    const double v = (H[3] * x + H[4] * y + H[5]) / wz;
    // Multiplied by H, this row gives H[0] * x + H[1] * y + H[2] - u * wz, which is zero by the
    // definition of u. The entries of H therefore lie in the null space of A.
    const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, -u};
    const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, -v};
    for (int j = 0; j < 9; ++j) {
      A(2 * k, j) = r0[j];
      A(2 * k + 1, j) = r1[j];
    }
  }
  std::vector<dVector> basis;
  EXPECT_EQ(LinalgPack::nullSpace(A, 1, basis), 1);
  ASSERT_EQ(basis.size(), 1u);
  // A null vector is fixed only up to a factor, sign included; dividing by its last entry matches
  // H, whose last entry is 1.
  for (int j = 0; j < 9; ++j)
    EXPECT_NEAR(basis[0][j] / basis[0][8], H[j], 1e-9);
  EXPECT_EQ(LinalgPack::nullSpace(A, 3, basis), 1) << "the count is independent of the request";
  // The basis has as many vectors as requested, here more than the null space holds, so its length
  // must not be taken for the dimension.
  EXPECT_EQ(basis.size(), 3u);
  EXPECT_EQ(olderFailureOf([&] { LinalgPack::nullSpace(A, 10, basis); }).message,
            "Precondition failure: dimension <= A.cols()");
}

TEST(OlderSignalAdaptors, NearestPointAndSums)
{
  const std::vector<ov::vector::fVector2> p = {{3.0f, 4.0f}, {1.0f, 1.5f}, {-2.0f, 0.0f}};
  const ov::vector::fVector2 q(1.0f, 1.0f);
  std::vector<ov::vector::fVector2> d;
  ippm::detail::sub(p, q, d);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0][0], 2.0f);
  EXPECT_EQ(d[0][1], 3.0f);
  std::vector<float> squared;
  // Dots of the differences with themselves are squared distances to q: (2, 3) gives 4 + 9 = 13
  // and (0, 0.5) gives 0.25, the nearest.
  ippm::detail::dot(d, d, squared);
  EXPECT_EQ(squared, (std::vector<float>{13.0f, 0.25f, 10.0f}));
  const auto [value, index] = ipps::detail::minIndex(squared);
  EXPECT_EQ(value, 0.25f);
  EXPECT_EQ(index, 1);
  EXPECT_THROW(ipps::detail::minIndex({}), std::out_of_range);

  EXPECT_EQ(ipps::detail::sum(std::vector<double>{1.5, 2.5, -1}), 3.0);
  EXPECT_EQ(olderFailureOf([] { ipps::detail::sum(std::vector<double>{}); }).message,
            "Precondition failure: !v.empty()");
  alignas(16) double buffer[4] = {1, 2, 3, 4};
  // The pointer form needs a 16-byte aligned start, and buffer + 1 is 8 bytes past one.
  EXPECT_EQ(olderFailureOf([&] { ipps::detail::sum(buffer + 1, 2); }).details,
            "reinterpret_cast<int>(src)%16 == 0");
  const std::int32_t bins[4] = {5, 2, 9, 2};
  EXPECT_EQ(ipps::detail::min(4, bins), 2);
}

} // namespace older_linalg_test
