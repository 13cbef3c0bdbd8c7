/*
 * Converts between dotted IPv4 text and a 32-bit number whose top byte is the first part.
 */
#include "posekit/outputdata/detail/Ipv4Text.h"

#include <charconv>

namespace ov::eod::io::detail {

namespace {

bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

} // namespace

std::optional<std::uint32_t> parseDottedAddress(const std::string& text)
{
  std::uint32_t address = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p == end || *p != '.')
        return std::nullopt;
      ++p;
    }
    // A 0 counts only when no digit follows it: "0" passes, "01" does not.
    if (p == end || !isDigit(*p) || (*p == '0' && p + 1 != end && isDigit(p[1])))
      return std::nullopt;
    unsigned value = 0;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc() || value > 255)
      return std::nullopt;
    address = (address << 8) | value;
    p = next;
  }
  // Rejects anything after the fourth number, such as a fifth part.
  if (p != end)
    return std::nullopt;
  return address;
}

std::string dottedText(std::uint32_t address)
{
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

} // namespace ov::eod::io::detail
