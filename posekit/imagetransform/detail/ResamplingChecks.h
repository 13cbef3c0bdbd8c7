#pragma once
// Private to posekit/imagetransform: the argument checks that the remap and the radial
// undistortion make before any pixel is written, and their failures.

#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/image/primitives/Resampling.h"
#include "posekit/numerics/IRect2D.h"

namespace ov::image::ops::geom::detail {

/// Throws ImageOperationException 1202 with message at where.
[[noreturn]] void throwResamplingFailure(const char* message,
                                         const ov::exception::SourceLocation& where);

/// An empty region: "Zero size image passed"; then "src_roi.isInside(src.rect())" and
/// "dst_roi.isInside(dst.rect())".
void checkResamplingRegions(const ImageBase& src, const ov::geom::iRect2D& src_roi,
                            const ImageBase& dst, const ov::geom::iRect2D& dst_roi);

/// The primitive's filter: nearest, linear or cubic; super-sampling and Lanczos throw
/// ImageOperationException 1202 with the unsupported-interpolation text; a value outside
/// 0 .. 4 fails "interpolation < INTERPOLATION_END".
primitives::Resampling primitiveResampling(Interpolation interpolation);

/// Nearest or linear, else "false && \"interpolation mode not supported\"".
void checkReferenceInterpolation(Interpolation interpolation);

} // namespace ov::image::ops::geom::detail
