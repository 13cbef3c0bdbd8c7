/*
 * Fills a GRAY_32F image from a data stream, either from plain floats or from a fixed-point block
 * that is decoded row by row. Both readers take all their input into memory first, then resize the
 * image, then write each row through rowPointer, because image rows may be padded while the values
 * read are contiguous.
 */
#include "posekit/image/ImageStreamIo.h"

#include "posekit/foundation/CompressedImageBlock.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/FixedPointCoding.h"
#include "posekit/image/ImageBase.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace ov::io {

using ov::string::String;

namespace {

// Writes floats to consecutive, possibly unaligned, bytes of a row.
class FloatRowWriter
{
public:
  explicit FloatRowWriter(unsigned char* row) noexcept : _p(row) {}
  // Returning the writer itself sends `*out = value` to operator=, which copies bytes and so needs
  // no float alignment.
  FloatRowWriter& operator*() noexcept { return *this; }
  FloatRowWriter& operator++() noexcept
  {
    _p += sizeof(float);
    return *this;
  }
  FloatRowWriter& operator=(float value) noexcept
  {
    std::memcpy(_p, &value, sizeof value);
    return *this;
  }

private:
  unsigned char* _p;
};

// Floats a stream that cannot tell its size is read in steps of, so that a hostile count
// costs no more memory than the floats that really arrive.
constexpr std::uint64_t kFloatChunk = 1u << 16;

} // namespace

void readImageFromStream(QDataStream& stream, ov::image::ImageBase& image)
{
  OV_PRECONDITION(image.imageCode() == ov::image::GRAY_32F);
  quint32 cols = 0;
  quint32 rows = 0;
  load(stream, cols);
  load(stream, rows);
  // Larger counts would not survive the casts to int made for the resize.
  constexpr quint32 max_extent = std::numeric_limits<std::int32_t>::max();
  if (cols > max_extent || rows > max_extent)
    detail::throwLoadFailed(String("Float image of ") + String::number(cols) + String(" x ") +
                            String::number(rows) + String(" pixels is too large"));

  const std::uint64_t count = std::uint64_t{cols} * rows;
  const std::int64_t left = detail::remainingBytes(stream);
  // Dividing the bytes left avoids overflow in count times size. At 4 bytes per float, a 10 x 10
  // image with 399 bytes left gives 100 > 99 and is refused.
  if (left >= 0 && count > static_cast<std::uint64_t>(left) / detail::storedSize<float>(stream)) {
    stream.setStatus(QDataStream::ReadPastEnd);
    detail::throwLoadFailed(stream);
  }
  std::vector<float> values;
  // When the size is unknown, the vector starts with at most 65536 floats and grows only as values
  // arrive.
  values.reserve(static_cast<std::size_t>(left >= 0 ? count : std::min(count, kFloatChunk)));
  for (std::uint64_t i = 0; i < count; ++i) {
    float value = 0.0f;
    load(stream, value);
    values.push_back(value);
  }

  image.resize(ov::vector::iVector2(static_cast<int>(cols), static_cast<int>(rows)));
  // The width test skips the loop for a zero-width image, whose row count may still be huge.
  for (quint32 y = 0; y < rows && cols > 0; ++y)
    std::memcpy(image.rowPointer(static_cast<int>(y)), values.data() + std::size_t{y} * cols,
                std::size_t{cols} * sizeof(float));
}

void readCompressedImageFromStream(unsigned bits, QDataStream& stream, ov::image::ImageBase& image)
{
  OV_PRECONDITION(image.imageCode() == ov::image::GRAY_32F);
  const detail::CompressedImageBlock block = detail::readCompressedImageBlock(bits, stream);
  const int cols = block.columns;
  const int rows = block.rows;
  image.resize(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows && cols > 0; ++y) {
    // Values lie row after row: with 640 columns, row 2 starts at value 1280.
    const auto first = block.values.begin() + std::ptrdiff_t{y} * cols;
    ov::stats::detail::decodeFixedPointPreserveMaxAbs(bits, first, first + cols, block.offset,
                                                      block.scale,
                                                      FloatRowWriter(image.rowPointer(y)));
  }
}

} // namespace ov::io
