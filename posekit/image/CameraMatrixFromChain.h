#pragma once
// 3 x 4 camera matrices of an image's transform chain, for the older
// geometry code (head tracker cost functions, template warps).

#include "posekit/numerics/Matrix.h"

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ProjGeomPack::CameraMatrixUtils {

/// P = K [R | t]: K the chain's u_K_c, (R, t) its worldToCameraTransform.
/// Takes world points to homogeneous undistorted image points. Fails as
/// u_K_c and worldToCameraTransform do.
ov::matrix::dMatrix3x4 cameraMatrixFromChain(const ov::image::coords::ImageTransformChain& chain);

/// H_lp P with H_lp the forward matrix of the chain's l_H_p: world points
/// to homogeneous pixels of a chain without distortion. Fails as l_H_p and
/// cameraMatrixFromChain do.
ov::matrix::dMatrix3x4
pixelCameraMatrixFromChain(const ov::image::coords::ImageTransformChain& chain);

} // namespace ProjGeomPack::CameraMatrixUtils
