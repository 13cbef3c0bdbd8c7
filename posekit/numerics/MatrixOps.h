#pragma once
// Operations that live with the matrix types: row and column access,
// transposition, products, 2x2 and 3x3 inverses and identities.

#include "posekit/numerics/Matrix.h"

namespace ov::matrix {

namespace detail {

// Dimension check of a product A * B: A's column count must equal B's row
// count. The last argument selects the validator family (0: general).
template <class A, class B, int Kind> struct MatrixMultiplicationValidatorImpl;

template <class A, class B> struct MatrixMultiplicationValidatorImpl<A, B, 0>
{
  // throws: MatrixException "Incorrect dimension".
  static void validate(const A& a, const B& b)
  {
    if (a.cols() != b.rows())
      ov::numerics::detail::throwMatrixError(
          "Incorrect dimension", __LINE__, __FILE__,
          "ov::matrix::detail::MatrixMultiplicationValidatorImpl::validate");
  }
};

} // namespace detail

// Dynamic times dynamic: each element starts at 0 and adds A(i, k) B(k, j)
// for ascending k.
// throws: MatrixException "Incorrect dimension" when A.cols != B.rows.
template <class T> DynamicMatrix<T> operator*(const DynamicMatrix<T>& A, const DynamicMatrix<T>& B)
{
  detail::MatrixMultiplicationValidatorImpl<DynamicMatrix<T>, DynamicMatrix<T>, 0>::validate(A, B);
  DynamicMatrix<T> C(A.rows(), B.cols());
  for (unsigned i = 0; i < A.rows(); ++i)
    for (unsigned j = 0; j < B.cols(); ++j) {
      T sum = T(0);
      for (unsigned k = 0; k < A.cols(); ++k)
        sum += A(i, k) * B(k, j);
      C(i, j) = sum;
    }
  return C;
}

// Dynamic (n x 3) times a fixed 3x4 matrix, giving a dynamic n x 4 matrix.
// throws: MatrixException "Incorrect dimension" when A does not have 3 columns.
template <class T>
DynamicMatrix<T> operator*(const DynamicMatrix<T>& A, const FixedMatrix<T, 3, 4>& B)
{
  detail::MatrixMultiplicationValidatorImpl<DynamicMatrix<T>, FixedMatrix<T, 3, 4>, 0>::validate(A,
                                                                                                 B);
  DynamicMatrix<T> C(A.rows(), 4);
  for (unsigned i = 0; i < A.rows(); ++i)
    for (unsigned j = 0; j < 4; ++j) {
      T sum = T(0);
      for (unsigned k = 0; k < 3; ++k)
        sum += A(i, k) * B(k, j);
      C(i, j) = sum;
    }
  return C;
}

// Dynamic matrix times dynamic vector: element i is the sum over j of
// A(i, j) x[j].
// requires: x.size() == A.cols() (the caller's guarantee; checked).
template <class T>
ov::vector::DynamicVector<T> operator*(const DynamicMatrix<T>& A,
                                       const ov::vector::DynamicVector<T>& x)
{
  PK_NUM_CHECK(x.size() == A.cols());
  ov::vector::DynamicVector<T> y(A.rows());
  for (unsigned i = 0; i < A.rows(); ++i) {
    T sum = T(0);
    for (unsigned j = 0; j < A.cols(); ++j)
      sum += A(i, j) * x[j];
    y[i] = sum;
  }
  return y;
}

// Fixed product: element (i, j) is ((A(i,0) B(0,j)) + A(i,1) B(1,j)) + ...,
// summed left to right in the element type.
template <class T, unsigned r, unsigned k, unsigned c>
FixedMatrix<T, r, c> operator*(const FixedMatrix<T, r, k>& A,
                               const FixedMatrix<T, k, c>& B) noexcept
{
  FixedMatrix<T, r, c> C;
  for (unsigned i = 0; i < r; ++i)
    for (unsigned j = 0; j < c; ++j) {
      T sum = A(i, 0) * B(0, j);
      for (unsigned m = 1; m < k; ++m)
        sum += A(i, m) * B(m, j);
      C(i, j) = sum;
    }
  return C;
}

// Fixed matrix times fixed vector, each row accumulated in the element type.
template <class T, unsigned r, unsigned c>
ov::vector::FixedVector<T, r> operator*(const FixedMatrix<T, r, c>& A,
                                        const ov::vector::FixedVector<T, c>& x) noexcept
{
  ov::vector::FixedVector<T, r> y;
  for (unsigned i = 0; i < r; ++i) {
    T sum = A(i, 0) * x[0];
    for (unsigned j = 1; j < c; ++j)
      sum += A(i, j) * x[j];
    y[i] = sum;
  }
  return y;
}

namespace ops {

// Copies row i of A into v.
// checks: "i < n" (n = rows), "v.size() == m" (m = cols).
template <class MS, class VS> void row(const Matrix<MS>& A, unsigned i, ov::vector::Vector<VS>& v)
{
  const unsigned n = A.rows();
  const unsigned m = A.cols();
  PK_NUM_CHECK(i < n);
  PK_NUM_CHECK(v.size() == m);
  std::copy_n(A[i], m, v.data());
}

// Copies v into row i of A.
// checks: "i < n" (n = rows), "v.size() == m" (m = cols).
template <class VS, class MS>
void setRow(const ov::vector::Vector<VS>& v, unsigned i, Matrix<MS>& A)
{
  const unsigned n = A.rows();
  const unsigned m = A.cols();
  PK_NUM_CHECK(i < n);
  PK_NUM_CHECK(v.size() == m);
  std::copy_n(v.data(), m, A[i]);
}

// Fixed transpose.
template <class T, unsigned r, unsigned c>
FixedMatrix<T, c, r> transpose(const FixedMatrix<T, r, c>& A) noexcept
{
  FixedMatrix<T, c, r> B;
  for (unsigned i = 0; i < r; ++i)
    for (unsigned j = 0; j < c; ++j)
      B(j, i) = A(i, j);
  return B;
}

namespace detail {

// Copies column i of a dynamic matrix into v (one strided pass).
// checks: "i < m" (m = cols), "v.size() == n" (n = rows).
template <class T>
void columnViaVml(const DynamicMatrix<T>& A, unsigned i, ov::vector::DynamicVector<T>& v)
{
  const unsigned n = A.rows();
  const unsigned m = A.cols();
  PK_NUM_CHECK(i < m);
  PK_NUM_CHECK(v.size() == n);
  const T* src = A.data() + i;
  T* dst = v.data();
  for (unsigned k = 0; k < n; ++k, src += m)
    dst[k] = *src;
}

// In-place transpose of a square dynamic matrix: row d's elements right of
// the diagonal swap with column d's below it.
// requires: "A.square()".
template <class S> void transpose(Matrix<S>& A)
{
  PK_NUM_REQUIRE(A.square());
  const unsigned n = A.rows();
  for (unsigned d = 0; d < n; ++d)
    for (unsigned j = d + 1; j < n; ++j)
      std::swap(A(d, j), A(j, d));
}

// In-place transpose with the blocked kernel when both counts exceed 4,
// otherwise `transpose`; the results are identical.
// requires: "A.square()".
template <class S> void transposeViaIpp(Matrix<S>& A)
{
  PK_NUM_REQUIRE(A.square());
  if (A.rows() > 4 && A.cols() > 4)
    ov::numerics::detail::transposeSquareBlocked(A.data(), A.rows());
  else
    transpose(A);
}

} // namespace detail

// B = inverse of the 2x2 matrix A (det = A00 A11 - A10 A01).
// throws: MatrixException "Matrix2x2::inverseInto() - matrix is singular and
// cannot be inverted" when det is exactly 0; B is then unchanged.
template <class T> void inverse2x2(const FixedMatrix<T, 2, 2>& A, FixedMatrix<T, 2, 2>& B)
{
  const T det = A(0, 0) * A(1, 1) - A(1, 0) * A(0, 1);
  if (det == T(0))
    ov::numerics::detail::throwMatrixError(
        "Matrix2x2::inverseInto() - matrix is singular and cannot be inverted", __LINE__, __FILE__,
        "ov::matrix::ops::inverse2x2");
  B = FixedMatrix<T, 2, 2>(A(1, 1) / det, -A(0, 1) / det, -A(1, 0) / det, A(0, 0) / det);
}

// det(A) by cofactor expansion along the first row, as inverse3x3 takes it.
template <class T> T determinant3x3(const FixedMatrix<T, 3, 3>& A)
{
  return A(0, 0) * (A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1)) -
         A(0, 1) * (A(1, 0) * A(2, 2) - A(1, 2) * A(2, 0)) +
         A(0, 2) * (A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0));
}

