// LAPACK least-squares drivers (DGELS, DGELSY, DGELSS, DGELSD) and the
// divide-and-conquer SVD (DGESDD) for row-major matrices.
//
// LAPACK reads column-major arrays, so every routine gets a column-major copy
// of A (the caller's A is never changed); square column-major outputs (U, Vt)
// are transposed in place afterwards. Workspaces are always queried from the
// routine. A non-zero info value throws ov::lapack::LapackException (code
// 2000, "Lapack error"); the least-squares drivers write x before they look
// at info. Reentrant: every call has its own blocks.
#pragma once

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::lapack::detail {

// Thin forms: require 16-byte aligned arrays (a workspace query, lwork = -1,
// may pass any work pointer), then forward one call. Output through info.
void gels(char trans, int m, int n, int nrhs, double* a, int lda, double* b, int ldb, double* work,
          int lwork, int& info);
void gelsy(int m, int n, int nrhs, double* a, int lda, double* b, int ldb, int* jpvt, double rcond,
           int& rank, double* work, int lwork, int& info);
void gelss(int m, int n, int nrhs, double* a, int lda, double* b, int ldb, double* s, double rcond,
           int& rank, double* work, int lwork, int& info);
void gelsd(int m, int n, int nrhs, double* a, int lda, double* b, int ldb, double* s, double rcond,
           int& rank, double* work, int lwork, int* iwork, int& info);
void gesdd(char jobz, int m, int n, double* a, int lda, double* s, double* u, int ldu, double* vt,
           int ldvt, double* work, int lwork, int* iwork, int& info);

// LAPACK's environment query ILAENV.
int ilaenv(int ispec, const char* name, const char* opts, int n1, int n2, int n3, int n4);
// Size of DGELSD's integer work array for min(m, n) = minmn and SMLSIZ.
int gelsdIntegerWorkSize(int minmn, int smlsiz);

// min ‖A·x − b‖ for A of full rank (QR).
// requires: "A.rows() == b.dim()", "A.cols() == x.dim()"; matrix form
// "A.rows() == B.rows()", "A.cols() == X.rows()", "X.cols() == B.cols()".
void gels(const ov::matrix::dMatrix& A, const ov::vector::dVector& b, ov::vector::dVector& x);
void gels(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& B, ov::matrix::dMatrix& X);
// Rank-revealing drivers; return the effective rank. Same preconditions.
int gelsy(const ov::matrix::dMatrix& A, const ov::vector::dVector& b, ov::vector::dVector& x,
          double rcond);
int gelsy(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& B, ov::matrix::dMatrix& X,
          double rcond);
int gelss(const ov::matrix::dMatrix& A, const ov::vector::dVector& b, ov::vector::dVector& x,
          double rcond);
int gelss(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& B, ov::matrix::dMatrix& X,
          double rcond);
int gelsd(const ov::matrix::dMatrix& A, const ov::vector::dVector& b, ov::vector::dVector& x,
          double rcond);
int gelsd(const ov::matrix::dMatrix& A, const ov::matrix::dMatrix& B, ov::matrix::dMatrix& X,
          double rcond);

// A = U·diag(D)·Vt with D descending (min(m, n) values). Return 0.
// Full: requires "U.square()", "Vt.square()", "A.rows() == U.rows()",
// "A.cols() == Vt.cols()", and D of min(m, n) elements.
int gesdd(const ov::matrix::dMatrix& A, ov::matrix::dMatrix& U, ov::vector::dVector& D,
          ov::matrix::dMatrix& Vt);
// Economy (no U): requires "Vt.square()", "A.cols() == Vt.cols()", D's size.
int gesdd(const ov::matrix::dMatrix& A, ov::vector::dVector& D, ov::matrix::dMatrix& Vt);
// Singular values only: requires D's size.
int gesdd(const ov::matrix::dMatrix& A, ov::vector::dVector& D);
int gesdd(const ov::matrix::dMatrix3x3& A, ov::matrix::dMatrix3x3& U, ov::vector::dVector3& D,
          ov::matrix::dMatrix3x3& Vt);
int gesdd(const ov::matrix::dMatrix2x2& A, ov::matrix::dMatrix2x2& U, ov::vector::dVector2& D,
          ov::matrix::dMatrix2x2& Vt);
int gesdd(const ov::matrix::dMatrix3x3& A, ov::vector::dVector3& D);

} // namespace ov::lapack::detail
