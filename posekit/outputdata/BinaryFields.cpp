/*
 * Turns numbers, strings, byte arrays and size fields into big-endian bytes at the end of a
 * vector, and reads them back from a moving position. Most readers get their bounds from
 * checkReadPos, which computes the end of the field before a byte is copied; the string and size
 * readers do their own checks with the same helpers. Writers and readers must change together,
 * since the bytes carry no type information.
 */
#include "posekit/outputdata/BinaryFields.h"

#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>

namespace ov::eod {

namespace {

constexpr const char* kBinaryFieldsSource = "eod\\serializable";

bool isFieldWidth(unsigned num_bytes)
{
  return num_bytes == 1 || num_bytes == 2 || num_bytes == 4 || num_bytes == 8;
}

// Bytes left at pos, in 64 bits so that no sum wraps.
std::int64_t bytesLeft(const std::vector<char>& buffer, std::int32_t pos)
{
  return static_cast<std::int64_t>(buffer.size()) - pos;
}

// Read positions are signed 32-bit: a field may not end beyond what they reach.
bool endsWithinPositions(std::int32_t pos, std::uint64_t n)
{
  return static_cast<std::uint64_t>(pos) + n <=
         static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

[[noreturn]] void throwPastEnd()
{
  throw SerializableError("Serializable::checkReadPos() - Attempt to read past end of buffer.");
}

} // namespace

void writeBuffer(std::vector<char>& buffer, const void* value, unsigned num_bytes)
{
  OV_EOD_REQUIRE(isFieldWidth(num_bytes), kBinaryFieldsSource,
                 "num_bytes should be one of 1, 2, 4 or 8");
  OV_EOD_REQUIRE(value, kBinaryFieldsSource, "value is NULL");
  const auto* bytes = static_cast<const char*>(value);
  // A little-endian host holds 0x1234 as 34 12, so the bytes are taken from last to first to
  // append 12 34.
  if constexpr (std::endian::native == std::endian::little)
    buffer.insert(buffer.end(), std::make_reverse_iterator(bytes + num_bytes),
                  std::make_reverse_iterator(bytes));
  else
    buffer.insert(buffer.end(), bytes, bytes + num_bytes);
}

void writeBuffer(std::vector<char>& buffer, const std::string& text)
{
  // c_str() holds the terminating zero byte.
  buffer.insert(buffer.end(), text.c_str(), text.c_str() + text.size() + 1);
}

void writeDataSize(std::vector<char>& buffer, std::uint32_t size)
{
  // 65535 itself needs the long form, because FF FF is the marker for it: 65534 becomes FF FE,
  // 65535 becomes FF FF 00 00 FF FF.
  if (size < 0xFFFFu) {
    writeField(buffer, static_cast<std::uint16_t>(size));
  } else {
    writeField(buffer, std::uint16_t{0xFFFF});
    writeField(buffer, size);
  }
}

std::int32_t checkReadPos(const std::vector<char>& buffer, std::int32_t pos, std::uint32_t n)
{
  OV_EOD_REQUIRE(pos >= 0, kBinaryFieldsSource, "read_pos is negative");
  // The second test also keeps n within the signed 32-bit range, so the cast and the sum below
  // cannot overflow.
  if (bytesLeft(buffer, pos) < static_cast<std::int64_t>(n) || !endsWithinPositions(pos, n))
    throwPastEnd();
  return pos + static_cast<std::int32_t>(n);
}

void readBuffer(const std::vector<char>& buffer, std::int32_t& pos, void* value,
                unsigned num_bytes)
{
  OV_EOD_REQUIRE(isFieldWidth(num_bytes), kBinaryFieldsSource,
                 "num_bytes should be one of 1, 2, 4 or 8");
  OV_EOD_REQUIRE(value, kBinaryFieldsSource, "value is NULL");
  // The check throws before value or pos is touched, so a failed read leaves both as they were.
  const std::int32_t end = checkReadPos(buffer, pos, num_bytes);
  const char* first = buffer.data() + pos;
  auto* out = static_cast<char*>(value);
  if constexpr (std::endian::native == std::endian::little)
    std::reverse_copy(first, first + num_bytes, out);
  else
    std::memcpy(out, first, num_bytes);
  pos = end;
}

void readBuffer(const std::vector<char>& buffer, std::int32_t& pos, std::string& text)
{
  OV_EOD_REQUIRE(pos >= 0, kBinaryFieldsSource, "read_pos is negative");
  // A position beyond the end is clamped to it, since an iterator may not be moved past the end.
  // The search then finds nothing and the missing terminator is reported.
  const auto begin = buffer.begin() + std::min<std::int64_t>(pos, buffer.size());
  const auto zero = std::find(begin, buffer.end(), '\0');
  if (zero == buffer.end() || !endsWithinPositions(pos, (zero - begin) + 1))
    throw SerializableError("Serializable::readBuffer() - Missing terminator for string.");
  text.assign(begin, zero);
  pos += static_cast<std::int32_t>(zero - begin) + 1;
}

void readBuffer(const std::vector<char>& buffer, std::int32_t& pos, unsigned char* array,
                std::uint32_t count)
{
  OV_EOD_REQUIRE(array, kBinaryFieldsSource, "array is NULL");
  const std::int32_t end = checkReadPos(buffer, pos, count);
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  // The array pointer is required even when count is 0.
  if (count != 0)
    std::memcpy(array, buffer.data() + pos, count);
  pos = end;
}

bool readDataSize(const std::vector<char>& buffer, std::int32_t& pos, std::uint32_t* size)
{
  OV_EOD_REQUIRE(pos >= 0, kBinaryFieldsSource, "read_pos is negative");
  // Tested before readField, which would throw where this function has to answer false.
  if (bytesLeft(buffer, pos) < 2)
    return false;
  std::uint16_t short_size = 0;
  readField(buffer, pos, short_size);
  std::uint32_t d = short_size;
  // The marker says that the real size follows in 4 bytes; that size is taken as it is, even if
  // the short form could have held it.
  if (short_size == 0xFFFF) {
    if (bytesLeft(buffer, pos) < 4)
      return false;
    readField(buffer, pos, d);
  }
  // The position now stands behind the size field, so this compares the announced payload with
  // what follows it.
  if (bytesLeft(buffer, pos) < static_cast<std::int64_t>(d) || !endsWithinPositions(pos, d))
    return false;
  if (size)
    *size = d;
  return true;
}

std::string padLeft(const std::string& text, std::size_t width)
{
  if (text.size() >= width)
    return text;
  return std::string(width - text.size(), ' ') + text;
}

std::string trimLeft(const std::string& text)
{
  // Only blanks are stripped, not tabs; a text of nothing but blanks becomes empty.
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

} // namespace ov::eod
