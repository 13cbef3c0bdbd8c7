#pragma once
// Mirroring of images and regions, left to right, top to bottom or both. The
// whole-image forms record the flip in the chain, so that mirrored pixels still
// map to the same camera rays; the region forms move pixels only.
//
// Axes: AxisDir::horizontal (0) flips the rows (row y goes to rows - 1 - y),
// AxisDir::vertical (1) flips the columns (column x goes to cols - 1 - x),
// AxisDir::both (2) does both, a half turn. The mirror homography of an image of
// (cols, rows), old pixel to new pixel and its own inverse:
//
//   vertical    (-1, 0, cols - 1), (0, 1, 0), (0, 0, 1)
//   horizontal  (1, 0, 0), (0, -1, rows - 1), (0, 0, 1)
//   both        (-1, 0, cols - 1), (0, -1, rows - 1), (0, 0, 1)
//
// In place, pixels move as units of their code's size: 1 byte (GRAY_8U, GRAY_8S),
// 2 (GRAY_16U, GRAY_16S), 3 (BGR_24U, RGB_24U) and 4 (BGRA_32U, GRAY_32U, GRAY_32S,
// GRAY_32F). Into a destination: GRAY_8U and BGRA_32U.
//
// Failures, all before the image or its chain changes:
//   - a code without an in-place mirror (BIT, ARGB_32U, GRAY_64U, GRAY_64F, I420, YUY2):
//     ImageException 1201 "in-place mirror not implemented for that imagecode";
//   - another axis: the whole-image forms fail "false && \"Unknown AxisDir\"", the region
//     forms ImageOperationException 1202 "Invalid axis: " and the value;
//   - regions: "!image.rect().isEmpty()" and "roi.isInside(image.rect())" (IppAdapters.h), on
//     every code; a whole image without pixels fails the first.
//
// The in-place forms change the image they are given and must not run beside other users of
// it; the others are reentrant.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::ops::geom {

/// A mirror axis; its value is the axis number above (any int, checked where it is used).
struct AxisDir
{
  int value;

  static const AxisDir horizontal;
  static const AxisDir vertical;
  static const AxisDir both;

  constexpr bool operator==(const AxisDir&) const noexcept = default;
};
inline constexpr AxisDir AxisDir::horizontal{0};
inline constexpr AxisDir AxisDir::vertical{1};
inline constexpr AxisDir AxisDir::both{2};

/// The codes with an in-place mirror.
constexpr bool hasInPlaceMirror(ImageCode code) noexcept
{
  return code == GRAY_8U || code == GRAY_8S || code == GRAY_16U || code == GRAY_16S ||
         code == BGR_24U || code == RGB_24U || code == BGRA_32U || code == GRAY_32U ||
         code == GRAY_32S || code == GRAY_32F;
}

/// The codes with a mirror into a destination.
constexpr bool hasCopyingMirror(ImageCode code) noexcept
{
  return code == GRAY_8U || code == BGRA_32U;
}

namespace detail {
/// The mirror homography of the table above.
/// - requires: axis 0, 1 or 2, else "false && \"Unknown AxisDir\"".
ov::matrix::dMatrix3x3 computeMirrorHomography(AxisDir axis, const ov::vector::iVector2& size);

void mirrorRegionInPlace(ImageBase& image, const ov::geom::iRect2D& roi, AxisDir axis);
void mirrorRegion(const ImageBase& src, const ov::vector::iVector2& src_offset, ImageBase& dst,
                  const ov::geom::iRect2D& dst_roi, AxisDir axis);
void mirrorWholeInPlace(ImageBase& image, AxisDir axis);
void mirrorWhole(const ImageBase& src, ImageBase& dst, AxisDir axis);
} // namespace detail

/// The whole image in place, any code of hasInPlaceMirror; the homography is appended to its
/// chain, merged into a trailing homography.
void mirror(ImageBase& image, AxisDir axis);

/// The typed whole image in place.
template <ImageCode C>
requires(hasInPlaceMirror(C)) void mirror(Image<C>& image, AxisDir axis)
{
  detail::mirrorWholeInPlace(image, axis);
}

/// The whole of src into dst, which takes src's size and chain with the homography appended,
/// merged. dst may be src (then in place).
template <ImageCode C>
requires(hasCopyingMirror(C)) void mirror(const Image<C>& src, Image<C>& dst, AxisDir axis)
{
  detail::mirrorWhole(src, dst, axis);
}

/// The region of image, in place; the chain stays as it is.
template <ImageCode C>
requires(hasInPlaceMirror(C)) void mirror(Image<C>& image, const ov::geom::iRect2D& roi,
                                          AxisDir axis)
{
  detail::mirrorRegionInPlace(image, roi, axis);
}

/// The block of dst_roi's size at src_offset of src into dst_roi of dst, which must not
/// overlap it; the chains stay as they are.
template <ImageCode C>
requires(hasCopyingMirror(C)) void mirror(const Image<C>& src, const ov::vector::iVector2& src_offset,
                                          Image<C>& dst, const ov::geom::iRect2D& dst_roi,
                                          AxisDir axis)
{
  detail::mirrorRegion(src, src_offset, dst, dst_roi, axis);
}

} // namespace ov::image::ops::geom
