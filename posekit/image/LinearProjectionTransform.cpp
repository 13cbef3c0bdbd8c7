/*
 * Maps camera points to image points through K, and image points back to viewing directions
 * through the inverse kept beside it. Matrix errors leave as transform errors.
 */
#include "posekit/image/LinearProjectionTransform.h"

#include "posekit/foundation/InternalException.h"
#include "posekit/image/detail/TransformErrors.h"
#include "posekit/numerics/HomogeneousCoordinates.h"
#include "posekit/numerics/MatrixOps.h"

namespace ov::image::coords {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

LinearProjectionTransform::LinearProjectionTransform()
    : _K(ov::matrix::ops::identityMatrix<dMatrix3x3>()),
      _inverseK(ov::matrix::ops::identityMatrix<dMatrix3x3>())
{
}

LinearProjectionTransform::LinearProjectionTransform(const dMatrix3x3& K)
    : LinearProjectionTransform()
{
  setK(K);
}

void LinearProjectionTransform::setK(const dMatrix3x3& M)
{
  // The inverse goes into a local first, so a singular M throws before either member is touched.
  dMatrix3x3 inverse;
  try {
    ov::matrix::ops::inverse3x3(M, inverse);
  } catch (const ov::exception::InternalException& e) {
    detail::rethrowAsTransformError(e, OV_SOURCE_LOCATION());
  }
  _K = M;
  _inverseK = inverse;
}

dVector2 LinearProjectionTransform::doProject(const dVector3& point) const
{
  try {
    // With K the identity, (2, 4, 2) gives (1, 2).
    return ov::projgeom::dehomogenise(_K * point);
  } catch (const ov::exception::InternalException& e) {
    detail::rethrowAsTransformError(e, OV_SOURCE_LOCATION());
  }
}

dVector3 LinearProjectionTransform::doDirection(const dVector2& point) const
{
  // The direction is not normalised; when the last row of K is (0, 0, 1), its z is 1.
  return _inverseK * dVector3(point.x(), point.y(), 1.0);
}

} // namespace ov::image::coords
