#pragma once
// HeadTrackerPack::ResidualUtils: the vectorised kernels inside the head
// tracker's least-squares cost functions. Projection of head points into the
// image, whitened reprojection residuals, whitened motion residuals, and
// Huber-weighted forms of both. Two points per step in 128-bit double lanes.
//
// Arrays are structures of arrays: row k of an array starts at element
// k * stride, point j of a row is element j. Every array pointer is 16-byte
// aligned and stride a multiple of 16, so every row starts aligned.
//   x  (3 rows): X, Y, Z of the head point
//   u  (2 rows): image u, v
//   pu (4 rows): u, v at the newer pose, u, v at the older pose (the plain
//                residual kernels read only the first two rows)
//   mu (5 rows): measured u, v (a displacement for the motion kernels),
//                then the whitening factor a, b, c: the upper-triangular
//                square root [[a, b], [0, c]] of the inverse covariance
//   r:           interleaved residuals r[2j], r[2j+1]
// Points are taken in pairs; when n is odd the spare element n of every row
// is processed too, so r receives 2 * (n rounded up to even) values.
//
// Broken preconditions are Debug::FatalProgramError "Precondition failure: "
// with the condition. Stateless and reentrant; nothing is allocated.

namespace HeadTrackerPack::ResidualUtils {

/// For each point: w = ((m8 X + m9 Y) + m10 Z) + m11, u = (((m0 X + m1 Y) +
/// m2 Z) + m3) / w, v likewise with m4 to m7. P is a 3 x 4 matrix of 12
/// doubles in row order, with no alignment requirement.
void computeProjections(const double* P, const double* x, int stride, int n, double* u);

/// du = mu_u - u_new, dv = mu_v - v_new; r = (a du + b dv, c dv). The squared
/// residuals of a point sum to the Mahalanobis distance of its error.
void computeResiduals(const double* pu, const double* mu, int stride, int n, double* r);

/// As computeResiduals with the predicted displacement (u_new - u_old,
/// v_new - v_old) in place of the projection.
void computeMotionResiduals(const double* pu, const double* mu, int stride, int n, double* r);

/// As computeResiduals with the error first scaled by s: with e2 = du^2 + dv^2,
/// s = sqrt(k (sqrt(e2) - k/2) / e2) when k^2 < e2, else sqrt(0.5). The
/// squared length of the scaled error is the Huber loss of the error length.
void computeResidualsHuber(const double* pu, const double* mu, int stride, int n, double k,
                           double* r);

/// As computeMotionResiduals with the Huber scaling of computeResidualsHuber.
void computeMotionResidualsHuber(const double* pu, const double* mu, int stride, int n,
                                 double k, double* r);

} // namespace HeadTrackerPack::ResidualUtils
