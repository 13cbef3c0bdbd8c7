#pragma once
// The shader programs the library carries inside itself: each a resource of
// type "FILE", a ZIP archive of one deflated entry. The entry's name gives the
// text's encoding: "Unicode" for UTF-16 little-endian, any other name (the
// packed ones are "MultiByte") for 8-bit text, taken as Latin-1.
//
// Resources: 103, 105, 107 the programs for depth-buffer depth (side by side,
// separate, stacked); 114, 125, 126 those for depth maps (side by side,
// separate, stacked); 116, 117, 118 the stereo pairs (side by side, separate,
// stacked); 119 the effect with every Direct3D technique.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parallaxa {

/// A loaded program text: the entry's bytes with a terminating zero (two for
/// UTF-16), and copies in the other encoding made on request. Empty when the
/// resource is missing or its archive cannot be read. Not thread-safe.
class ShaderText
{
public:
  bool empty() const { return stored_.empty(); }
  /// Whether the entry is named "Unicode" (exactly, case-sensitive).
  bool isUnicode() const { return unicode_; }
  /// The entry's bytes, without the terminating zeros.
  std::vector<std::uint8_t> storedBytes() const;

  /// The text as 8-bit Latin-1, terminated; null when empty. A UTF-16 entry is
  /// converted (characters above U+00FF become '?').
  const char* ansi();
  /// The length of ansi() in bytes.
  std::size_t ansiLength();
  /// The text as UTF-16, terminated; null when empty.
  const char16_t* utf16();

private:
  friend ShaderText readShaderArchive(const std::uint8_t* data, std::size_t size);

  std::vector<std::uint8_t> stored_; // with the terminating zeros
  bool unicode_ = false;
  std::string ansi_;
  std::u16string utf16_;
  bool converted_ = false;
};

/// The largest entry an archive may unpack to.
constexpr std::size_t kMaxShaderTextSize = 1u << 20;

/// Reads the archive's first local header and inflates its entry, checking
/// the CRC-32. Empty when a length leaves the archive, the method is not
/// deflate (8), the entry is encrypted or carries its sizes behind the data,
/// the entry unpacks to more than kMaxShaderTextSize or to another size than
/// its header says, or the CRC differs.
ShaderText readShaderArchive(const std::uint8_t* data, std::size_t size);

/// The resource of the id and type ("FILE"); empty for another type or an id
/// without a resource.
ShaderText loadShaderResource(int id, const char* type);

namespace detail {
/// Test seam: the resource of the id becomes the archive (an empty one makes
/// it missing) until restoreShaderResources.
void replaceShaderResource(int id, std::vector<std::uint8_t> archive);
void restoreShaderResources();
} // namespace detail

} // namespace parallaxa
