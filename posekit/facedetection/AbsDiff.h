#pragma once
// The per-pixel absolute difference of two 8-bit grey images: the motion
// detector's comparison of two frames. |a - b| of two bytes always fits a
// byte, so nothing saturates.
//
// Every precondition is tested before any pixel is written, in the order
// given; a failing pixel step throws ov::exception::ImageOperationException
// (1202, "IPP function call failed"). Reentrant: each call writes only its
// destination, which may be one of the sources (the same region of it).

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"

namespace ov_ks_fsv2::image::ops::arithmetic {

/// dst at (dst_roi.x + c, dst_roi.y + r) := |src0 at (src0_roi.x + c, src0_roi.y + r) -
/// src1 at (src1_roi.x + c, src1_roi.y + r)| over the regions' size; the rest of dst is
/// untouched.
/// - requires, in this order: "src0_roi.size() == src1_roi.size()",
///   "src0_roi.size() == dst_roi.size()", "src0.rect().contains(src0_roi)",
///   "src1.rect().contains(src1_roi)", "dst.rect().contains(dst_roi)" (an empty region is
///   contained nowhere).
void absDiff(const ov::image::Image<ov::image::GRAY_8U>& src0, const ov::geom::iRect2D& src0_roi,
             const ov::image::Image<ov::image::GRAY_8U>& src1, const ov::geom::iRect2D& src1_roi,
             ov::image::Image<ov::image::GRAY_8U>& dst, const ov::geom::iRect2D& dst_roi);

/// dst := |src0 - src1| over the whole images; dst is first given src0's size and transform
/// chain, whatever it held.
/// - requires: "src0.size() == src1.size()", then the region form's preconditions on the
///   full rectangles (so both sources have pixels).
void absDiff(const ov::image::Image<ov::image::GRAY_8U>& src0,
             const ov::image::Image<ov::image::GRAY_8U>& src1,
             ov::image::Image<ov::image::GRAY_8U>& dst);

} // namespace ov_ks_fsv2::image::ops::arithmetic
