// Eigenvalues and eigenvectors of dense matrices through LAPACK: the
// symmetric solver (DSYEVR, SSYEVR) and the non-symmetric one (DGEEVX).
//
// The adaptors (ov::lapack::detail) check their arguments, query the
// workspace and turn LAPACK's info into ov::lapack::LapackException; the
// solvers (ov::linalg::detail) fix the order of the results and report every
// LAPACK failure as ov::exception::LinearAlgebraException with the LAPACK
// exception as its cause. Reentrant: all workspace is allocated per call.
#pragma once

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <complex>
#include <vector>

namespace ov::lapack::detail {

// Thin forms with LAPACK's argument lists; every array must be 16-byte
// aligned (work and iwork only outside a workspace query).
void syevr(char jobz, char range, char uplo, int n, double* a, int lda, double vl, double vu,
           int il, int iu, double abstol, int& m, double* w, double* z, int ldz, int* isuppz,
           double* work, int lwork, int* iwork, int liwork, int& info);
void syevr(char jobz, char range, char uplo, int n, float* a, int lda, float vl, float vu, int il,
           int iu, float abstol, int& m, float* w, float* z, int ldz, int* isuppz, float* work,
           int lwork, int* iwork, int liwork, int& info);
void geevx(char balanc, char jobvl, char jobvr, char sense, int n, double* a, int lda, double* wr,
           double* wi, double* vl, int ldvl, double* vr, int ldvr, int& ilo, int& ihi,
           double* scale, double& abnrm, double* rconde, double* rcondv, double* work, int lwork,
           int* iwork, int& info);

// All eigenvalues (ascending, as LAPACK gives them) and, for the double form,
// the eigenvectors as the rows of Ut. A is overwritten.
void syevr(ov::matrix::dMatrix& A, ov::vector::dVector& D, ov::matrix::dMatrix& Ut);
void syevr(ov::matrix::fMatrix& A, ov::vector::fVector& D);
// All eigenvalues of A in LAPACK's order (balanced, no eigenvectors).
void geevx(const ov::matrix::dMatrix& A, std::vector<std::complex<double>>& eigenvalues);

} // namespace ov::lapack::detail

namespace ov::linalg::detail {

// D: the eigenvalues of the symmetric A in descending order; row i of Ut: the
// unit eigenvector of D[i]. A is overwritten.
// requires: "A.square()", "D.dim() == A.cols()", "Ut.dim() == A.dim()".
void symmetricEigenDestructive(ov::matrix::dMatrix& A, ov::vector::dVector& D,
                               ov::matrix::dMatrix& Ut);
// D: the eigenvalues of the symmetric A in descending order. A is overwritten.
// requires: "A.square()", "D.dim() == A.cols()".
void symmetricEigenDestructiveEconomy(ov::matrix::fMatrix& A, ov::vector::fVector& D);
// The n eigenvalues of A by descending real part, equal real parts by
// descending imaginary part. requires: "A.square()".
void nonSymmetricEigen(const ov::matrix::dMatrix& A,
                       std::vector<std::complex<double>>& eigenvalues);

} // namespace ov::linalg::detail
