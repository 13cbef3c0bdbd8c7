/*
 * Collapses a transform chain into one 3 x 4 matrix by multiplying its linear stages, the pixel
 * version building on the undistorted one.
 */
#include "posekit/image/CameraMatrixFromChain.h"

#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/CameraMatrixUtils.h"
#include "posekit/numerics/MatrixOps.h"

namespace ProjGeomPack::CameraMatrixUtils {

ov::matrix::dMatrix3x4 cameraMatrixFromChain(const ov::image::coords::ImageTransformChain& chain)
{
  const ov::matrix::dMatrix3x3 K = chain.u_K_c();
  const ov::projgeom::dEuclidean3D pose =
      ov::image::coords::toEuclidean3D(chain.worldToCameraTransform());
  return composeCameraMatrix(K, pose.rotation().rotationMatrix(), pose.translation());
}

ov::matrix::dMatrix3x4
pixelCameraMatrixFromChain(const ov::image::coords::ImageTransformChain& chain)
{
  const ov::matrix::dMatrix3x3 H = chain.l_H_p().forwardHomography();
  // The right factor acts first: world points reach the undistorted image, then H carries them on
  // to pixels.
  return H * cameraMatrixFromChain(chain);
}

} // namespace ProjGeomPack::CameraMatrixUtils
