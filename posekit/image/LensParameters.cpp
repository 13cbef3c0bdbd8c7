/*
 * Compares two lens records within rounding error and classifies a lens by the highest radial term
 * it uses.
 */
#include "posekit/image/LensParameters.h"

#include "posekit/numerics/IsEqual.h"

namespace ov::image::coords {

// The tolerance makes this equality non-transitive, so records cannot be hashed or grouped by it.
bool LensParameters::operator==(const LensParameters& o) const noexcept
{
  using ov::math::isEqual;
  return isEqual(_fx, o._fx) && isEqual(_fy, o._fy) && isEqual(_ox, o._ox) &&
         isEqual(_oy, o._oy) && isEqual(_skew, o._skew) && isEqual(_k1, o._k1) &&
         isEqual(_k2, o._k2) && isEqual(_k3, o._k3) && isEqual(_k4, o._k4) &&
         isEqual(_k5, o._k5) && _cal_image_cols == o._cal_image_cols &&
         _cal_image_rows == o._cal_image_rows;
}

int polynomialDegreeOfLensParameters(const LensParameters& lens) noexcept
{
  // The highest power is tested first: k1 = 0 with k2 = 0.1 still gives 4.
  if (lens.k5() != 0.0)
    return 6;
  if (lens.k2() != 0.0)
    return 4;
  if (lens.k1() != 0.0)
    return 2;
  return 0;
}

} // namespace ov::image::coords
