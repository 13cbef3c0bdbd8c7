#pragma once
// Private to posekit/outputdata: IPv4 addresses (host byte order) in dotted
// text.

#include <cstdint>
#include <optional>
#include <string>

namespace ov::eod::io::detail {

/// Four decimal numbers of 0 to 255 without leading zeros, separated by dots;
/// nothing for any other text. (The octal and shortened forms that the C
/// library's inet_addr also reads are not addresses that anyone configures.)
std::optional<std::uint32_t> parseDottedAddress(const std::string& text);

std::string dottedText(std::uint32_t address);

} // namespace ov::eod::io::detail
