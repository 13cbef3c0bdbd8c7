/*
 * Solves dense linear least-squares problems, with or without a right-hand side, and computes
 * singular value decompositions. The outer functions mostly forward to detail, which checks the
 * shapes and calls the LAPACK drivers. A LAPACK failure becomes a false return in the solvers with
 * a right-hand side, but leaves the SVD functions as an exception. The general homogeneous solvers
 * build on svdEconomy and so pass that exception on, while the 4 by 3 overload works in closed
 * form without LAPACK.
 */
#include "posekit/numerics/LinearLeastSquares.h"

#include "posekit/foundation/LapackException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/LapackDrivers.h"
#include "posekit/numerics/detail/Contract.h"
#include "posekit/numerics/detail/LinalgSupport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ov::linalg {

using ov::matrix::dMatrix;
using ov::matrix::dMatrix2x2;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace detail {

namespace {

template <class Rhs, class Solution>
bool solveWith(const dMatrix& A, const Rhs& b, Solution& x, LeastSquaresMethod method)
{
  // An unknown method is refused before x is touched.
  if (method > 4)
    return false;
  try {
    switch (method) {
    // Both values select the QR driver, which assumes that A has full rank; the other methods also
    // cope with dependent columns.
    case 0:
    case 1:
      ov::lapack::detail::gels(A, b, x);
      break;
    case 2:
      // DGELSY treats a negative rcond as "no threshold" (every column counts
      // and a dependent one divides by zero); the machine precision is the
      // threshold that −1 stands for in the other two drivers.
      ov::lapack::detail::gelsy(A, b, x, std::numeric_limits<double>::epsilon());
      break;
    case 3:
      ov::lapack::detail::gelss(A, b, x, -1.0);
      break;
    default:
      ov::lapack::detail::gelsd(A, b, x, -1.0);
      break;
    }
  } catch (const ov::lapack::LapackException&) {
    // The drivers write x before they throw, so after a false return x may hold changed values
    // that are not a solution.
    return false;
  }
  return true;
}

} // namespace

bool solveLinearLeastSquares(const dMatrix& A, const dVector& b, dVector& x,
                             LeastSquaresMethod method)
{
  PK_NUM_REQUIRE(A.rows() == b.dim());
  PK_NUM_REQUIRE(A.cols() == x.dim());
  return solveWith(A, b, x, method);
}

// Each column of B is a separate right-hand side, and the same column of X receives its solution.
bool solveLinearLeastSquares(const dMatrix& A, const dMatrix& B, dMatrix& X,
                             LeastSquaresMethod method)
{
  PK_NUM_REQUIRE(A.rows() == B.rows());
  PK_NUM_REQUIRE(A.cols() == X.rows());
  PK_NUM_REQUIRE(X.cols() == B.cols());
  return solveWith(A, B, X, method);
}

// U and Vt are full square matrices even when A is not: a 5 by 3 matrix needs U of 5 by 5, D of 3
// values and Vt of 3 by 3.
void svd(const dMatrix& A, dMatrix& U, dVector& D, dMatrix& Vt)
{
  PK_NUM_REQUIRE(U.square());
  PK_NUM_REQUIRE(Vt.square());
  PK_NUM_REQUIRE(A.rows() == U.rows());
  PK_NUM_REQUIRE(A.cols() == Vt.cols());
  PK_NUM_REQUIRE(D.size() == static_cast<size_t>(std::min(A.rows(), A.cols())));
  try {
    ov::lapack::detail::gesdd(A, U, D, Vt);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
}

void svd(const dMatrix3x3& A, dMatrix3x3& U, dVector3& D, dMatrix3x3& Vt)
{
  try {
    ov::lapack::detail::gesdd(A, U, D, Vt);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
}

void svd(const dMatrix2x2& A, dMatrix2x2& U, dVector2& D, dMatrix2x2& Vt)
{
  try {
    ov::lapack::detail::gesdd(A, U, D, Vt);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
}

// Vt keeps all n rows even when A has fewer rows than columns. The homogeneous solver needs this,
// since the rows beyond the singular values span directions that A maps to zero.
void svdEconomy(const dMatrix& A, dVector& D, dMatrix& Vt)
{
  PK_NUM_REQUIRE(Vt.square());
  PK_NUM_REQUIRE(A.cols() == Vt.cols());
  PK_NUM_REQUIRE(D.size() == static_cast<size_t>(std::min(A.rows(), A.cols())));
  try {
    ov::lapack::detail::gesdd(A, D, Vt);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
}

void svdEconomy(const dMatrix& A, dVector& D)
{
  PK_NUM_REQUIRE(D.size() == static_cast<size_t>(std::min(A.rows(), A.cols())));
  try {
    ov::lapack::detail::gesdd(A, D);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
}

void svdEconomy(const dMatrix3x3& A, dVector3& D)
{
  try {
    ov::lapack::detail::gesdd(A, D);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
}

// Minimises the length of A·x over unit vectors x. Singular values come in descending order, so
// the last row of Vt belongs to the smallest one. The sign of x is arbitrary.
bool solveHomogeneousLinearLeastSquares(const dMatrix& A, dVector& x)
{
  PK_NUM_REQUIRE(A.cols() == x.dim());
  const unsigned n = A.cols();
  dVector D(std::min(A.rows(), n));
  dMatrix Vt(n, n);
  svdEconomy(A, D, Vt);
  for (unsigned j = 0; j < n; ++j)
    x[j] = Vt(n - 1, j);
  return true;
}

// Minimises the length of A·x over unit vectors that satisfy C·x = 0, by solving the unconstrained
// problem in a basis of the null space of C. Fewer constraints than unknowns guarantee that this
// space is not empty.
bool solveHLLSWithHomogeneousConstraints(const dMatrix& A, const dMatrix& C, dVector& x)
{
  PK_NUM_REQUIRE(A.cols() == x.dim());
  PK_NUM_REQUIRE(C.cols() == x.dim());
  PK_NUM_REQUIRE(C.rows() < C.cols());
  const unsigned n = C.cols();
  const unsigned p = C.rows();

  // C is padded with zero rows to a square matrix, which gives D one value per unknown and leaves
  // the null space unchanged.
  dMatrix Q(n, n);
  Q.fill(0.0);
  for (unsigned i = 0; i < p; ++i)
    for (unsigned j = 0; j < n; ++j)
      Q(i, j) = C(i, j);
  dVector D(n);
  dMatrix Vt(n, n);
  svdEconomy(Q, D, Vt);

  unsigned rank = 0;
  // The values descend, so the first small one ends the count. Both an absolute and a relative
  // limit apply: D = (1e6, 1e-3, 0) has rank 1, because the relative limit is 1e-2. A zero C gives
  // rank 0 and leaves x unconstrained.
  while (rank < n && D[rank] >= 1e-8 && D[rank] >= 1e-8 * D[0])
    ++rank;

  // The remaining rows of Vt form an orthonormal basis of the null space, stored as the rows of N.
  const unsigned k = n - rank;
  dMatrix N(k, n);
  N.fill(0.0);
  for (unsigned i = 0; i < k; ++i)
    for (unsigned j = 0; j < n; ++j)
      N(i, j) = Vt(rank + i, j);

  dMatrix AN(A.rows(), k);
  // N holds its basis vectors as rows, so it enters this product transposed and AN has k columns.
  ov::blas::detail::gemm(111, 112, 1.0, A, N, 0.0, AN);
  dVector y(k);
  solveHomogeneousLinearLeastSquares(AN, y);
  // Maps y back to the full space. The rows of N are orthonormal, so x keeps the unit length of y.
  ov::blas::detail::gemv(112, 1.0, N, y, 0.0, x);
  return true;
}

} // namespace detail

bool solveLinearLeastSquares(const dMatrix& A, const dVector& b, dVector& x,
                             LeastSquaresMethod method)
{
  return detail::solveLinearLeastSquares(A, b, x, method);
}

// With one constraint in three dimensions the search is confined to a plane, which leaves the
// smaller eigenvector of a symmetric 2 by 2 matrix.
bool solveHLLSWithHomogeneousConstraints(const ov::matrix::FixedMatrix<double, 4, 3>& A,
                                         const dVector3& c, dVector3& x)
{
  PK_NUM_REQUIRE(c.squaredLength() > 0);
  // An orthonormal basis n1, n2 of the plane c·x = 0, from the axis least parallel to c.
  const dVector3 u = (1.0 / c.length()) * c;
  // The smallest component of a unit vector is at most 1/√3 in size, so the projected axis below
  // is at least √(2/3) long and can be normalised without trouble.
  unsigned axis = 0;
  for (unsigned k = 1; k < 3; ++k)
    if (std::fabs(u[k]) < std::fabs(u[axis]))
      axis = k;
  dVector3 e;
  e[axis] = 1.0;
  dVector3 n1 = e - u[axis] * u;
  n1 = (1.0 / n1.length()) * n1;
  const dVector3 n2 = ov::vector::ops::cross(u, n1);

  // G = (A N)^T (A N) for N = [n1 n2].
  double g11 = 0.0, g12 = 0.0, g22 = 0.0;
  for (unsigned i = 0; i < 4; ++i) {
    const double m1 = A(i, 0) * n1[0] + A(i, 1) * n1[1] + A(i, 2) * n1[2];
    const double m2 = A(i, 0) * n2[0] + A(i, 1) * n2[1] + A(i, 2) * n2[2];
    g11 += m1 * m1;
    g12 += m1 * m2;
    g22 += m2 * m2;
  }
  // This start value already answers the diagonal case with g11 no larger than g22.
  double y1 = 1.0, y2 = 0.0;
  if (g12 != 0.0) {
    const double half_difference = 0.5 * (g11 - g22);
    // The smaller eigenvalue is the mean minus the radius. For g11 = g22 = 2 and g12 = 1 it is 1,
    // and the eigenvector becomes (1, -1)/√2.
    const double lambda = 0.5 * (g11 + g22) - std::hypot(half_difference, g12);
    // Two forms of the same eigenvector; the longer one is the better conditioned.
    const double a1 = g12, a2 = lambda - g11;
    const double b1 = lambda - g22, b2 = g12;
    if (a1 * a1 + a2 * a2 >= b1 * b1 + b2 * b2) {
      y1 = a1;
      y2 = a2;
    } else {
      y1 = b1;
      y2 = b2;
    }
    const double l = std::hypot(y1, y2);
    y1 /= l;
    y2 /= l;
  } else if (g22 < g11) {
    y1 = 0.0;
    y2 = 1.0;
  }
  x = y1 * n1 + y2 * n2;
  return true;
}

bool solveLinearLeastSquares(const dMatrix& A, const dMatrix& B, dMatrix& X,
                             LeastSquaresMethod method)
{
  return detail::solveLinearLeastSquares(A, B, X, method);
}

bool solveHomogeneousLinearLeastSquares(const dMatrix& A, dVector& x)
{
  return detail::solveHomogeneousLinearLeastSquares(A, x);
}

// C may hold several constraints here, and redundant ones merely lower the rank.
bool solveHLLSWithHomogeneousConstraints(const dMatrix& A, const dMatrix& C, dVector& x)
{
  return detail::solveHLLSWithHomogeneousConstraints(A, C, x);
}

void svd(const dMatrix& A, dMatrix& U, dVector& D, dMatrix& Vt)
{
  detail::svd(A, U, D, Vt);
}

void svd(const dMatrix3x3& A, dMatrix3x3& U, dVector3& D, dMatrix3x3& Vt)
{
  detail::svd(A, U, D, Vt);
}

void svd(const dMatrix2x2& A, dMatrix2x2& U, dVector2& D, dMatrix2x2& Vt)
{
  detail::svd(A, U, D, Vt);
}

void svdEconomy(const dMatrix& A, dVector& D, dMatrix& Vt)
{
  detail::svdEconomy(A, D, Vt);
}

void svdEconomy(const dMatrix& A, dVector& D)
{
  detail::svdEconomy(A, D);
}

void svdEconomy(const dMatrix3x3& A, dVector3& D)
{
  detail::svdEconomy(A, D);
}

// Returns false when a singular value was dropped; P is still written and then holds the
// pseudo-inverse of the part that was kept.
bool pseudoInverse3x3(const dMatrix3x3& A, dMatrix3x3& P)
{
  dMatrix a(3, 3);
  std::copy_n(A.data(), 9, a.data());
  dMatrix U(3, 3);
  dVector D(3);
  dMatrix Vt(3, 3);
  detail::svd(a, U, D, Vt);

  const double t = std::sqrt(std::numeric_limits<double>::epsilon());
  // Saved because the first pass of the loop replaces D[0] by its reciprocal, while later passes
  // still need the largest value for the relative limit.
  const double s0 = D[0];
  bool result = true;
  for (unsigned i = 0; i < 3; ++i) {
    // A value is dropped when it is small against the largest one or below t, about 1.5e-8, in
    // itself. D = (4, 2, 0) becomes (0.25, 0.5, 0) with a false result.
    if (t * s0 > D[i] || t > D[i]) {
      D[i] = 0.0;
      result = false;
    } else {
      D[i] = 1.0 / D[i];
    }
  }
  // V·diag(D)·Uᵀ: V is Vtᵀ, Uᵀ is read from U directly.
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (unsigned k = 0; k < 3; ++k)
        sum += (Vt(k, i) * D[k]) * U(j, k);
      P(i, j) = sum;
    }
  }
  return result;
}

} // namespace ov::linalg
