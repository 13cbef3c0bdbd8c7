#pragma once
// The legacy image that camera frames still carry: pixels of one of seven
// types in rows step bytes apart, owned or shared, with the image's list of
// legacy coordinate transforms; and its conversion to an 8-bit indexed gray
// QImage for the video display. Bound to one thread at a time.

#include "posekit/image/legacy/ChainedTransform.h"
#include "posekit/numerics/IRect2D.h"

#include <cstdint>
#include <memory>

class QImage;

namespace imageLib {

class SImage : public ImageTransform
{
public:
  /// Pixel types 0 to 6, of 1, 1, 2, 2, 4, 4 and 4 bytes.
  enum PixelType : std::int32_t { U8 = 0, S8 = 1, U16 = 2, S16 = 3, U32 = 4, S32 = 5, F32 = 6 };
  static int bytesPerPixel(PixelType type) noexcept;

  /// No pixels, no transforms.
  SImage() = default;
  SImage(const SImage&) = delete;
  SImage& operator=(const SImage&) = delete;
  ~SImage() override;

  /// Owned memory for cols x rows pixels of type, rows packed (step = cols x bytes), zeroed.
  /// - a negative size or one too large to count throws SImageError "SImage::allocate() -
  ///   invalid size".
  void allocate(std::int32_t cols, std::int32_t rows, PixelType type);
  /// The pixels at first (cols x rows of type, rows step bytes apart), owned elsewhere and to
  /// outlive their use here; owned memory is released.
  void share(std::uint8_t* first, std::int32_t cols, std::int32_t rows, std::int32_t step,
             PixelType type);

  std::int32_t stepBytes() const noexcept { return _step; }
  PixelType pixelType() const noexcept { return _type; }
  std::uint8_t* data() noexcept { return _data; }
  const std::uint8_t* data() const noexcept { return _data; }
  std::int32_t cols() const noexcept { return _cols; }
  std::int32_t rows() const noexcept { return _rows; }
  ov::geom::iRect2D rect() const noexcept { return ov::geom::iRect2D(0, 0, _cols, _rows); }

  /// image := roi as 8-bit gray: recreated as a depth-8 indexed image of roi's size with
  /// entries i = opaque gray (i, i, i) unless it is already 8-bit of that size (its palette
  /// kept); 8-bit pixels copied, or mirrored left to right with mirror; 16-bit pixels their
  /// high byte.
  /// - roi not inside the image throws SImageOutOfBoundsError "SImage::convertToQImage() - roi
  ///   out of bound", image untouched;
  /// - other pixel sizes, or 16-bit with mirror, throw std::runtime_error
  ///   "SImage::convertToQImage() - unsupported format" (after the QImage is prepared).
  void convertToQImage(QImage& image, const ov::geom::iRect2D& roi, bool mirror) const;
  /// The whole image.
  void convertToQImage(QImage& image, bool mirror) const;

private:
  void release() noexcept;

  std::int32_t _step = 0;
  PixelType _type = U8;
  std::uint8_t* _data = nullptr;
  std::int32_t _cols = 0;
  std::int32_t _rows = 0;
  std::unique_ptr<std::uint8_t[]> _owned;
};

} // namespace imageLib
