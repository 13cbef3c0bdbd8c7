#pragma once
// Per-pixel single-precision arithmetic on float images: with a constant, in
// place or from a source region into a destination region, and between two
// images in place. scale_factor is the integer scaling of integer arithmetic,
// taken for symmetry with it; float arithmetic requires it to be 0.
//
// Every check comes before any pixel is written; no image event is raised.
// Reentrant: each call writes only its destination.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::ops::arithmetic {

// The constant forms require first "scale_factor==0", then the regions inside their images
// ("!image.rect().isEmpty()", "roi.isInside(image.rect())"), the source before the
// destination. The two-image forms read the source block at src_pos of the destination
// region's size; a source block that overlaps its destination region other than exactly is
// not allowed.

/// roi of src_dst := roi * value.
void mulC(float value, Image<GRAY_32F>& src_dst, const ov::geom::iRect2D& roi, int scale_factor);
/// dst_roi of dst := the source block * value.
void mulC(const Image<GRAY_32F>& src, const ov::vector::iVector2& src_pos, float value,
          Image<GRAY_32F>& dst, const ov::geom::iRect2D& dst_roi, int scale_factor);
/// roi of src_dst := roi + value.
void addC(float value, Image<GRAY_32F>& src_dst, const ov::geom::iRect2D& roi, int scale_factor);
/// dst_roi of dst := the source block + value.
void addC(const Image<GRAY_32F>& src, const ov::vector::iVector2& src_pos, float value,
          Image<GRAY_32F>& dst, const ov::geom::iRect2D& dst_roi, int scale_factor);
/// roi of src_dst := roi - value.
void subC(float value, Image<GRAY_32F>& src_dst, const ov::geom::iRect2D& roi, int scale_factor);

/// src_dst_roi of src_dst := src_dst_roi + the source block.
/// - requires, in this order: "src.rect().contains( Rect( src_pos, src_dst_roi.size()))",
///   "src_dst.rect().contains(src_dst_roi)".
void add(const Image<GRAY_32F>& src, const ov::vector::iVector2& src_pos, Image<GRAY_32F>& src_dst,
         const ov::geom::iRect2D& src_dst_roi);
/// src_dst_roi of src_dst := src_dst_roi - the source block (not the other way round).
/// - requires: as add.
void sub(const Image<GRAY_32F>& src, const ov::vector::iVector2& src_pos, Image<GRAY_32F>& src_dst,
         const ov::geom::iRect2D& src_dst_roi);

} // namespace ov::image::ops::arithmetic
