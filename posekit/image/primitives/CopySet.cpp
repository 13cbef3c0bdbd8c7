/*
 * Copies and fills image rows held as whole bytes or as packed one-bit pixels. Arguments are
 * checked before memory is touched, then rows are located from their index and a signed byte step.
 * Byte rows go through the C library's block functions, while single bits go through readBit and
 * writeBit, which share bitMask and so agree on bit order. No state is kept between calls.
 */
#include "posekit/image/primitives/CopySet.h"

#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ov::image::primitives {

namespace {

// Sizes are judged before pointers, so a negative size wins over a null pointer, and null passes
// when either size is zero. Callers test the result as a condition, which relies on kStatusOk
// being zero.
int checkArguments(const void* a, const void* b, std::int64_t width, std::int32_t rows) noexcept
{
  if (width < 0 || rows < 0)
    return kStatusSizeError;
  if (width > 0 && rows > 0 && (a == nullptr || b == nullptr))
    return kStatusNullPointer;
  return kStatusOk;
}

constexpr std::uint8_t bitMask(std::int64_t bit) noexcept
{
  // Bit 10 lies in byte 1 with bit & 7 = 2, giving the mask 0x20.
  return static_cast<std::uint8_t>(0x80u >> (bit & 7));
}

void writeBit(std::uint8_t* row, std::int64_t bit, bool on) noexcept
{
  std::uint8_t& byte = row[bit / 8];
  byte = static_cast<std::uint8_t>(on ? (byte | bitMask(bit)) : (byte & ~bitMask(bit)));
}

bool readBit(const std::uint8_t* row, std::int64_t bit) noexcept
{
  return (row[bit / 8] & bitMask(bit)) != 0;
}

} // namespace

int copyRows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
             std::int32_t dst_step, std::int64_t row_bytes, std::int32_t rows) noexcept
{
  if (const int status = checkArguments(src, dst, row_bytes, rows))
    return status;
  if (row_bytes == 0)
    return kStatusOk;
  const auto n = static_cast<std::size_t>(row_bytes);
  // Only rows without padding can go as one block; a negative step never matches here because
  // row_bytes is positive.
  if (src_step == dst_step && src_step == row_bytes) {
    // One block; memmove keeps a copy of an image onto itself well defined.
    std::memmove(dst, src, n * static_cast<std::size_t>(rows));
    return kStatusOk;
  }
  for (std::int32_t y = 0; y < rows; ++y)
    std::memmove(dst + std::ptrdiff_t{y} * dst_step, src + std::ptrdiff_t{y} * src_step, n);
  return kStatusOk;
}

int fillRows(const std::uint8_t* value, std::int32_t pixel_bytes, std::uint8_t* dst,
             std::int32_t dst_step, std::int32_t pixels, std::int32_t rows) noexcept
{
  if (pixel_bytes < 1 || pixel_bytes > 8)
    return kStatusBadArgument;
  if (const int status = checkArguments(value, dst, pixels, rows))
    return status;
  if (pixels == 0)
    return kStatusOk;
  const std::size_t row_bytes = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(pixel_bytes);
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint8_t* row = dst + std::ptrdiff_t{y} * dst_step;
    if (pixel_bytes == 1) {
      std::memset(row, value[0], row_bytes);
      continue;
    }
    if (y > 0) {
      // Every row is the same: repeat the first one.
      std::memcpy(row, dst, row_bytes);
      continue;
    }
    // Doubling copies of the pattern already written.
    std::memcpy(row, value, static_cast<std::size_t>(pixel_bytes));
    std::size_t done = static_cast<std::size_t>(pixel_bytes);
    // Capping the part at done keeps source and target apart, as memcpy requires. Five 3-byte
    // pixels grow as 3, 6, 12, 15 bytes, the last part being cut to 3.
    while (done < row_bytes) {
      const std::size_t part = std::min(done, row_bytes - done);
      std::memcpy(row + done, row, part);
      done += part;
    }
  }
  return kStatusOk;
}

int fillBits(bool value, std::uint8_t* dst, std::int32_t dst_step, std::int32_t first_bit,
             std::int32_t bits, std::int32_t rows) noexcept
{
  if (first_bit < 0)
    return kStatusSizeError;
  if (const int status = checkArguments(dst, dst, bits, rows))
    return status;
  if (bits == 0)
    return kStatusOk;
  // Summed in 64 bits, since first_bit + bits can exceed the 32-bit range.
  const std::int64_t end = std::int64_t{first_bit} + bits;
  // The start rounds up and the end rounds down. For first_bit 3 and bits 20, end is 23: bits 3 to
  // 7 are written singly, byte 1 by memset, bits 16 to 22 singly.
  const std::int64_t first_full = (std::int64_t{first_bit} + 7) / 8;
  const std::int64_t last_full = end / 8; // one past the last whole byte
  const std::uint8_t fill = value ? 0xFF : 0x00;
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint8_t* row = dst + std::ptrdiff_t{y} * dst_step;
    // Bits 2 to 4 give first_full 1 and last_full 0; the general path would then write up to bit 7
    // and pass memset a negative length turned huge.
    if (first_full >= last_full) {
      // Within one byte, or across one boundary without a whole byte between.
      for (std::int64_t b = first_bit; b < end; ++b)
        writeBit(row, b, value);
      continue;
    }
    for (std::int64_t b = first_bit; b < first_full * 8; ++b)
      writeBit(row, b, value);
    std::memset(row + first_full, fill, static_cast<std::size_t>(last_full - first_full));
    for (std::int64_t b = last_full * 8; b < end; ++b)
      writeBit(row, b, value);
  }
  return kStatusOk;
}

int copyBits(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_bit,
             std::uint8_t* dst, std::int32_t dst_step, std::int32_t dst_bit, std::int32_t bits,
             std::int32_t rows) noexcept
{
  if (src_bit < 0 || dst_bit < 0)
    return kStatusSizeError;
  if (const int status = checkArguments(src, dst, bits, rows))
    return status;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* s = src + std::ptrdiff_t{y} * src_step;
    std::uint8_t* d = dst + std::ptrdiff_t{y} * dst_step;
    // The two offsets may sit differently within their bytes, so bits move one at a time; the
    // 64-bit j also widens both sums.
    for (std::int64_t j = 0; j < bits; ++j)
      writeBit(d, dst_bit + j, readBit(s, src_bit + j));
  }
  return kStatusOk;
}

} // namespace ov::image::primitives
