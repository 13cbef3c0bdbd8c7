#pragma once
// Camera matrices of the older geometry code: composing P = K [R | t] and
// splitting a 3 x 4 camera matrix into scale, intrinsics, rotation and
// translation by an RQ decomposition of its left 3 x 3 block (Hartley and
// Zisserman, "Multiple View Geometry", 2nd ed., section 6.2.4), with a choice
// of the signs of K's diagonal.
//
// Pure functions on the caller's thread.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ProjGeomPack {

namespace CameraMatrixUtils {

/// P = K [R | t].
ov::matrix::dMatrix3x4 composeCameraMatrix(const ov::matrix::dMatrix3x3& K,
                                           const ov::matrix::dMatrix3x3& R,
                                           const ov::vector::dVector3& t);

namespace detail {

/// Splits P = s K [R | t] with K upper triangular, K(2,2) = 1, det R > 0.
/// `mode` chooses the signs of K's diagonal (K(2,2) is made positive first):
/// - 0: K(0,0) and K(1,1) positive;
/// - 1: K(0,0) and K(1,1) negative (the image axes of a camera looking down
///   its negative z axis);
/// - any other value: the signs of the RQ decomposition, with K(0,0) flipped
///   when that is needed for a proper rotation.
/// throws: LinearAlgebraException (1050) "ProjGeomPack::decomposeCameraMatrix()
/// - Could not compute a valid decomposition of camera matrix" when det R
/// stays <= 0, and "ProjGeomPack::decomposeCameraMatrix() - Could not
/// normalise K matrix." when |K(2,2)| is below the double epsilon; the RQ
/// decomposition's Debug::Error<LinalgPack::LinalgError>. Outputs are written
/// only on success.
void decomposeCameraMatrix(const ov::matrix::dMatrix3x4& P, double& s, ov::matrix::dMatrix3x3& K,
                           ov::matrix::dMatrix3x3& R, ov::vector::dVector3& t, int mode);

} // namespace detail

} // namespace CameraMatrixUtils

/// CameraMatrixUtils::detail::decomposeCameraMatrix with mode -1.
void decomposeCameraMatrix(const ov::matrix::dMatrix3x4& P, double& s, ov::matrix::dMatrix3x3& K,
                           ov::matrix::dMatrix3x3& R, ov::vector::dVector3& t);

} // namespace ProjGeomPack
