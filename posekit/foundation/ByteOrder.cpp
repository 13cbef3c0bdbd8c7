/*
 * Writes and reads fixed-width values as big-endian bytes, whatever the byte order of the host. A
 * value travels through a 64-bit integer: loadValue and storeValue copy it by way of a variable of
 * its own width, and appendNBytes and readNBytes split or rebuild it with shifts, which depend on
 * the number and not on its memory layout.
 */
#include "posekit/foundation/ByteOrder.h"

#include "posekit/foundation/ContractCheck.h"

#include <cstring>

namespace ov::io::detail {

namespace {

// The value's bytes as an unsigned integer of its width, in memory order.
std::uint64_t loadValue(const void* b_ptr, unsigned int num_bytes)
{
  switch (num_bytes) {
  case 1: {
    std::uint8_t v;
    std::memcpy(&v, b_ptr, 1);
    return v;
  }
  case 2: {
    std::uint16_t v;
    std::memcpy(&v, b_ptr, 2);
    return v;
  }
  case 4: {
    std::uint32_t v;
    std::memcpy(&v, b_ptr, 4);
    return v;
  }
  // Only width 8 gets here, because appendNBytes has already refused everything but 1, 2, 4 and 8.
  default: {
    std::uint64_t v;
    std::memcpy(&v, b_ptr, 8);
    return v;
  }
  }
}

void storeValue(void* b_ptr, std::uint64_t value, unsigned int num_bytes)
{
  switch (num_bytes) {
  case 1: {
    const auto v = static_cast<std::uint8_t>(value);
    std::memcpy(b_ptr, &v, 1);
    break;
  }
  case 2: {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(b_ptr, &v, 2);
    break;
  }
  case 4: {
    const auto v = static_cast<std::uint32_t>(value);
    std::memcpy(b_ptr, &v, 4);
    break;
  }
  default:
    std::memcpy(b_ptr, &value, 8);
    break;
  }
}

} // namespace

void appendNBytes(std::vector<std::uint8_t>& buffer, const void* b_ptr, unsigned int num_bytes)
{
  OV_PRECONDITION(b_ptr);
  OV_PRECONDITION(num_bytes == 1 || num_bytes == 2 || num_bytes == 4 || num_bytes == 8);
  const std::uint64_t value = loadValue(b_ptr, num_bytes);
  // For the 2-byte value 0x1234, i is 1 and then 0, so 0x12 is appended before 0x34.
  for (unsigned int i = num_bytes; i-- > 0;)
    buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void readNBytes(const std::vector<std::uint8_t>& buffer, unsigned int& read_pos, void* b_ptr,
                unsigned int num_bytes)
{
  // Positions from 2^31 up become negative as an int and are refused.
  OV_PRECONDITION(static_cast<int>(read_pos) >= 0);
  // The end is computed in 64 bits so that a huge width cannot wrap around to
  // a small sum and slip past this check.
  if (std::uint64_t{read_pos} + num_bytes > buffer.size())
    ov::debug::detail::throwPreconditionFailed(
        "static_cast<unsigned int>(read_pos+num_bytes) <= buffer.size()", __LINE__, __FILE__,
        __PRETTY_FUNCTION__);
  OV_PRECONDITION(b_ptr);
  OV_PRECONDITION(num_bytes == 1 || num_bytes == 2 || num_bytes == 4 || num_bytes == 8);
  std::uint64_t value = 0;
  // The bytes 0x12, 0x34 give 0x12 first and then 0x1234.
  for (unsigned int i = 0; i < num_bytes; ++i)
    value = (value << 8) | buffer[read_pos + i];
  storeValue(b_ptr, value, num_bytes);
  read_pos += num_bytes;
}

} // namespace ov::io::detail
