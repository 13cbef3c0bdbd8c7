#pragma once
// Numbers of the movie file's byte forms, most significant byte first.

#include <cstdint>
#include <vector>

namespace platform::movie {

inline std::uint32_t readU32(const std::uint8_t* p) noexcept
{
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
  const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                             std::uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

} // namespace platform::movie
