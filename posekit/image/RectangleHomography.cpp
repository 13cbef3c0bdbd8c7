/*
 * Builds 3 x 3 matrices that only scale and shift: each public function derives its two scales and
 * leaves the offsets to one shared helper.
 */
#include "posekit/image/RectangleHomography.h"

#include "posekit/foundation/ContractCheck.h"

namespace ov::image::coords {

using ov::matrix::dMatrix3x3;

namespace {

// diag-like scaling S with offsets, times the translation by (-x, -y).
dMatrix3x3 scaledFromCorner(const ov::geom::iRect2D& rect, double sx, double sy, double ox,
                            double oy)
{
  // Subtracting the scaled corner makes (x, y) land exactly on (ox, oy).
  return dMatrix3x3(sx, 0.0, ox - sx * rect.x(), //
                    0.0, sy, oy - sy * rect.y(), //
                    0.0, 0.0, 1.0);
}

} // namespace

dMatrix3x3 computePixelGridHomography(const ov::geom::iRect2D& rect, int cols, int rows)
{
  OV_PRECONDITION(rect.cols() > 1 && rect.rows() > 1);
  // With cols = 1 the scale is 0 and the matrix singular.
  const double sx = (double(cols) - 1.0) / (double(rect.cols()) - 1.0);
  const double sy = (double(rows) - 1.0) / (double(rect.rows()) - 1.0);
  return scaledFromCorner(rect, sx, sy, 0.0, 0.0);
}

dMatrix3x3 computePixelCentreHomography(const ov::geom::iRect2D& rect, int cols, int rows)
{
  OV_PRECONDITION(!rect.isEmpty());
  const double sx = double(cols) / double(rect.cols());
  const double sy = double(rows) / double(rect.rows());
  // For x = 10, width 4 and cols 8, sx = 2 and ox = 0.5, so the edges 9.5 and 13.5 go to -0.5 and
  // 7.5.
  return scaledFromCorner(rect, sx, sy, sx / 2.0 - 0.5, sy / 2.0 - 0.5);
}

} // namespace ov::image::coords
