#pragma once
// Integral images of 8-bit images and the window variance computed from them:
// the sum of any rectangle of pixels in constant time, and the contrast of
// every window position, with which the detection cascades normalise their
// rectangle features on every frame (Viola and Jones 2001).
//
// Bordered integral (sqrIntegral): for a C x R source, (C + 1) x (R + 1) images
// with I(x, y) = the sum of src(u, v) over u < x and v < y, Q the same sum of
// squares, row 0 and column 0 zero, chained so that integral pixel (x, y) lies
// at source pixel (x - 1, y - 1). Inclusive integral (integral): the source's
// size and chain, D(x, y) = the sum over u <= x and v <= y.
//
// Corner rule for a rectangle r = (x, y, w, h) of integral pixels, x, y >= 1:
//   S(r) = I(x - 1, y - 1) + I(x + w - 1, y + h - 1) - I(x + w - 1, y - 1) - I(x - 1, y + h - 1)
// 32-bit sums wrap modulo 2^32 and are stored as their bit pattern, so S(r) is
// exact whenever the true window sum fits a signed 32-bit integer, however
// large the corner values became.
//
// Checks come before any pixel is written; no image event is raised beyond the
// destinations' resizes (and the fill of variance). Reentrant: each call writes
// only its destinations.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::ops::integral {

/// The bordered integral and squared integral of src, for these (integral, squared) pairs:
/// (GRAY_32S, GRAY_32S), (GRAY_32S, GRAY_64F), (GRAY_32F, GRAY_64F). 32-bit squared sums wrap;
/// double squared sums are exact; the float integral is summed exactly and each value rounded
/// once. Both get src's chain with the translation by (1, 1) appended (merged); they must be
/// two different images.
/// - a source other than GRAY_8U throws ImageException 1201 "integral image not implemented
///   for that imagecode", another pair "squared integral image not implemented for that
///   imagecode", before anything changes;
/// - a source without pixels fails "!image.rect().isEmpty()" after both are sized.
void sqrIntegral(const ImageBase& src, ImageBase& integral_image,
                 ImageBase& integral_image_squared);

/// The inclusive integral of src, in wrapping 32-bit sums; a source without pixels gives dst
/// its empty size and chain and reads nothing.
void integral(const Image<GRAY_8U>& src, Image<GRAY_32S>& dst);

/// S(r) by the corner rule in wrapping 32-bit arithmetic: on an inclusive integral the sum of
/// the source pixels of r, on a bordered one that of the source pixels its chain maps onto r.
/// - requires, in this order: "im.rect().contains(r)", "r.x() > 0", "r.y() > 0".
int sumIntegral(const Image<GRAY_32S>& im, const ov::geom::iRect2D& r);

/// The variance image of the size[0] x size[1] windows whose top-left integral pixels are the
/// pixels of roi (bordered integrals): dst becomes (roi.cols + 1) x (roi.rows + 1), its chain
/// kept, with V(j + 1, i + 1) the variance of the window at (roi.x + j, roi.y + i) and row 0
/// and column 0 zero (primitives/WindowVariance.h gives the arithmetic). The windows read the
/// corners of access_roi = (roi.x - 1, roi.y - 1, roi.cols + size[0], roi.rows + size[1]).
///
/// Flat windows give 0 or values of a few units in the last place of either sign, stored as
/// they are: a caller that takes the square root (the standard deviation) clamps at 0 first.
/// - requires, in this order: for the GRAY_32S squared integral
///   "size[0]*size[1]*256*256<=pow(2.0,31.0)" (every squared window sum fits 31 bits);
///   "integral_image.size()==integral_image_squared.size()";
///   "integral_image.rect().contains(access_roi)"; "size[0] > 0 && size[1] > 0";
///   then the size rule of dst's resize (a negative roi size fails it, dst unchanged).
void variance(const Image<GRAY_32S>& integral_image, const Image<GRAY_32S>& integral_image_squared,
              const ov::geom::iRect2D& roi, const ov::vector::iVector2& size, Image<GRAY_32F>& dst);
void variance(const Image<GRAY_32S>& integral_image, const Image<GRAY_64F>& integral_image_squared,
              const ov::geom::iRect2D& roi, const ov::vector::iVector2& size, Image<GRAY_32F>& dst);

} // namespace ov::image::ops::integral
