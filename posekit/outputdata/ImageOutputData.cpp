/*
 * Owns one image as a block of bytes with its dimensions, identifier and format, and converts it
 * to and from a record. The pixel block is a private copy made by copyPixels, and no block at all
 * stands for an empty image. The stream holds no pixel length: readFromBuffer works it out as
 * height times bytes per line, so setImage and reading replace those values and the block
 * together. Text output describes the image but leaves out the pixels.
 */
#include "posekit/outputdata/ImageOutputData.h"

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/RecordPool.h"

#include <cstring>

namespace ov::eod {

namespace {

constexpr const char* kImageOutputDataSource = "eod\\imageoutputdata";

// Counts bytes, padding included. One factor is widened before multiplying: 65536 × 65536 would
// wrap to 0 in 32 bits and pass the size checks of the callers.
std::uint64_t pixelCount(std::uint32_t height, std::uint32_t bytes_per_line)
{
  return std::uint64_t{height} * bytes_per_line;
}

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(ImageOutputData)

ImageOutputData::ImageOutputData() = default;

ImageOutputData::ImageOutputData(const ImageOutputData& other)
    : Serializable(other),
      m_width(other.m_width),
      m_height(other.m_height),
      m_bytesPerLine(other.m_bytesPerLine),
      m_imageIdentifier(other.m_imageIdentifier),
      m_imageFormat(other.m_imageFormat),
      m_pixels(copyPixels(other.pixels(), other.pixelBytes()))
{
}

// The copy is completed before any member changes, so a failed allocation leaves this image as it
// was; the moves then take over the copy's block without copying pixels again.
ImageOutputData& ImageOutputData::operator=(const ImageOutputData& other)
{
  if (this != &other) {
    ImageOutputData copy(other);
    m_width = copy.m_width;
    m_height = copy.m_height;
    m_bytesPerLine = copy.m_bytesPerLine;
    m_imageIdentifier = std::move(copy.m_imageIdentifier);
    m_imageFormat = copy.m_imageFormat;
    m_pixels = std::move(copy.m_pixels);
  }
  return *this;
}

ImageOutputData::~ImageOutputData() = default;

// The caller owns the returned block. A count of 0 gives null, so pixels may itself be null in
// that case and memcpy is not reached.
ImageOutputData::PixelBuffer ImageOutputData::copyPixels(const void* pixels, std::uint32_t count)
{
  if (count == 0)
    return nullptr;
  auto buffer = std::make_unique<ov::memory::IppWorkBuffer>(count);
  std::memcpy(buffer->data, pixels, count);
  return buffer;
}

std::uint8_t ImageOutputData::objectID() const
{
  return OBJECT_ID;
}

std::uint32_t ImageOutputData::dataSize() const
{
  // Width, height, bytes per line and format take 16 of the 17 fixed bytes, leaving one for what
  // writeBuffer adds to the identifier's characters. A 4-character identifier with 480 lines of
  // 640 bytes gives 4 + 307200 + 17 = 307221.
  return static_cast<std::uint32_t>(m_imageIdentifier.size()) + pixelBytes() + 17;
}

std::unique_ptr<Serializable> ImageOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new ImageOutputData(*this));
}

const std::uint8_t* ImageOutputData::pixels() const
{
  return m_pixels ? m_pixels->data : nullptr;
}

std::uint32_t ImageOutputData::pixelBytes() const
{
  return m_pixels ? m_pixels->size : 0;
}

// Width plays no part in the size: 100 lines of 128 bytes copy 12800 bytes whatever the width. The
// identifier is left alone.
void ImageOutputData::setImage(std::uint32_t width, std::uint32_t height,
                               std::uint32_t bytes_per_line, const void* pixels,
                               std::int32_t image_format)
{
  const std::uint64_t count = pixelCount(height, bytes_per_line);
  if (count > maxPixelBytes)
    throw SerializableError("ImageOutputData::setImage - image too large for a record");
  OV_EOD_REQUIRE(pixels || count == 0, kImageOutputDataSource, "pixels is NULL");
  // Copied before the other members are set, so a failed allocation changes nothing. The old block
  // is released only after the copy, so pixels may point into this image's own block.
  m_pixels = copyPixels(pixels, static_cast<std::uint32_t>(count));
  m_width = width;
  m_height = height;
  m_bytesPerLine = bytes_per_line;
  m_imageFormat = image_format;
}

void ImageOutputData::writeValues(std::ostream& out) const
{
  writeValue(out, m_width);
  writeValue(out, m_height);
  writeValue(out, m_bytesPerLine);
  writeValue(out, m_imageIdentifier);
  writeValue(out, m_imageFormat);
}

void ImageOutputData::writeColumnNames(std::ostream& out) const
{
  writeColumnName(out, {"WIDTH", "HEIGHT", "BYTES_PER_LINE", "IMAGE_IDENTIFIER", "IMAGE_FORMAT"});
}

void ImageOutputData::writeData(std::vector<char>& buffer) const
{
  writeField(buffer, m_width);
  writeField(buffer, m_height);
  writeField(buffer, m_bytesPerLine);
  writeBuffer(buffer, m_imageIdentifier);
  writeField(buffer, m_imageFormat);
  // An empty image gives a null pointer and a length of 0, which inserts nothing.
  const std::uint8_t* first = pixels();
  buffer.insert(buffer.end(), first, first + pixelBytes());
}

void ImageOutputData::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos)
{
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_line = 0;
  std::string identifier;
  std::int32_t image_format = 0;
  // Reading advances a local position and fills local values; the record and the caller's pos
  // change only once the whole image has been accepted.
  std::int32_t p = pos;
  readField(buffer, p, width);
  readField(buffer, p, height);
  readField(buffer, p, bytes_per_line);
  readBuffer(buffer, p, identifier);
  readField(buffer, p, image_format);
  // Both sizes come from the stream: their product is checked against the
  // bytes that are there before any memory is taken for it.
  const std::uint64_t count = pixelCount(height, bytes_per_line);
  if (count > static_cast<std::uint64_t>(buffer.size() - p))
    throw SerializableError("ImageOutputData::readFromBuffer() - image larger than the data left");
  const auto n = static_cast<std::uint32_t>(count);
  const std::int32_t end = checkReadPos(buffer, p, n);
  // The last step here that allocates, placed ahead of the member assignments so that failing
  // leaves the old image and its dimensions together.
  m_pixels = copyPixels(buffer.data() + p, n);
  m_width = width;
  m_height = height;
  m_bytesPerLine = bytes_per_line;
  m_imageIdentifier = std::move(identifier);
  m_imageFormat = image_format;
  pos = end;
}

} // namespace ov::eod
