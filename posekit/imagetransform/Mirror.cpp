/*
 * Flips pixels through the mirror primitives and, for whole images, records the matching
 * homography in the transform chain. The whole-image functions build that homography first, hand
 * the pixel work to the region functions, and change the chain last, so a failed check leaves both
 * pixels and chain as they were. The region functions fetch pointers through the
 * rectangle-checking adapters and never touch a chain.
 */
#include "posekit/imagetransform/Mirror.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/RecordedChain.h"
#include "posekit/image/primitives/Mirror.h"
#include "posekit/numerics/MatrixOps.h"

namespace ov::image::ops::geom {

using ov::geom::iRect2D;
using ov::matrix::dMatrix3x3;
using ov::vector::iVector2;

namespace detail {

namespace {

int pixelBytes(const ImageBase& image)
{
  // Whole bytes only: 24 bits give 3, while a code of fewer than 8 bits would give 0.
  return image.bitsPerPixel() / 8;
}

void throwIfNoInPlaceMirror(const ImageBase& image)
{
  if (!hasInPlaceMirror(image.imageCode()))
    throw ov::exception::ImageException(
        ov::string::String("in-place mirror not implemented for that imagecode"),
        OV_SOURCE_LOCATION());
}

} // namespace

dMatrix3x3 computeMirrorHomography(AxisDir axis, const iVector2& size)
{
  dMatrix3x3 M = ov::matrix::ops::identityMatrix<dMatrix3x3>();
  if (axis == AxisDir::vertical) {
    M(0, 0) = -1.0;
    // For 640 columns the offset is 639: column 0 goes to 639 and column 639 to 0. Using 640 would
    // shift every mapped position by one pixel.
    M(0, 2) = size[0] - 1.0;
  } else if (axis == AxisDir::horizontal) {
    M(1, 1) = -1.0;
    M(1, 2) = size[1] - 1.0;
  } else if (axis == AxisDir::both) {
    M(0, 0) = -1.0;
    M(0, 2) = size[0] - 1.0;
    M(1, 1) = -1.0;
    M(1, 2) = size[1] - 1.0;
  } else {
    OV_PRECONDITION(false && "Unknown AxisDir");
  }
  return M;
}

void mirrorRegionInPlace(ImageBase& image, const iRect2D& roi, AxisDir axis)
{
  throwIfNoInPlaceMirror(image);
  const int ipp_axis = ippadapters::convertToIppiAxis(axis.value);
  std::uint8_t* data = ippadapters::ippImageBytePointer(image, roi);
  OV_IMAGE_CHECK_STATUS(primitives::mirrorInPlace(data, image.stepBytes(), roi.cols(),
                                                  roi.rows(), pixelBytes(image), ipp_axis));
}

void mirrorRegion(const ImageBase& src, const iVector2& src_offset, ImageBase& dst,
                  const iRect2D& dst_roi, AxisDir axis)
{
  OV_PRECONDITION(src.imageCode() == dst.imageCode());
  const int ipp_axis = ippadapters::convertToIppiAxis(axis.value);
  // The source block takes its size from dst_roi, so a block reaching past the edge of src fails
  // here, before a pixel of dst is written.
  const std::uint8_t* in =
      ippadapters::constIppImageBytePointer(src, iRect2D(src_offset, dst_roi.size()));
  std::uint8_t* out = ippadapters::ippImageBytePointer(dst, dst_roi);
  OV_IMAGE_CHECK_STATUS(primitives::mirror(in, src.stepBytes(), out, dst.stepBytes(),
                                           dst_roi.cols(), dst_roi.rows(), pixelBytes(src),
                                           ipp_axis));
}

void mirrorWholeInPlace(ImageBase& image, AxisDir axis)
{
  throwIfNoInPlaceMirror(image);
  // Built before the pixels move because an unknown axis fails in here; afterwards the image would
  // be flipped without a record in its chain.
  const coords::HomographyTransform flip(computeMirrorHomography(axis, image.size()));
  mirrorRegionInPlace(image, image.rect(), axis);
  image.appendTransform(flip, true);
}

void mirrorWhole(const ImageBase& src, ImageBase& dst, AxisDir axis)
{
  OV_PRECONDITION(src.imageCode() == dst.imageCode());
  // With one object as both, the copying path would overwrite pixels it still has to read.
  if (&src == &dst) {
    mirrorWholeInPlace(dst, axis);
    return;
  }
  // Computed from src while dst is still untouched, so a bad axis leaves dst with its old size,
  // pixels and chain.
  const coords::ImageTransformChain chain = image::detail::chainWithStep(
      src, coords::HomographyTransform(computeMirrorHomography(axis, src.size())));
  // The source's pixel checks before dst changes.
  ippadapters::constIppImageBytePointer(src, src.rect());
  dst.resize(src.size());
  mirrorRegion(src, iVector2(0, 0), dst, dst.rect(), axis);
  dst.setImageTransformChain(chain);
}

} // namespace detail

void mirror(ImageBase& image, AxisDir axis)
{
  detail::mirrorWholeInPlace(image, axis);
}

} // namespace ov::image::ops::geom
