#pragma once
// An image carried as a record (object id 31): the face texture and the
// images of an image collection. A plain record, without valid flag or
// sub-records.
//
// Payload, L + height · bytesPerLine + 17 bytes: width, height, bytes per
// line (u32), the identifier (L characters and a zero byte), the image format
// (signed 32-bit image code, −1 when unset) and the height · bytesPerLine
// pixel bytes as held. Text columns "WIDTH", "HEIGHT", "BYTES_PER_LINE",
// "IMAGE_IDENTIFIER", "IMAGE_FORMAT"; the pixels have none.
//
// The pixel buffer is 32-byte aligned and owned by the record; copies copy
// the pixels.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/Serializable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ov::memory {
class IppWorkBuffer;
}

namespace ov::eod {

class ImageOutputData : public Serializable
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 31;

  /// Largest number of pixel bytes: a record of them and an identifier must
  /// still be readable at a 32-bit signed read position.
  static constexpr std::uint64_t maxPixelBytes = 0x7FFF0000u;

  /// 0 × 0, no pixels, empty identifier, format −1.
  ImageOutputData();
  ImageOutputData(const ImageOutputData& other);
  ImageOutputData& operator=(const ImageOutputData& other);
  ~ImageOutputData() override;

  std::uint8_t objectID() const override;
  std::uint32_t dataSize() const override;
  std::unique_ptr<Serializable> clone() const override;
  void writeValues(std::ostream& out) const override;
  void writeColumnNames(std::ostream& out) const override;
  void writeData(std::vector<char>& buffer) const override;
  using Serializable::readFromBuffer;
  /// Reads the payload. A pixel count (height · bytes per line, in 64 bits)
  /// beyond the bytes left throws SerializableError before anything is
  /// allocated; the record then keeps what it held.
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos) override;

  /// Copies height · bytes_per_line bytes from pixels into a new buffer and
  /// stores the sizes and format; the identifier stays. The record is
  /// unchanged when it throws.
  /// requires: pixels not null unless that count is 0 ("pixels is NULL").
  /// A count above maxPixelBytes throws SerializableError.
  void setImage(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_line,
                const void* pixels, std::int32_t image_format);

  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }
  std::uint32_t bytesPerLine() const { return m_bytesPerLine; }
  std::int32_t imageFormat() const { return m_imageFormat; }
  std::string imageIdentifier() const { return m_imageIdentifier; }
  /// height · bytesPerLine bytes, 32-byte aligned; null when there are none.
  const std::uint8_t* pixels() const;
  std::uint32_t pixelBytes() const;

private:
  using PixelBuffer = std::unique_ptr<ov::memory::IppWorkBuffer>;
  static PixelBuffer copyPixels(const void* pixels, std::uint32_t count);

  std::uint32_t m_width = 0;
  std::uint32_t m_height = 0;
  std::uint32_t m_bytesPerLine = 0;
  std::string m_imageIdentifier;
  std::int32_t m_imageFormat = -1;
  PixelBuffer m_pixels;
};

} // namespace ov::eod
