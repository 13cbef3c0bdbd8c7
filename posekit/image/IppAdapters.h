#pragma once
// The address arithmetic of the image operations: from an image and a region
// to the address of the region's top-left pixel in plane 0, which the pixel
// primitives take with the plane's row step.
//
//   pointer = row 0 + roi.y * step + (roi.x * pixel bits) / 8
//
// The pixel width comes from the element type: 8 bits (one byte, signed or
// unsigned), 16, 24 (Pixel24), 32 (integer or float) or 64. The 1-bit forms
// give the byte of the first pixel and its bit counted from the most
// significant one (roi.x & 7).
//
// Every form checks, in this order: "!image.rect().isEmpty()" and
// "roi.isInside(image.rect())". Reentrant.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageBase.h"

#include <cstddef>
#include <cstdint>

namespace ov::image::ippadapters {

/// The 24-bit pixel of BGR_24U and RGB_24U.
struct Pixel24
{
  std::uint8_t bytes[3];
};
static_assert(sizeof(Pixel24) == 3);

namespace detail {

inline std::ptrdiff_t byteOffset(const ImageBase& image, const ov::geom::iRect2D& roi,
                                 std::int64_t pixel_bits)
{
  OV_PRECONDITION(!image.rect().isEmpty());
  OV_PRECONDITION(roi.isInside(image.rect()));
  return std::ptrdiff_t{roi.y()} * image.stepBytes() +
         static_cast<std::ptrdiff_t>(std::int64_t{roi.x()} * pixel_bits / 8);
}

} // namespace detail

template <class T> T* ippImagePointer(ImageBase& image, const ov::geom::iRect2D& roi)
{
  const std::ptrdiff_t offset = detail::byteOffset(image, roi, std::int64_t{sizeof(T)} * 8);
  return reinterpret_cast<T*>(image.rowPointer(0) + offset);
}

template <class T>
const T* constIppImagePointer(const ImageBase& image, const ov::geom::iRect2D& roi)
{
  const std::ptrdiff_t offset = detail::byteOffset(image, roi, std::int64_t{sizeof(T)} * 8);
  return reinterpret_cast<const T*>(image.rowPointer(0) + offset);
}

template <class T>
T* ippImagePointer(ImageBase& image, const ov::vector::iVector2& position,
                   const ov::vector::iVector2& size)
{
  return ippImagePointer<T>(image, ov::geom::iRect2D(position, size));
}

template <class T>
const T* constIppImagePointer(const ImageBase& image, const ov::vector::iVector2& position,
                              const ov::vector::iVector2& size)
{
  return constIppImagePointer<T>(image, ov::geom::iRect2D(position, size));
}

/// At the image's own bits per pixel, for routines that work on bytes whatever the code.
const std::uint8_t* constIppImageBytePointer(const ImageBase& image, const ov::geom::iRect2D& roi);
std::uint8_t* ippImageBytePointer(ImageBase& image, const ov::geom::iRect2D& roi);

/// 1-bit images: the byte of the region's first pixel; bitOffset := roi.x & 7.
const std::uint8_t* constIppImagePointer(const ImageBase& image, const ov::geom::iRect2D& roi,
                                         int& bitOffset);
std::uint8_t* ippImagePointer(ImageBase& image, const ov::geom::iRect2D& roi, int& bitOffset);

/// The flip axes 0 (about the horizontal axis), 1 (about the vertical axis) and 2 (both)
/// unchanged; any other value throws ImageOperationException 1202 "Invalid axis: " + axis.
int convertToIppiAxis(int axis);

} // namespace ov::image::ippadapters
