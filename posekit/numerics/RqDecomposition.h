#pragma once
// RQ decomposition of 3x3 matrices over LAPACK's dgerqf/dorgrq on aligned
// column-major copies. Failures throw Debug::Error<mkl::LAPACKError> (the
// LAPACK steps) or Debug::Error<LinalgPack::LinalgError> (the decomposition).
// Reentrant.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/Matrix.h"

#include <vector>

namespace mkl {
class LAPACKError;
}
namespace LinalgPack {
class LinalgError;
}

namespace mkl::lapack::detail {

/// dgerqf on column-major a; requires a, tau and (unless lwork == -1) work
/// 16-byte aligned.
void gerqf(int m, int n, double* a, int lda, double* tau, double* work, int lwork, int& info);
/// dorgrq on column-major a; the same alignment checks.
void orgrq(int m, int n, int k, double* a, int lda, const double* tau, double* work, int lwork,
           int& info);

/// R: the upper triangle of the factorisation of M (zeros below); A: the
/// whole factored matrix (Householder vectors below the diagonal); tau
/// resized to 3.
void gerqf(const ov::matrix::dMatrix3x3& M, ov::matrix::dMatrix3x3& R, ov::matrix::dMatrix3x3& A,
           std::vector<double>& tau);
/// Q from the factored matrix and tau of gerqf.
void orgrq(const ov::matrix::dMatrix3x3& A, const std::vector<double>& tau,
           ov::matrix::dMatrix3x3& Q);

} // namespace mkl::lapack::detail

namespace LinalgPack::detail {

/// M = R * Q, R upper triangular, Q orthogonal; the signs of R's diagonal are
/// LAPACK's.
void rqDecomposition(const ov::matrix::dMatrix3x3& M, ov::matrix::dMatrix3x3& R,
                     ov::matrix::dMatrix3x3& Q);

} // namespace LinalgPack::detail
