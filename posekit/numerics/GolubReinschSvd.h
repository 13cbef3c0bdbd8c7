#pragma once
// The Golub-Reinsch singular value decomposition of dynamic double matrices:
// Householder reduction to bidiagonal form, then implicit-shift QR. The
// singular values come out unsorted and non-negative. Reentrant.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::matrix::ops {

/// True when every element is finite.
bool finite(const ov::vector::dVector& v) noexcept;
bool finite(const ov::matrix::dMatrix& M) noexcept;

/// M = u * diag(w) * v^T for any m x n matrix M (rows are padded with zeros
/// to n when m < n). u has M's size, w n elements, v n x n; `maxIterations`
/// caps the QR sweeps per singular value.
void svd(const ov::matrix::dMatrix& M, ov::matrix::dMatrix& u, ov::vector::dVector& w,
         ov::matrix::dMatrix& v, unsigned maxIterations);

/// The decomposition in place: requires m >= n and a finite A; A becomes U
/// when `computeU` is set; w and v are resized to n and n x n. Throws
/// MatrixException when a singular value does not converge.
void svdCmp0(ov::matrix::dMatrix& A, ov::vector::dVector& w, ov::matrix::dMatrix& v,
             bool computeU, unsigned maxIterations);

} // namespace ov::matrix::ops
