// Feeds arbitrary text to the reader of dotted IPv4 addresses of the UDP
// output's settings (host, multicast group). A text is an address exactly when
// it is the address's own dotted form, and every address reads back from its
// text; never a crash or a read outside the text.
//
// Seeds: DottedAddressSeeds/.

#include "posekit/outputdata/detail/Ipv4Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using ov::eod::io::detail::dottedText;
using ov::eod::io::detail::parseDottedAddress;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<std::uint32_t> address = parseDottedAddress(text)) {
    if (dottedText(*address) != text)
      std::abort();
  }
  if (size >= 4) {
    std::uint32_t address = 0;
    std::memcpy(&address, data, 4);
    if (parseDottedAddress(dottedText(address)) != address)
      std::abort();
  }
  return 0;
}
