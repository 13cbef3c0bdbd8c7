#pragma once
// The shader packer: ZIP archives of one deflated entry, and the C++ source
// that embeds them in the stereo display library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shaderpack {

/// A ZIP archive of one entry: the local header (version 20, flag 0x0002,
/// method 8, time and date of 1980-01-01), the content deflated at level 9,
/// the central directory and its end record. Throws std::runtime_error when
/// deflate fails.
std::vector<std::uint8_t> zipOneEntry(std::string_view name,
                                      const std::vector<std::uint8_t>& content);

/// Latin-1 text as UTF-16 little-endian bytes.
std::vector<std::uint8_t> utf16le(std::string_view latin1);

struct Archive
{
  int id = 0;
  std::vector<std::uint8_t> bytes;
};

/// A C++ source that defines parallaxa::detail::kShaderArchives and
/// kShaderArchiveCount (detail/ShaderArchives.h) over the archives.
std::string embeddingSource(const std::vector<Archive>& archives);

} // namespace shaderpack
