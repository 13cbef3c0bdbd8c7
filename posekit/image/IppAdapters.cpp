/*
 * Turns an image and a region into a raw address at the image's own pixel width. The 1-bit forms
 * add the bit position within that byte and leave the rest to the byte forms, so the region checks
 * stay in one place, detail::byteOffset.
 */
#include "posekit/image/IppAdapters.h"

#include "posekit/foundation/NamedExceptions.h"

namespace ov::image::ippadapters {

const std::uint8_t* constIppImageBytePointer(const ImageBase& image, const ov::geom::iRect2D& roi)
{
  return image.rowPointer(0) + detail::byteOffset(image, roi, image.bitsPerPixel());
}

std::uint8_t* ippImageBytePointer(ImageBase& image, const ov::geom::iRect2D& roi)
{
  return image.rowPointer(0) + detail::byteOffset(image, roi, image.bitsPerPixel());
}

const std::uint8_t* constIppImagePointer(const ImageBase& image, const ov::geom::iRect2D& roi,
                                         int& bitOffset)
{
  // With roi.x 13 at one bit per pixel, the byte is 13 / 8 = 1 and the bit 13 & 7 = 5.
  bitOffset = roi.x() & 7;
  return constIppImageBytePointer(image, roi);
}

std::uint8_t* ippImagePointer(ImageBase& image, const ov::geom::iRect2D& roi, int& bitOffset)
{
  bitOffset = roi.x() & 7;
  return ippImageBytePointer(image, roi);
}

int convertToIppiAxis(int axis)
{
  if (axis == 0 || axis == 1 || axis == 2)
    return axis;
  throw ov::exception::ImageOperationException(
      ov::string::String("Invalid axis: ") + ov::string::String::number(axis),
      OV_SOURCE_LOCATION());
}

} // namespace ov::image::ippadapters
