/*
 * Derives ranks, null spaces and smallest singular vectors from singular value decompositions. Two
 * routes exist: decompose yields full factors whose order is not relied upon, so its users scan or
 * sort them, while the rank functions take values from svdEconomy and need the largest one first.
 */
#include "posekit/numerics/SingularValueUtilities.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/GolubReinschSvd.h"
#include "posekit/numerics/LinearLeastSquares.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace LinalgPack {

namespace {

constexpr unsigned kIterations = 30;

void decompose(const ov::matrix::dMatrix& M, ov::matrix::dMatrix& u, ov::vector::dVector& w,
               ov::matrix::dMatrix& v)
{
  u.resize(M.dim());
  w.resize(M.cols());
  v.resize(M.cols(), M.cols());
  ov::matrix::ops::svd(M, u, w, v, kIterations);
}

// Reads from a copy, because with order {1, 0} column 0 would be overwritten before column 1 needs
// it.
void permuteColumns(ov::matrix::dMatrix& X, const std::vector<unsigned>& order)
{
  const ov::matrix::dMatrix copy(X);
  for (unsigned r = 0; r < X.rows(); ++r)
    for (unsigned c = 0; c < order.size(); ++c)
      X(r, c) = copy(r, order[c]);
}

// The threshold is relative to values[0], which must be the largest: {10, 1, 1e-9} with tolerance
// 1e-6 gives 1e-5 and a count of 2. The strict comparison makes an all-zero matrix rank 0.
int countAbove(const double* values, unsigned count, double tolerance)
{
  if (count == 0)
    return 0;
  const double threshold = values[0] * tolerance;
  return int(std::count_if(values, values + count, [threshold](double s) { return threshold < s; }));
}

} // namespace

void sortSingularValues(ov::vector::dVector& w, ov::matrix::dMatrix& u, ov::matrix::dMatrix& v)
{
  std::vector<std::pair<unsigned, double>> pairs;
  for (unsigned i = 0; i < w.dim(); ++i)
    pairs.emplace_back(i, w[i]);
  // std::sort is not stable, so columns belonging to equal values may come out in either order.
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<unsigned> order;
  for (unsigned i = 0; i < pairs.size(); ++i) {
    order.push_back(pairs[i].first);
    w[i] = pairs[i].second;
  }
  permuteColumns(u, order);
  permuteColumns(v, order);
}

void smallestSingularVector(const ov::matrix::dMatrix& M, ov::vector::dVector3& vector, double* value)
{
  DEBUG_PRECONDITION(M.cols() == 3);
  ov::matrix::dMatrix u;
  ov::vector::dVector w;
  ov::matrix::dMatrix v;
  decompose(M, u, w, v);
  unsigned smallest = 0;
  for (unsigned i = 1; i < w.dim(); ++i)
    if (w[i] < w[smallest])
      smallest = i;
  for (unsigned r = 0; r < 3; ++r)
    vector[r] = v(r, smallest);
  if (value)
    *value = w[smallest];
}

int rank(const ov::matrix::dMatrix3x3& M, double tolerance)
{
  ov::vector::dVector3 s;
  ov::linalg::svdEconomy(M, s);
  return countAbove(s.data(), 3, tolerance);
}

int rank(const ov::matrix::dMatrix& M, double tolerance)
{
  if (M.empty())
    return 0;
  ov::vector::dVector s(std::min(M.rows(), M.cols()));
  ov::linalg::svdEconomy(M, s);
  return countAbove(s.data(), s.dim(), tolerance);
}

int nullSpace(const ov::matrix::dMatrix& A, unsigned dimension,
              std::vector<ov::vector::dVector>& basis)
{
  DEBUG_PRECONDITION(dimension <= A.cols());
  ov::matrix::dMatrix u;
  ov::vector::dVector w;
  ov::matrix::dMatrix v;
  decompose(A, u, w, v);
  sortSingularValues(w, u, v);
  const unsigned n = A.cols();
  // A 10x4 matrix with largest value 2 gives about 4.4e-15. The test of n avoids reading w[0] when
  // there are no columns.
  const double tau = std::numeric_limits<double>::epsilon() * (n ? w[0] : 0.0) *
                     double(std::max(A.rows(), A.cols()));
  int count = 0;
  for (unsigned i = 0; i < w.dim(); ++i)
    if (std::fabs(w[i]) <= tau)
      ++count;
  // After sorting, the smallest values sit in the last columns of v: n = 4 and dimension = 2 copy
  // columns 2 and 3.
  basis.resize(dimension);
  for (unsigned i = 0; i < dimension; ++i) {
    basis[i].resize(n);
    for (unsigned r = 0; r < n; ++r)
      basis[i][r] = v(r, n - dimension + i);
  }
  return count;
}

} // namespace LinalgPack
