#pragma once
// Block matching of 8-bit gray images by the sum of absolute differences
// (primitives/BlockDifference.h): an 8 x 8 block searched in a 16 x 16
// window, and a point carried from one frame into the next with it (the
// eyebrow tracker's motion step). Images are read through plane 0 as 8-bit
// pixels whatever their code. Points are pixel coordinates, the centre of
// pixel (i, j) at (i, j). Reentrant; nothing is allocated.

#include "posekit/image/ImageBase.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

namespace ImageOpsPack {

/// The least sum of absolute differences of tpl_roi over the 81 placements of an 8 x 8 block
/// in src_roi (the first least with dy, then dx, ascending); centre := the centre of that
/// block, (src_roi.x + dx + 3.5, src_roi.y + dy + 3.5). -1, centre untouched, when a region is
/// not inside its image.
/// - requires, in this order, in the older family (Debug::FatalProgramError "Precondition
///   failure: " + the expression): "tpl_roi.cols()==8", "tpl_roi.rows()==8",
///   "src_roi.cols()==16", "src_roi.rows()==16"; then 8-bit pixels ("tpl.bitsPerPixel() ==
///   8", "src.bitsPerPixel() == 8").
int sad8x8_16x16(const ov::image::ImageBase& tpl, const ov::geom::iRect2D& tpl_roi,
                 const ov::image::ImageBase& src, const ov::geom::iRect2D& src_roi,
                 ov::vector::fVector2& centre);

/// Finds the 8 x 8 block of a centred on pa in the 16 x 16 window of b centred on pb (corners
/// at p - (n - 1) / 2, halves to even); on success pb := the found centre plus the offset of
/// pa from its block's centre, and the forward sum is returned. With backward_check the found
/// block is searched back in a around pa: 0 when that sum is 0, its sum when it lands on the
/// window's central block, else -1; pb keeps its new value either way. A negative result is a
/// failure; pb is untouched when the forward search fails.
int trackPointSad(const ov::image::ImageBase& a, const ov::vector::fVector2& pa,
                  const ov::image::ImageBase& b, ov::vector::fVector2& pb, bool backward_check);

} // namespace ImageOpsPack