// B = adjugate(A) / det(A), det by cofactor expansion along the first row.
// throws: MatrixException "Matrix3x3::inverseInto() - matrix is singular and
// cannot be inverted" when det is exactly 0; B is then unchanged.
template <class T> void inverse3x3(const FixedMatrix<T, 3, 3>& A, FixedMatrix<T, 3, 3>& B)
{
  const T c00 = A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1);
  const T c01 = A(1, 0) * A(2, 2) - A(1, 2) * A(2, 0);
  const T c02 = A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0);
  const T det = A(0, 0) * c00 - A(0, 1) * c01 + A(0, 2) * c02;
  if (det == T(0))
    ov::numerics::detail::throwMatrixError(
        "Matrix3x3::inverseInto() - matrix is singular and cannot be inverted", __LINE__, __FILE__,
        "ov::matrix::ops::inverse3x3");
  const T c10 = A(0, 1) * A(2, 2) - A(0, 2) * A(2, 1);
  const T c11 = A(0, 0) * A(2, 2) - A(0, 2) * A(2, 0);
  const T c12 = A(0, 0) * A(2, 1) - A(0, 1) * A(2, 0);
  const T c20 = A(0, 1) * A(1, 2) - A(0, 2) * A(1, 1);
  const T c21 = A(0, 0) * A(1, 2) - A(0, 2) * A(1, 0);
  const T c22 = A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0);
  B = FixedMatrix<T, 3, 3>(c00 / det, -c10 / det, c20 / det,  //
                           -c01 / det, c11 / det, -c21 / det, //
                           c02 / det, -c12 / det, c22 / det);
}

