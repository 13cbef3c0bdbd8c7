#pragma once
// VideoSourcePack::VideoFrameUtils: what sources and cameras need to place a
// frame of one size in the chain of a calibration made at another.

#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace VideoSourcePack::VideoFrameUtils {

/// The homography from pixels of an image of src_size to pixels of the same view at
/// dst_size, pixel centres on pixel centres: [[sx, 0, sx/2 - 1/2], [0, sy, sy/2 - 1/2],
/// [0, 0, 1]] with sx, sy the destination's over the source's columns and rows (the
/// identity for equal sizes). Reentrant.
/// - requires: "src_size[0] > 0", "src_size[1] > 0".
ov::matrix::dMatrix3x3 resizeHomography(const ov::vector::iVector2& src_size,
                                        const ov::vector::iVector2& dst_size);

/// The homography that moves origin to (0, 0): the identity with -x and -y in its last
/// column. Reentrant.
ov::matrix::dMatrix3x3 translationHomography(const ov::vector::iVector2& origin);

/// resizeHomography(rect's size, dst_size) after translationHomography(rect's corner): the
/// pixels inside src_rect onto a whole image of dst_size. Reentrant.
/// - requires: "src_size[0] > 0", "src_size[1] > 0" (of the rectangle's size).
ov::matrix::dMatrix3x3 cropAndResizeHomography(const ov::geom::iRect2D& src_rect,
                                               const ov::vector::iVector2& dst_size);

} // namespace VideoSourcePack::VideoFrameUtils
