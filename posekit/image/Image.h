#pragma once
// The typed image classes, one per image code: ImageMemoryBlock<code, planes>
// gives the image type the code's planes and bits and the pixel accessor
// pixelAt; Image<code> is the concrete image. ConstImagePtr<code> and
// ImagePtr<code> are shared pointers to an image known to have that code.
//
//   auto gray = std::make_shared<Image<GRAY_8U>>(iVector2(640, 480));
//   gray->pixelAt(3, 4).set(255);
//
// Threading as ImageBase.

#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCodeTraits.h"
#include "posekit/image/SharedPixel.h"

#include <memory>

namespace ov::image {

namespace ops::create {
void copyImageBase(const ImageBase& src_base, ImageBase& dst_base);
} // namespace ops::create

namespace detail {
/// Throws the precondition failure "!image || image->imageCode() == ImageCode".
[[noreturn]] void throwImageCodeMismatch();

template <ImageCode C, class Byte>
SharedPixel<C, Byte> onePlanePixel(Byte* scanline0, std::int32_t step,
                                   const std::shared_ptr<unsigned char>& memory, std::int32_t x,
                                   std::int32_t y) noexcept
{
  Byte* row = scanline0 + std::ptrdiff_t{y} * step;
  if constexpr (C == BIT) {
    return {row + x / 8, scanline0, memory, x, y};
  } else if constexpr (C == YUY2) {
    Byte* pair = row + std::ptrdiff_t{4} * (x / 2);
    return {row + std::ptrdiff_t{2} * x, pair + 1, pair + 3, scanline0, memory, x, y};
  } else {
    return {row + std::ptrdiff_t{x} * (ImageCodeTraits<C>::bitsPerPixel / 8), scanline0, memory,
            x, y};
  }
}

template <class Byte, class Plane>
SharedPixel<I420, Byte> i420Pixel(Plane& yp, Plane& up, Plane& vp, std::int32_t x,
                                  std::int32_t y) noexcept
{
  const auto cx = static_cast<std::ptrdiff_t>(static_cast<std::uint32_t>(x) / 2u);
  const auto cy = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) / 2u);
  return {yp.rowPointer(y) + x,
          up.rowPointer(cy) + cx,
          vp.rowPointer(cy) + cx,
          {yp.scanline0(), yp.memory()},
          {up.scanline0(), up.memory()},
          {vp.scanline0(), vp.memory()},
          x,
          y};
}

/// ImageMemoryBlock<C>::pixelAt, read form, on an image of code C.
template <ImageCode C>
SharedPixel<C, const unsigned char> pixelAt(const ImageBase& image, std::int32_t x, std::int32_t y)
{
  if constexpr (C == I420) {
    const ImagePlane& yp = image.plane(0u);
    const ImagePlane& up = image.plane(1u);
    const ImagePlane& vp = image.plane(2u);
    return i420Pixel<const unsigned char>(yp, up, vp, x, y);
  } else {
    const ImagePlane& p = image.plane(0u);
    return onePlanePixel<C, const unsigned char>(p.scanline0(), p.stepBytes(), p.memory(), x, y);
  }
}

/// ImageMemoryBlock<C>::pixelAt, write form, on an image of code C.
template <ImageCode C>
SharedPixel<C, unsigned char> pixelAt(ImageBase& image, std::int32_t x, std::int32_t y)
{
  if constexpr (C == I420) {
    ImagePlane& yp = image.plane(0u);
    ImagePlane& up = image.plane(1u);
    ImagePlane& vp = image.plane(2u);
    return i420Pixel<unsigned char>(yp, up, vp, x, y);
  } else if constexpr (C == BIT) {
    ImagePlane& p = image.plane(0u);
    return onePlanePixel<C, unsigned char>(p.scanline0(), p.stepBytes(), p.memory(), x, y);
  } else {
    const std::int32_t step = image.stepBytes();
    ImagePlane& p = image.plane(0u);
    return onePlanePixel<C, unsigned char>(p.scanline0(), step, p.memory(), x, y);
  }
}

} // namespace detail

template <ImageCode C, unsigned Planes = ImageCodeTraits<C>::planes>
class ImageMemoryBlock : public ImageBase
{
  static_assert(Planes == ImageCodeTraits<C>::planes);

public:
  using Traits = ImageCodeTraits<C>;
  static constexpr ImageCode code = C;

  /// The record of pixel (x, y), read form. Requires "plane_index < numPlanes()".
  SharedPixel<C, const unsigned char> pixelAt(std::int32_t x, std::int32_t y) const
  {
    return detail::pixelAt<C>(static_cast<const ImageBase&>(*this), x, y);
  }

  /// The record of pixel (x, y), write form. Requires "idx < numPlanes()" for BIT and I420;
  /// the other codes read the step first and so require "plane_index < numPlanes()".
  SharedPixel<C, unsigned char> pixelAt(std::int32_t x, std::int32_t y)
  {
    return detail::pixelAt<C>(static_cast<ImageBase&>(*this), x, y);
  }

protected:
  ImageMemoryBlock(std::int32_t cols, std::int32_t rows)
      : ImageBase(C, cols, rows, Traits::bitsPerPixel, Traits::planeProperties)
  {
  }
};

template <ImageCode C> class Image : public ImageMemoryBlock<C>
{
public:
  /// 0 x 0, without memory.
  Image() : ImageMemoryBlock<C>(0, 0) {}
  /// Own, uninitialised memory of size (cols, rows) and an empty chain.
  /// - requires: the code's size rule (ImageBase::checkSizePreCondition).
  explicit Image(const ov::vector::iVector2& size) : ImageMemoryBlock<C>(size[0], size[1]) {}
  /// An owning copy of source's pixels and chain (ops::create::copyImageBase).
  /// - requires: "src_base.imageCode() == dst_base.imageCode()".
  explicit Image(const ImageBase& source) : ImageMemoryBlock<C>(0, 0)
  {
    ops::create::copyImageBase(source, *this);
  }
  Image(const Image& other) : Image(static_cast<const ImageBase&>(other)) {}

  std::shared_ptr<ImageBase> clone() const override { return std::make_shared<Image>(*this); }
};

/// A shared pointer to a read-only image of code C.
template <ImageCode C> class ConstImagePtr : public std::shared_ptr<const Image<C>>
{
public:
  ConstImagePtr() noexcept = default;
  /// - requires: "!image || image->imageCode() == ImageCode".
  explicit ConstImagePtr(const std::shared_ptr<const ImageBase>& image)
      : std::shared_ptr<const Image<C>>(checked(image))
  {
  }

private:
  static std::shared_ptr<const Image<C>> checked(const std::shared_ptr<const ImageBase>& image)
  {
    if (image && image->imageCode() != C) [[unlikely]]
      detail::throwImageCodeMismatch();
    // Image<C> is the only concrete class of code C.
    return std::static_pointer_cast<const Image<C>>(image);
  }
};

/// A shared pointer to a mutable image of code C.
template <ImageCode C> class ImagePtr : public std::shared_ptr<Image<C>>
{
public:
  ImagePtr() noexcept = default;
  /// - requires: "!image || image->imageCode() == ImageCode".
  explicit ImagePtr(const std::shared_ptr<ImageBase>& image)
      : std::shared_ptr<Image<C>>(checked(image))
  {
  }

private:
  static std::shared_ptr<Image<C>> checked(const std::shared_ptr<ImageBase>& image)
  {
    if (image && image->imageCode() != C) [[unlikely]]
      detail::throwImageCodeMismatch();
    return std::static_pointer_cast<Image<C>>(image);
  }
};

} // namespace ov::image
