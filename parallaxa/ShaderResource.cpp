/*
 * Finds a shader text by resource id, unpacks it from a small ZIP archive and serves it in 8-bit
 * or UTF-16 form. A lookup tries the replacement map first and then the built-in table, and hands
 * the archive to the reader. The reader fills the text object only after every check has passed,
 * so any failure yields an empty text. Conversions to the other encoding are made on first request
 * and kept in the object, which owns the memory behind the returned pointers.
 */
#include "parallaxa/ShaderResource.h"

#include "parallaxa/detail/ShaderArchives.h"

#include <QString>
#include <zlib.h>

#include <cstring>
#include <map>

namespace parallaxa {

namespace {

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr unsigned kMethodDeflate = 8;
constexpr unsigned kFlagEncrypted = 0x0001;
constexpr unsigned kFlagDataDescriptor = 0x0008;
constexpr unsigned kFlagStrongEncryption = 0x0040;

unsigned read16(const std::uint8_t* p)
{
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

std::uint32_t read32(const std::uint8_t* p)
{
  return static_cast<std::uint32_t>(read16(p)) | static_cast<std::uint32_t>(read16(p + 2)) << 16;
}

// The negative window size selects raw deflate data, as ZIP stores it, without a zlib header or
// checksum.
bool inflateExactly(const std::uint8_t* packed, std::size_t packedSize, std::uint8_t* out,
                    std::size_t outSize)
{
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK)
    return false;
  stream.next_in = const_cast<Bytef*>(packed);
  stream.avail_in = static_cast<uInt>(packedSize);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(outSize);
  const int result = inflate(&stream, Z_FINISH);
  // Both tests are needed: a stream that is too long never reaches its end in the given space, and
  // one that is too short ends with fewer bytes than outSize.
  const bool whole = result == Z_STREAM_END && stream.total_out == outSize;
  inflateEnd(&stream);
  return whole;
}

std::map<int, std::vector<std::uint8_t>>& replacements()
{
  static std::map<int, std::vector<std::uint8_t>> replaced;
  return replaced;
}

} // namespace

std::vector<std::uint8_t> ShaderText::storedBytes() const
{
  // Stored bytes include the terminator, so a text without characters still has size 1 or 2 and
  // does not count as empty.
  const std::size_t terminator = unicode_ ? 2 : 1;
  if (stored_.size() < terminator)
    return {};
  return {stored_.begin(), stored_.end() - static_cast<std::ptrdiff_t>(terminator)};
}

const char* ShaderText::ansi()
{
  if (empty())
    return nullptr;
  if (!unicode_)
    return reinterpret_cast<const char*>(stored_.data());
  // A flag marks the conversion as done, because an empty result would look the same as one not
  // yet made.
  if (!converted_) {
    const char16_t* wide = utf16();
    const QString text = QString::fromUtf16(wide, static_cast<int>(utf16_.size()));
    const QByteArray latin1 = text.toLatin1();
    ansi_.assign(latin1.constData(), static_cast<std::size_t>(latin1.size()));
    converted_ = true;
  }
  return ansi_.c_str();
}

std::size_t ShaderText::ansiLength()
{
  // Called first for its side effect: for a UTF-16 entry it fills ansi_, whose size is read below.
  const char* text = ansi();
  if (!text)
    return 0;
  return unicode_ ? ansi_.size() : stored_.size() - 1;
}

const char16_t* ShaderText::utf16()
{
  if (empty())
    return nullptr;
  if (unicode_) {
    if (utf16_.empty())
      for (std::size_t i = 0; i + 1 < stored_.size() - 2; i += 2)
        utf16_.push_back(static_cast<char16_t>(read16(&stored_[i])));
    return utf16_.c_str();
  }
  if (utf16_.empty()) {
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(stored_.data()),
                                             static_cast<int>(stored_.size() - 1));
    utf16_.assign(reinterpret_cast<const char16_t*>(text.utf16()),
                  static_cast<std::size_t>(text.size()));
  }
  return utf16_.c_str();
}

ShaderText readShaderArchive(const std::uint8_t* data, std::size_t size)
{
  ShaderText text;
  if (data == nullptr || size < kLocalHeaderSize || read32(data) != kLocalHeaderSignature)
    return text;
  const unsigned flags = read16(data + 6);
  const unsigned method = read16(data + 8);
  const std::uint32_t crc = read32(data + 14);
  const std::size_t packedSize = read32(data + 18);
  const std::size_t unpackedSize = read32(data + 22);
  const std::size_t nameLength = read16(data + 26);
  const std::size_t extraLength = read16(data + 28);
  // With a data descriptor the sizes and CRC follow the data, so the header fields read above
  // could not be used. The size limit is tested before the buffer is allocated.
  if ((flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagDataDescriptor)) != 0 ||
      method != kMethodDeflate || unpackedSize > kMaxShaderTextSize)
    return text;
  // Every length within the archive; each term is below 2^32, so the sum
  // cannot overflow.
  const std::size_t dataStart = kLocalHeaderSize + nameLength + extraLength;
  // The start is compared first, so that the subtraction cannot wrap. With the name "MultiByte"
  // and no extra field the data starts at 30 + 9 = 39.
  if (dataStart > size || packedSize > size - dataStart)
    return text;

  const char* name = reinterpret_cast<const char*>(data + kLocalHeaderSize);
  const bool unicode = nameLength == 7 && std::memcmp(name, "Unicode", 7) == 0;
  // Filled with zeros and longer than the entry by the terminator, which inflating leaves
  // untouched.
  std::vector<std::uint8_t> stored(unpackedSize + (unicode ? 2 : 1), 0);
  if (!inflateExactly(data + dataStart, packedSize, stored.data(), unpackedSize))
    return text;
  if (crc32(0L, stored.data(), static_cast<uInt>(unpackedSize)) != crc)
    return text;
  text.stored_ = std::move(stored);
  text.unicode_ = unicode;
  return text;
}

ShaderText loadShaderResource(int id, const char* type)
{
  if (type == nullptr || std::strcmp(type, "FILE") != 0)
    return {};
  const auto& replaced = replacements();
  // A replacement wins even when it is empty: the reader rejects it as too short, and the built-in
  // archive is not tried.
  if (const auto found = replaced.find(id); found != replaced.end())
    return readShaderArchive(found->second.data(), found->second.size());
  for (std::size_t i = 0; i < detail::kShaderArchiveCount; ++i)
    if (detail::kShaderArchives[i].id == id)
      return readShaderArchive(detail::kShaderArchives[i].data, detail::kShaderArchives[i].size);
  return {};
}

namespace detail {

void replaceShaderResource(int id, std::vector<std::uint8_t> archive)
{
  replacements()[id] = std::move(archive);
}

void restoreShaderResources()
{
  replacements().clear();
}

} // namespace detail

} // namespace parallaxa
