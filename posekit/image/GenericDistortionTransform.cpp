/*
 * Builds the three stages from one camera matrix, so that the polynomial works between the inverse
 * of K and K itself.
 */
#include "posekit/image/GenericDistortionTransform.h"

namespace ov::image::coords {

using ov::matrix::dMatrix3x3;

dMatrix3x3 invertCameraMatrix(const dMatrix3x3& K)
{
  const double fx = K(0, 0);
  const double s = K(0, 1);
  const double ox = K(0, 2);
  const double fy = K(1, 1);
  const double oy = K(1, 2);
  // With fx = fy = 2, s = 1, ox = 3, oy = 4 the top right entry is 4/4 - 3/2 = -0.5.
  return dMatrix3x3(1.0 / fx, -s / (fx * fy), s * oy / (fx * fy) - ox / fx, //
                    0.0, 1.0 / fy, -oy / fy,                               //
                    0.0, 0.0, 1.0);
}

GenericDistortionTransform::GenericDistortionTransform(const ov::numerics::Polynomial& P,
                                                       const dMatrix3x3& K)
    : _pre(invertCameraMatrix(K)), _polynomial(P), _post(K)
{
}

} // namespace ov::image::coords
