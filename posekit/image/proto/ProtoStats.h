#pragma once
// Older region statistics of 8-bit images: the per-pixel minimum of two
// regions (the cameras keep the darker of two frames with it), the bounding
// box of a mask and the masked mean and standard deviation.
//
// Images are read through plane 0 as 8-bit pixels whatever their code; an
// image of another pixel size fails "image.bitsPerPixel() == 8" (in the
// operation's family) after the checks below. Reentrant: each call writes only
// its destination.

#include "posekit/image/ImageBase.h"
#include "posekit/numerics/IRect2D.h"

#include <utility>

namespace ov::image::ops::stats::proto {

/// srcdst_roi := the per-pixel minimum of src_roi and srcdst_roi.
/// - requires, in this order, in the older family (Debug::FatalProgramError "Precondition
///   failure: " + the expression): "src_roi.size()==srcdst_roi.size()",
///   "src.rect().contains(src_roi)", "srcdst.rect().contains(srcdst_roi)".
void minEvery(const ImageBase& src, const ov::geom::iRect2D& src_roi, ImageBase& srcdst,
              const ov::geom::iRect2D& srcdst_roi);

/// The smallest rectangle holding every non-zero pixel of the whole mask; (0, 0, 0, 0) when
/// there is none or the mask has no pixels.
ov::geom::iRect2D maskBoundingRect(const ImageBase& mask);

/// (mean, population standard deviation) of the pixels of src_roi whose pixel at the same
/// place of mask_roi is non-zero, from exact sums; (0, 0) when there are none.
/// - requires, in this order: "src_roi.isInside(src.rect())", "mask_roi.isInside(mask.rect())",
///   "src_roi.size() == mask_roi.size()".
std::pair<double, double> meanStdDev(const ImageBase& src, const ov::geom::iRect2D& src_roi,
                                     const ImageBase& mask, const ov::geom::iRect2D& mask_roi);

} // namespace ov::image::ops::stats::proto
