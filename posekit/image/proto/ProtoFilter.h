#pragma once
// Older fixed filters: Sobel derivatives and the gradient magnitude of float
// images (the face and eye trackers), and the Laplace and box filters of 8-bit
// regions (the head model search). Kernels and border rules are those of
// primitives/FixedFilters.h: the 3 x 3 Sobel x kernel [-1 0 1; -2 0 2; -1 0 1]
// is positive where the image grows rightwards, its y twin where it grows
// downwards; the 5 x 5 forms smooth with [1 4 6 4 1] across and derive with
// [-1 -2 0 2 1] along.
//
// Images are read through plane 0 as float (Sobel) or 8-bit pixels whatever
// their code; an image of another pixel size fails "image.bitsPerPixel() == 32"
// or "== 8" after the checks below. A mask, border type or anchor the filters
// do not offer raises Debug::FatalProgramError "IPP function call failed: "
// with the primitive's status text; nothing is rolled back. Reentrant: each
// call writes only its destination.

#include "posekit/image/ImageBase.h"
#include "posekit/image/proto/ProtoTypes.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::ops::filter::proto {

/// dst takes src's size and chain and receives the x derivative of the whole of src; dst must
/// not be src.
void sobelDx(const ImageBase& src, ops::proto::Border border, ops::proto::MaskSize mask_size,
             ImageBase& dst);

/// dst takes src's size and chain and receives the y derivative of the whole of src; dst must
/// not be src.
void sobelDy(const ImageBase& src, ops::proto::Border border, ops::proto::MaskSize mask_size,
             ImageBase& dst);

/// dst takes src's size and chain and receives sqrt(dx^2 + dy^2), each step in single
/// precision.
void sobelMag(const ImageBase& src, ops::proto::Border border, ops::proto::MaskSize mask_size,
              ImageBase& dst);

/// dst_roi := the Laplace filter of src_roi, saturated to 0..255: 3 x 3 [-1 -1 -1; -1 8 -1;
/// -1 -1 -1]; 5 x 5 [-1 -3 -4 -3 -1; -3 0 6 0 -3; -4 6 20 6 -4; -3 0 6 0 -3; -1 -3 -4 -3 -1].
/// The filter reads 1 (3 x 3) or 2 (5 x 5) pixels around src_roi.
/// - requires, in this order: "mask_size == ops::proto::MaskSize::mskSize3x3() || mask_size
///   == ops::proto::MaskSize::mskSize5x5()", "rect.isInside(src.rect())" (rect: src_roi
///   grown by 1 or 2 on every side), "src_roi.isInside(src.rect())",
///   "dst_roi.isInside(dst.rect())", "src_roi.size() == dst_roi.size()".
void filterLaplace(const ImageBase& src, const ov::geom::iRect2D& src_roi,
                   ops::proto::MaskSize mask_size, ImageBase& dst,
                   const ov::geom::iRect2D& dst_roi);

/// Each pixel of srcdst_roi becomes (sum + area / 2) / area, sum being the total of the
/// mask_size pixels from its position minus anchor, as they were before the call.
/// - requires, in this order: "rect.isInside(srcdst.rect())" (rect: (x - anchor x, y - anchor
///   y, cols + mask cols - 1, rows + mask rows - 1)), "srcdst_roi.isInside(srcdst.rect())";
/// - an empty mask or an anchor outside it fails in the primitive.
void filterBox(ImageBase& srcdst, const ov::geom::iRect2D& srcdst_roi,
               const ov::vector::iVector2& mask_size, const ov::vector::iVector2& anchor);

} // namespace ov::image::ops::filter::proto
