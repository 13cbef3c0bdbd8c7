#pragma once
// The homographies from a rectangle of one image onto a whole image of
// another size, which resizes and lens scalings append to chains.

#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"

namespace ov::image::coords {

/// Corner-aligned: diag(sx, sy, 1) T with T the translation by (-x, -y),
/// sx = (cols - 1) / (width - 1), sy = (rows - 1) / (height - 1). The
/// rectangle's first and last pixel centres land on the target's.
/// requires: "rect.cols() > 1 && rect.rows() > 1".
ov::matrix::dMatrix3x3 computePixelGridHomography(const ov::geom::iRect2D& rect, int cols,
                                                  int rows);
/// Pixel-centre: [[sx, 0, sx/2 - 1/2], [0, sy, sy/2 - 1/2], [0, 0, 1]] T with
/// sx = cols / width, sy = rows / height: every pixel is a unit square about
/// its integer coordinates, so pixel areas map onto pixel areas.
/// requires: "!rect.isEmpty()".
ov::matrix::dMatrix3x3 computePixelCentreHomography(const ov::geom::iRect2D& rect, int cols,
                                                    int rows);

} // namespace ov::image::coords
