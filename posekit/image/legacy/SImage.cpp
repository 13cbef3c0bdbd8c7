/*
 * Manages the memory of a legacy image and turns its pixels into 8-bit gray for display. The
 * pixels are either owned through _owned or merely pointed to by _data, and release resets both
 * cases to an empty image. Conversion reads through _data and _step, so it does not care which of
 * the two applies.
 */
#include "posekit/image/legacy/SImage.h"

#include "posekit/image/primitives/MaskKernels.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace imageLib {

int SImage::bytesPerPixel(PixelType type) noexcept
{
  static constexpr int kBytes[7] = {1, 1, 2, 2, 4, 4, 4};
  // 0 marks an unknown type; allocate relies on it to refuse one.
  return type >= 0 && type < 7 ? kBytes[type] : 0;
}

SImage::~SImage()
{
  release();
  clear();
}

void SImage::release() noexcept
{
  _owned.reset();
  _data = nullptr;
  _step = 0;
  _cols = 0;
  _rows = 0;
  _type = U8;
}

void SImage::allocate(std::int32_t cols, std::int32_t rows, PixelType type)
{
  const std::int64_t step = std::int64_t{cols} * bytesPerPixel(type);
  // The product of step and rows is tested by division so that it cannot overflow; rows > 0 keeps
  // a zero out of the divisor.
  if (cols < 0 || rows < 0 || bytesPerPixel(type) == 0 ||
      step > std::numeric_limits<std::int32_t>::max() ||
      (rows > 0 && step > std::numeric_limits<std::int64_t>::max() / rows))
    throw SImageError("SImage::allocate() - invalid size");
  // Obtained before the old pixels are released: if this throws, the image is unchanged.
  auto memory = std::make_unique<std::uint8_t[]>(std::size_t(step) * std::size_t(rows));
  release();
  _owned = std::move(memory);
  _data = _owned.get();
  _step = static_cast<std::int32_t>(step);
  _type = type;
  _cols = cols;
  _rows = rows;
}

void SImage::share(std::uint8_t* first, std::int32_t cols, std::int32_t rows, std::int32_t step,
                   PixelType type)
{
  // Must come first, as it resets the fields set below. It also frees owned memory, so first must
  // not point into this image's own pixels.
  release();
  _data = first;
  _cols = cols;
  _rows = rows;
  _step = step;
  _type = type;
}

void SImage::convertToQImage(QImage& image, const ov::geom::iRect2D& roi, bool mirror) const
{
  if (!roi.isInside(rect()))
    throw SImageOutOfBoundsError("SImage::convertToQImage() - roi out of bound");
  if (image.depth() != 8 || image.width() != roi.cols() || image.height() != roi.rows()) {
    image = QImage(roi.cols(), roi.rows(), QImage::Format_Indexed8);
    if (image.isNull())
      throw std::bad_alloc();
    QVector<QRgb> gray(256);
    for (int i = 0; i < 256; ++i)
      gray[i] = qRgba(i, i, i, 255);
    image.setColorTable(gray);
  }
  const int b = bytesPerPixel(_type);
  // Byte address of the region's top left pixel: with step 640, 2-byte pixels and a region at (3,
  // 2) it is 640 * 2 + 2 * 3 = 1286 bytes in.
  const std::uint8_t* first = _data + std::ptrdiff_t{_step} * roi.y() + std::ptrdiff_t{b} * roi.x();
  const auto line = [&](int y) { return image.scanLine(y); };
  if (b == 1 && mirror) {
    for (int y = 0; y < roi.rows(); ++y) {
      const std::uint8_t* s = first + std::ptrdiff_t{_step} * y;
      std::reverse_copy(s, s + roi.cols(), line(y));
    }
  } else if (b == 1) {
    for (int y = 0; y < roi.rows(); ++y)
      std::memcpy(line(y), first + std::ptrdiff_t{_step} * y, std::size_t(roi.cols()));
  } else if (b == 2 && !mirror) {
    // Row by row: scan lines of a QImage need not be a fixed step apart for us.
    for (int y = 0; y < roi.rows(); ++y)
      ov::image::primitives::highBytes16u8u(
          reinterpret_cast<const std::uint16_t*>(first + std::ptrdiff_t{_step} * y), _step, line(y),
          image.bytesPerLine(), roi.cols(), 1, ov::image::primitives::simdLevel());
  } else {
    throw std::runtime_error("SImage::convertToQImage() - unsupported format");
  }
}

void SImage::convertToQImage(QImage& image, bool mirror) const
{
  convertToQImage(image, rect(), mirror);
}

} // namespace imageLib
