// Linear least squares, homogeneous least squares (with homogeneous linear
// constraints), singular value decompositions and the 3x3 pseudo-inverse.
//
// Solvers report LAPACK failures by a false result; the decompositions (and
// everything built on them) throw ov::exception::LinearAlgebraException with
// the LAPACK exception as its cause. Dimension preconditions throw before
// anything is computed. Reentrant.
#pragma once

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::linalg {

// Chooses the least-squares driver: 0 and 1 QR (A of full rank), 2 complete
// orthogonal factorisation, 3 SVD, 4 divide-and-conquer SVD; above 4 no
// driver (the solve returns false). The rank-revealing drivers cut singular
// values below the machine precision (relative).
using LeastSquaresMethod = unsigned;

namespace detail {

// min ‖A·x − b‖. requires: "A.rows() == b.dim()", "A.cols() == x.dim()".
// False for an unknown method (x untouched) or a LAPACK failure (x holds what
// the driver wrote).
bool solveLinearLeastSquares(const ov::matrix::dMatrix& A, const ov::vector::dVector& b,
                             ov::vector::dVector& x, LeastSquaresMethod method);
// requires: "A.rows() == B.rows()", "A.cols() == X.rows()", "X.cols() == B.cols()".
bool solveLinearLeastSquares(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& B,
                             ov::matrix::dMatrix& X, LeastSquaresMethod method);

// min ‖A·x‖ over unit x: the right singular vector of the smallest singular
// value (its sign as LAPACK gives it). requires: "A.cols() == x.dim()".
bool solveHomogeneousLinearLeastSquares(const ov::matrix::dMatrix& A, ov::vector::dVector& x);

// min ‖A·x‖ over unit x with C·x = 0 (C of p < n rows), through a basis of
// C's null space (rank threshold 1e-8 absolute and relative).
// requires: "A.cols() == x.dim()", "C.cols() == x.dim()", "C.rows() < C.cols()".
bool solveHLLSWithHomogeneousConstraints(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& C,
                                         ov::vector::dVector& x);

// A = U·diag(D)·Vt, D descending.
// requires: "U.square()", "Vt.square()", "A.rows() == U.rows()",
// "A.cols() == Vt.cols()", "D.size() == static_cast<size_t>(std::min(A.rows(), A.cols()))".
void svd(const ov::matrix::dMatrix& A, ov::matrix::dMatrix& U, ov::vector::dVector& D,
         ov::matrix::dMatrix& Vt);
void svd(const ov::matrix::dMatrix3x3& A, ov::matrix::dMatrix3x3& U, ov::vector::dVector3& D,
         ov::matrix::dMatrix3x3& Vt);
void svd(const ov::matrix::dMatrix2x2& A, ov::matrix::dMatrix2x2& U, ov::vector::dVector2& D,
         ov::matrix::dMatrix2x2& Vt);
// D and Vt only. requires: "Vt.square()", "A.cols() == Vt.cols()", D's size.
void svdEconomy(const ov::matrix::dMatrix& A, ov::vector::dVector& D, ov::matrix::dMatrix& Vt);
// Singular values only. requires: D's size.
void svdEconomy(const ov::matrix::dMatrix& A, ov::vector::dVector& D);
void svdEconomy(const ov::matrix::dMatrix3x3& A, ov::vector::dVector3& D);

} // namespace detail

bool solveLinearLeastSquares(const ov::matrix::dMatrix& A, const ov::vector::dVector& b,
                             ov::vector::dVector& x, LeastSquaresMethod method);
bool solveLinearLeastSquares(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& B,
                             ov::matrix::dMatrix& X, LeastSquaresMethod method);
bool solveHomogeneousLinearLeastSquares(const ov::matrix::dMatrix& A, ov::vector::dVector& x);
bool solveHLLSWithHomogeneousConstraints(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& C,
                                         ov::vector::dVector& x);
// The same for four rows, three unknowns and the one constraint c·x = 0, in
// closed form and without allocating (for small fits inside hot loops): the
// eigenvector of the smallest eigenvalue of the 2 x 2 normal matrix of A on an
// orthonormal basis of the plane c·x = 0. Equal to the general form up to
// rounding and the sign of x. requires: "c.squaredLength() > 0".
bool solveHLLSWithHomogeneousConstraints(const ov::matrix::FixedMatrix<double, 4, 3>& A,
                                         const ov::vector::dVector3& c, ov::vector::dVector3& x);
void svd(const ov::matrix::dMatrix& A, ov::matrix::dMatrix& U, ov::vector::dVector& D,
         ov::matrix::dMatrix& Vt);
void svd(const ov::matrix::dMatrix3x3& A, ov::matrix::dMatrix3x3& U, ov::vector::dVector3& D,
         ov::matrix::dMatrix3x3& Vt);
void svd(const ov::matrix::dMatrix2x2& A, ov::matrix::dMatrix2x2& U, ov::vector::dVector2& D,
         ov::matrix::dMatrix2x2& Vt);
void svdEconomy(const ov::matrix::dMatrix& A, ov::vector::dVector& D, ov::matrix::dMatrix& Vt);
void svdEconomy(const ov::matrix::dMatrix& A, ov::vector::dVector& D);
void svdEconomy(const ov::matrix::dMatrix3x3& A, ov::vector::dVector3& D);

// P = the pseudo-inverse of A; singular values below sqrt(ε) (absolute) or
// sqrt(ε)·s0 (relative) are cut. True when none was cut; P written either way.
bool pseudoInverse3x3(const ov::matrix::dMatrix3x3& A, ov::matrix::dMatrix3x3& P);

} // namespace ov::linalg
