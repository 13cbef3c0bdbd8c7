/*
 * Computes means, covariances and per-coordinate variances of point sets. One mean template serves
 * fixed-size and dynamic vectors, with small overloaded helpers covering the two operations in
 * which they differ: making a zero and adding a point. The variance is read off the diagonal of
 * the covariance matrix.
 */
#include "posekit/numerics/PointStatistics.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/SignalAdaptor.h"

namespace ov::stats {

namespace detail {

namespace {
template <class V> V zeroLike(const V&) { return V(0.0); }
// A dynamic vector has no size of its own to start from, so the sum takes the first point's size
// and is then zeroed element by element.
ov::vector::dVector zeroLike(const ov::vector::dVector& first)
{
  ov::vector::dVector v(first.size());
  for (unsigned i = 0; i < v.size(); ++i)
    v[i] = 0.0;
  return v;
}
template <class V> void accumulate(const V& p, V& sum) { sum += p; }
void accumulate(const ov::vector::dVector& p, ov::vector::dVector& sum)
{
  ov::ipps::detail::add(p, sum);
}
} // namespace

template <class V> V mean(const std::vector<V>& points)
{
  OV_PRECONDITION(!points.empty());
  V sum = zeroLike(points.front());
  for (const V& p : points)
    accumulate(p, sum);
  const double reciprocal = 1.0 / static_cast<double>(points.size());
  ov::blas::detail::scal(reciprocal, sum);
  return sum;
}

// The template body exists only in this source file, so each vector type used elsewhere needs an
// instantiation here; a new type without one fails at link time.
template ov::vector::dVector2 mean(const std::vector<ov::vector::dVector2>&);
template ov::vector::dVector3 mean(const std::vector<ov::vector::dVector3>&);
template ov::vector::dVector mean(const std::vector<ov::vector::dVector>&);

ov::matrix::dMatrix2x2 covariance(const std::vector<ov::vector::dVector2>& points,
                                  const ov::vector::dVector2& centre)
{
  OV_PRECONDITION(!points.empty());
  const auto n = static_cast<unsigned>(points.size());
  ov::matrix::dMatrix A(n, 2);
  for (unsigned i = 0; i < n; ++i) {
    ov::vector::dVector2 d = points[i];
    d[0] -= centre[0];
    d[1] -= centre[1];
    ov::matrix::ops::setRow(d, i, A);
  }
  ov::matrix::dMatrix2x2 C;
  // With centred points as the rows of A, C becomes Aᵀ A, the sum of their outer products. Points
  // (0, 0) and (2, 4) about (1, 2) give diagonal entries 2 and 8, which the divisor n - 1 = 1
  // leaves as they are.
  ov::blas::detail::syrk(112, 1.0, A, 0.0, C, true);
  ov::blas::detail::scal(1.0 / static_cast<double>(n - 1), C);
  return C;
}

} // namespace detail

ov::vector::dVector2 mean(const std::vector<ov::vector::dVector2>& points)
{
  // The qualification matters: an unqualified call would pick this non-template overload and
  // recurse without end.
  return detail::mean(points);
}
ov::vector::dVector3 mean(const std::vector<ov::vector::dVector3>& points)
{
  return detail::mean(points);
}
ov::vector::dVector mean(const std::vector<ov::vector::dVector>& points)
{
  return detail::mean(points);
}

ov::vector::dVector2 variance(const std::vector<ov::vector::dVector2>& points,
                              const ov::vector::dVector2& centre)
{
  const ov::matrix::dMatrix2x2 C = detail::covariance(points, centre);
  return ov::vector::dVector2(C(0, 0), C(1, 1));
}

} // namespace ov::stats
