// Row-major matrix products, rank-k updates and scaling through CBLAS.
//
// Each adaptor checks the dimensions of its operands against each other (in
// the order documented per function), makes every array 16-byte aligned with
// the aligned proxies and calls CBLAS in row-major mode (101) with leading
// dimension = column count. Transpose arguments are CBLAS codes: 111 is "no
// transpose", every other value means "transposed" and is passed on as 112.
// All functions run on the calling thread and are reentrant.
#pragma once

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::blas::detail {

// Thin forms: require 16-byte aligned arrays, then forward one call.
void gemv(int order, int trans, int m, int n, double alpha, const double* A, int lda,
          const double* X, int incX, double beta, double* Y, int incY);
void gemm(int order, int transA, int transB, int m, int n, int k, double alpha, const double* A,
          int lda, const double* B, int ldb, double beta, double* C, int ldc);
void syrk(int order, int uplo, int trans, int n, int k, float alpha, const float* A, int lda,
          float beta, float* C, int ldc);
void syrk(int order, int uplo, int trans, int n, int k, double alpha, const double* A, int lda,
          double beta, double* C, int ldc);
void scal(int n, double alpha, double* X, int incX);

// y = alpha·op(A)·x + beta·y.
// requires (111): "x.dim() == A.cols()", "y.dim() == A.rows()";
// requires (transposed): "x.dim() == A.rows()", "y.dim() == A.cols()".
void gemv(int trans, double alpha, const ov::matrix::dMatrix& A, const ov::vector::dVector& x,
          double beta, ov::vector::dVector& y);
// y = alpha·A·x + beta·y.
void gemv(double alpha, const ov::matrix::dMatrix& A, const ov::vector::dVector& x, double beta,
          ov::vector::dVector& y);

// C = alpha·op(A)·op(B) + beta·C. Checks A against B, then A against C, then
// B against C, in the form of the transpose combination (for 111, 111:
// "A.cols() == B.rows()", "A.rows() == C.rows()", "B.cols() == C.cols()").
void gemm(int transA, int transB, double alpha, const ov::matrix::dMatrix& A,
          const ov::matrix::dMatrix& B, double beta, ov::matrix::dMatrix& C);
// The same into a fixed 2x2 C (its dimensions are 2).
void gemm(int transA, int transB, double alpha, const ov::matrix::dMatrix& A,
          const ov::matrix::dMatrix& B, double beta, ov::matrix::dMatrix2x2& C);

// C = alpha·op(A)·op(A)ᵀ + beta·C on the upper triangle (op(A) = A for 111,
// Aᵀ otherwise). With fill, every element below the diagonal is then set to
// its mirror, giving the full symmetric matrix.
// requires: "C.square()"; (111) "A.rows() == C.rows()"; else "A.cols() == C.rows()".
void syrk(int trans, float alpha, const ov::matrix::fMatrix& A, float beta, ov::matrix::fMatrix& C,
          bool fill);
void syrk(int trans, double alpha, const ov::matrix::dMatrix& A, double beta,
          ov::matrix::dMatrix& C, bool fill);
// Into a fixed 2x2 C (no square check; C.rows() is 2).
void syrk(int trans, double alpha, const ov::matrix::dMatrix& A, double beta,
          ov::matrix::dMatrix2x2& C, bool fill);
// C = alpha·AᵀA + beta·C, filled.
void syrkTransposed(double alpha, const ov::matrix::dMatrix& A, double beta,
                    ov::matrix::dMatrix& C);
// C = alpha·AAᵀ + beta·C, filled.
void syrkNotTransposed(double alpha, const ov::matrix::dMatrix& A, double beta,
                       ov::matrix::dMatrix& C);

// x = alpha·x.
void scal(double alpha, ov::vector::dVector& x);
void scal(double alpha, ov::vector::dVector2& x);
void scal(double alpha, ov::vector::dVector3& x);
void scal(double alpha, ov::matrix::dMatrix2x2& x);

} // namespace ov::blas::detail
