/*
 * Finds an extension unit's id by stepping through concatenated USB descriptors, each starting
 * with its own length.
 */
#include "platform/extensionunit/ExtensionUnitDevice.h"

#include <algorithm>

namespace platform::extensionunit {

namespace {

constexpr std::uint8_t kClassSpecificInterface = 0x24;
constexpr std::uint8_t kExtensionUnit = 0x06;
// bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guidExtensionCode.
constexpr std::size_t kUnitIdOffset = 3;
constexpr std::size_t kGuidOffset = 4;
constexpr std::size_t kHeaderLength = kGuidOffset + 16;

} // namespace

int findExtensionUnit(const std::uint8_t* descriptors, std::size_t size, const Guid& code)
{
  if (!descriptors)
    return -1;
  std::size_t at = 0;
  // The length check below keeps `at` within `size`, so this unsigned subtraction cannot wrap.
  while (size - at >= 2) {
    const std::size_t length = descriptors[at];
    if (length < 2 || length > size - at)
      break;
    const std::uint8_t* d = descriptors + at;
    // The length comes first: only a descriptor of 4 + 16 = 20 bytes or more holds a whole GUID.
    if (length >= kHeaderLength && d[1] == kClassSpecificInterface && d[2] == kExtensionUnit &&
        std::equal(code.begin(), code.end(), d + kGuidOffset))
      return d[kUnitIdOffset];
    at += length;
  }
  return -1;
}

} // namespace platform::extensionunit
