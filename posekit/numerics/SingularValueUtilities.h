#pragma once
// Singular-value utilities of the older library: sorting a decomposition,
// the smallest right singular vector, numerical rank and null spaces.
// Reentrant.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace LinalgPack {

/// Reorders w decreasingly and permutes the columns of u and v alike.
void sortSingularValues(ov::vector::dVector& w, ov::matrix::dMatrix& u, ov::matrix::dMatrix& v);

/// The right singular vector of M's (m x 3) smallest singular value (the
/// first on ties); the value too when `value` is not null.
void smallestSingularVector(const ov::matrix::dMatrix& M, ov::vector::dVector3& vector,
                            double* value = nullptr);

/// The number of singular values s_i with s_i > s_0 * tolerance.
int rank(const ov::matrix::dMatrix3x3& M, double tolerance);
int rank(const ov::matrix::dMatrix& M, double tolerance);

/// The number of singular values of A at or below eps * s_max * max(m, n);
/// `basis` receives the right singular vectors of the `dimension` smallest
/// singular values, whatever that number. requires: "dimension <= A.columns()".
int nullSpace(const ov::matrix::dMatrix& A, unsigned dimension,
              std::vector<ov::vector::dVector>& basis);

} // namespace LinalgPack
