#pragma once
// OpenGL-style 4 x 4 projection and model-view matrices that reproduce an
// image's transform chain, for drawing over camera images.
//
// 4 x 4 matrices are row-major and act on column vectors (x, y, z, w). They
// take the chain's camera coordinates (x right, y down, z forward) to clip
// coordinates, whose visible cube is [-1, 1]^3 with x right, y up and z from
// near (-1) to far (+1). Pure functions.

#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov::image::coords::opengl::proto {

/// The perspective frustum matrix of glFrustum: (0,0) = 2n/(r-l),
/// (0,2) = (r+l)/(r-l), (1,1) = 2n/(t-b), (1,2) = (t+b)/(t-b),
/// (2,2) = -(f+n)/(f-n), (2,3) = -2fn/(f-n), (3,2) = -1, all else 0.
/// requires, in this order: "r != l", "t != b", "f != n", "n > 0", "f > 0".
ov::matrix::dMatrix4x4 frustumProjectionMatrix(double l, double r, double b, double t, double n,
                                               double f);

/// The projection of a linear chain onto the pixel rectangle: the centres
/// of its top-left and bottom-right pixels land on the clip cube's edges
/// (x = -1, y = +1 and x = +1, y = -1), camera depth zNear on z = -1 and
/// zFar on z = +1. When the pixel axes are aligned with the camera axes
/// this is a frustum; otherwise the 3-D homography that takes the eight
/// corner points of the viewing volume onto the cube's corners.
/// requires: "itc.hasLensParameters()", "!itc.hasLensDistortion()",
/// "itc.isLinear()".
/// checks: "u_K_c(1,0) == 0", "u_K_c(2,0) == 0", "u_K_c(2,1) == 0", then on
/// the general path "cc_t_c == dVector3(0)" and
/// "computeHomography3D(p0, p1, p1_H_p0)". The chain's own failures
/// (l_H_p, c_dir_p) and those of the camera-matrix decomposition pass
/// through.
ov::matrix::dMatrix4x4 perspectiveProjectionMatrix(const ImageTransformChain& itc,
                                                   const ov::geom::iRect2D& rect, double zNear,
                                                   double zFar);

/// [[R, t], [0, 0, 0, 1]] of the chain's worldToCameraTransform; fails as
/// that does.
ov::matrix::dMatrix4x4 modelViewMatrix(const ImageTransformChain& chain);

} // namespace ov::image::coords::opengl::proto