// The inverse of a float 3x3 matrix as a new matrix; throws as inverse3x3.
inline fMatrix3x3 inverse3x3(const fMatrix3x3& A)
{
  fMatrix3x3 B;
  inverse3x3(A, B);
  return B;
}

// The fixed identity of M (2x2, 3x3 or 4x4 double).
// requires: each dimension entry 0 or the fixed count.
template <class M> M identityMatrix(const Dimension& dim = Dimension{0, 0})
{
  using OVMatrix = M;
  PK_NUM_REQUIRE_TEXT(dim[0] == 0 || dim[0] == OVMatrix::fix_rows,
                      "dim[0] == 0 || dim[0] == traits::FixDimRows<OVMatrix>::value");
  PK_NUM_REQUIRE_TEXT(dim[1] == 0 || dim[1] == OVMatrix::fix_cols,
                      "dim[1] == 0 || dim[1] == traits::FixDimCols<OVMatrix>::value");
  M I;
  for (unsigned i = 0; i < M::fix_rows && i < M::fix_cols; ++i)
    I(i, i) = typename M::value_type(1);
  return I;
}

// True when |M(i,j) - delta_ij| <= tolerance for every element, tested row
// by row and stopping at the first failure.
template <class S> bool isIdentity3x3(const Matrix<S>& M, double tolerance)
{
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      const double delta = i == j ? 1.0 : 0.0;
      if (!(std::fabs(static_cast<double>(M(i, j)) - delta) <= tolerance))
        return false;
    }
  return true;
}

} // namespace ops
} // namespace ov::matrix
