#include "posekit/image/ops/Interpolation.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/detail/ImageContract.h"

namespace ov::image::ops {

namespace {

struct Row
{
  int code;
  const char* name;
};

// Indexed by the enumeration value; the names stand beside the codes for readers of the table.
constexpr Row kTable[INTERPOLATION_END] = {
    {1, "INTERPOLATION_NN"},     {2, "INTERPOLATION_LINEAR"},  {4, "INTERPOLATION_CUBIC"},
    {8, "INTERPOLATION_SUPER"}, {16, "INTERPOLATION_LANCZOS"},
};

} // namespace

InterpolationMode toInterpolationMode(Interpolation interpolation)
{
  OV_IMAGE_PRECONDITION_TEXT(interpolation >= 0 && interpolation < INTERPOLATION_END,
                             "interpolation < INTERPOLATION_END");
  return InterpolationMode(kTable[interpolation].code);
}

Interpolation fromInterpolationMode(InterpolationMode mode)
{
  for (int i = 0; i < INTERPOLATION_END; ++i)
    if (kTable[i].code == mode.interp())
      return static_cast<Interpolation>(i);
  OV_IMAGE_PRECONDITION_TEXT(false, "false && \"Unknown InterpolationMode.interp() value\"");
  return INTERPOLATION_NN; // not reached
}

} // namespace ov::image::ops
