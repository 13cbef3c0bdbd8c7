/*
 * Throws on regions and interpolation modes that the resampling operations cannot work with, and
 * maps the accepted modes to those of the pixel primitives.
 */
#include "posekit/imagetransform/detail/ResamplingChecks.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

namespace ov::image::ops::geom::detail {

// The location is passed in by the caller, so the exception points at the check that failed, not
// at this helper.
void throwResamplingFailure(const char* message, const ov::exception::SourceLocation& where)
{
  throw ov::exception::ImageOperationException(ov::string::String(message), where);
}

void checkResamplingRegions(const ImageBase& src, const ov::geom::iRect2D& src_roi,
                            const ImageBase& dst, const ov::geom::iRect2D& dst_roi)
{
  // Tested before containment, so an empty region gets this message wherever it lies.
  if (src_roi.isEmpty() || dst_roi.isEmpty())
    throwResamplingFailure("Zero size image passed", OV_SOURCE_LOCATION());
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(dst_roi.isInside(dst.rect()));
}

primitives::Resampling primitiveResampling(Interpolation interpolation)
{
  const primitives::Resampling mode = resamplingOf(interpolation);
  // resamplingOf can also yield these two modes; they are turned away here, so callers never get
  // them back.
  if (mode == primitives::Resampling::kSuper || mode == primitives::Resampling::kLanczos)
    throw ov::exception::ImageOperationException(
        ov::image::detail::statusText(primitives::kStatusInterpolationError), OV_SOURCE_LOCATION());
  return mode;
}

void checkReferenceInterpolation(Interpolation interpolation)
{
  if (interpolation != INTERPOLATION_NN && interpolation != INTERPOLATION_LINEAR)
    OV_PRECONDITION(false && "interpolation mode not supported");
}

} // namespace ov::image::ops::geom::detail
