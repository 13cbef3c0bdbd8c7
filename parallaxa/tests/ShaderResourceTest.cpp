// The shader resources: the embedded archives, the reader's refusals, and the
// encodings asked for.

#include "parallaxa/ShaderResource.h"

#include "ShaderPack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace shader_resource_test {

using parallaxa::loadShaderResource;
using parallaxa::readShaderArchive;
using parallaxa::ShaderText;

// Goes through char to an unsigned byte, so "\xe9" ends up as 0xE9 even where char is signed.
std::vector<std::uint8_t> bytesOf(const std::string& text)
{
  return {text.begin(), text.end()};
}

ShaderText read(const std::vector<std::uint8_t>& archive)
{
  return readShaderArchive(archive.data(), archive.size());
}

TEST(ShaderResources, AllTenLoadWithTheEncodingOfTheirEntry)
{
  struct Case
  {
    int id;
    bool unicode;
    // A fragment of the text that must be in it. For 103 and 105 the upper clamp limit tells the
    // two apart, 0.499 against 0.999.
    const char* holds;
  };
  const Case cases[] = {
      {103, false, "clamp(i.x + offset, 0.01, 0.499)"},
      {105, true, "texture2D(texIndex, vec2(clamp(i.x + offset, 0.01, 0.999)"},
      {107, false, "vec2(tc.x, tc.y / 2.0)"},
      {114, false, "uniform float viewScale;"},
      {116, false, "tc.x * 0.5 + 0.5"},
      {117, false, "texture2D(texIndex, tc)"},
      {118, false, "tc.y * 0.5 + 0.5"},
      {119, true, "technique TechZBTran2FlatTB"},
      {125, false, "texture2D(texIndex, vec2(tc.x + offset, i.y))"},
      {126, false, "vec2(tc.x, tc.y / 2.0)"},
  };
  for (const Case& c : cases) {
    ShaderText text = loadShaderResource(c.id, "FILE");
    ASSERT_FALSE(text.empty()) << c.id;
    EXPECT_EQ(text.isUnicode(), c.unicode) << c.id;
    const std::string ansi(text.ansi(), text.ansiLength());
    // The length leaves out the terminator, and equality with strlen shows that the text has no
    // zero inside.
    EXPECT_EQ(std::strlen(text.ansi()), text.ansiLength()) << c.id;
    EXPECT_NE(ansi.find(c.holds), std::string::npos) << c.id;
    // 119 is an effect file with techniques and not GLSL, so it has no version line. rfind with
    // position 0 matches at the very start only.
    if (c.id != 119) {
      EXPECT_EQ(ansi.rfind("#version 110\n", 0), 0u) << c.id;
    }
    // A "Unicode" entry is stored as UTF-16LE, the others as they are.
    const std::vector<std::uint8_t> stored = text.storedBytes();
    // Encoding the converted text again must give the stored bytes back, which shows that the
    // conversion lost no character.
    EXPECT_EQ(stored, c.unicode ? shaderpack::utf16le(ansi) : bytesOf(ansi)) << c.id;
  }
}

TEST(ShaderResources, AnIdWithoutResourceOrAnotherTypeGivesNoText)
{
  EXPECT_TRUE(loadShaderResource(104, "FILE").empty());
  EXPECT_TRUE(loadShaderResource(0, "FILE").empty());
  // The id exists but under another type. Both have to match, and a null type matches nothing
  // here.
  EXPECT_TRUE(loadShaderResource(103, "RCDATA").empty());
  EXPECT_TRUE(loadShaderResource(103, nullptr).empty());
  ShaderText none = loadShaderResource(104, "FILE");
  // An absent text is told by nullptr and not by an empty string, so callers must check before
  // they use the pointer.
  EXPECT_EQ(none.ansi(), nullptr);
  EXPECT_EQ(none.utf16(), nullptr);
}

TEST(ShaderResources, EncodingsAskedForAreConverted)
{
  // U+00E9 fits Latin-1, U+20AC does not.
  const std::u16string wide = u"a\u00e9\u20ac";
  std::vector<std::uint8_t> utf16;
  for (const char16_t c : wide) {
    // UTF-16LE puts the low byte first: U+20AC is stored as AC 20.
    utf16.push_back(static_cast<std::uint8_t>(c & 0xFF));
    utf16.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  ShaderText unicode = read(shaderpack::zipOneEntry("Unicode", utf16));
  ASSERT_TRUE(unicode.isUnicode());
  // U+00E9 becomes the single byte 0xE9, and U+20AC, which has no Latin-1 byte, becomes a question
  // mark. One character out for each one in keeps the length at 3.
  EXPECT_STREQ(unicode.ansi(), "a\xe9?");
  EXPECT_EQ(unicode.ansiLength(), 3u);
  EXPECT_EQ(std::u16string(unicode.utf16()), wide);

  ShaderText multiByte = read(shaderpack::zipOneEntry("MultiByte", bytesOf("a\xe9z")));
  ASSERT_FALSE(multiByte.isUnicode());
  EXPECT_STREQ(multiByte.ansi(), "a\xe9z") << "as stored";
  // Each stored byte is widened to the code unit of the same number, as Latin-1 would have it.
  EXPECT_EQ(std::u16string(multiByte.utf16()), u"a\u00e9z");

  // Only the exact name says UTF-16: a lower-case one is 8-bit text.
  ShaderText lower = read(shaderpack::zipOneEntry("unicode", utf16));
  ASSERT_FALSE(lower.empty());
  EXPECT_FALSE(lower.isUnicode());
  EXPECT_EQ(lower.storedBytes(), utf16);
  // The stored bytes start 61 00, so a C string ends after the first letter, though storedBytes()
  // still returns all six.
  EXPECT_STREQ(lower.ansi(), "a") << "the UTF-16 bytes as they are, up to the first zero";
}

// The fields of the local header.
constexpr std::size_t kFlags = 6;
constexpr std::size_t kMethod = 8;
constexpr std::size_t kCrc = 14;
// The CRC and the two sizes are four-byte little-endian fields, the name and extra lengths
// two-byte ones.
constexpr std::size_t kPackedSize = 18;
constexpr std::size_t kSize = 22;
constexpr std::size_t kNameLength = 26;
constexpr std::size_t kExtraLength = 28;

// Overwrites four bytes in place, lowest first, so the archive must reach at least to at + 4.
void put32(std::vector<std::uint8_t>& archive, std::size_t at, std::uint32_t value)
{
  for (int i = 0; i < 4; ++i)
    archive[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const std::vector<std::uint8_t>& archive, std::size_t at)
{
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | archive[at + static_cast<std::size_t>(i)];
  return value;
}

TEST(ShaderResources, ArchivesThatCannotBeReadGiveNoText)
{
  const std::vector<std::uint8_t> good =
      shaderpack::zipOneEntry("MultiByte", bytesOf("void main() { gl_FragColor = vec4(1.0); }"));
  // The unchanged archive has to load, otherwise the refusals below would prove nothing about the
  // single change each case makes.
  ASSERT_FALSE(read(good).empty());
  // The first byte behind the packed data: 30 bytes of fixed header, 9 for the name "MultiByte",
  // then the packed size read from the header. Cutting to one less loses exactly the last packed
  // byte.
  const std::size_t dataEnd = 30 + 9 + get32(good, kPackedSize);

  using Change = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case
  {
    const char* what;
    // A std::function, because the lambdas have different types and one of them captures dataEnd.
    Change change;
  };
  // Resizing to 29 leaves the fixed header one byte short, and 33 leaves three of the nine name
  // bytes. Setting the high byte of a length field to 0xFF makes it at least 65280, far past the
  // end of this small archive.
  const Case cases[] = {
      {"empty", [](auto& a) { a.clear(); }},
      {"cut inside the header", [](auto& a) { a.resize(29); }},
      {"cut inside the name", [](auto& a) { a.resize(33); }},
      {"cut inside the data", [&](auto& a) { a.resize(dataEnd - 1); }},
      {"no local header", [](auto& a) { a[0] = 'Q'; }},
      {"stored, not deflated", [](auto& a) { a[kMethod] = 0; }},
      {"another method", [](auto& a) { a[kMethod] = 12; }},
      {"encrypted", [](auto& a) { a[kFlags] |= 0x01; }},
      {"strongly encrypted", [](auto& a) { a[kFlags] |= 0x40; }},
      {"sizes behind the data", [](auto& a) { a[kFlags] |= 0x08; }},
      {"bad CRC", [](auto& a) { a[kCrc] ^= 0x5A; }},
      {"longer than it unpacks", [](auto& a) { put32(a, kSize, get32(a, kSize) + 1); }},
      {"shorter than it unpacks", [](auto& a) { put32(a, kSize, get32(a, kSize) - 1); }},
      {"packed size past the end", [](auto& a) { put32(a, kPackedSize, 0x7FFFFFF0u); }},
      {"name past the end", [](auto& a) { a[kNameLength + 1] = 0xFF; }},
      {"extra field past the end", [](auto& a) { a[kExtraLength + 1] = 0xFF; }},
      {"above 1 MiB", [](auto& a) { put32(a, kSize, (1u << 20) + 1); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the changes do not add up.
    std::vector<std::uint8_t> archive = good;
    c.change(archive);
    EXPECT_TRUE(read(archive).empty()) << c.what;
  }
  // A null pointer is refused even when the size claims there are bytes.
  EXPECT_TRUE(readShaderArchive(nullptr, 100).empty());
}

TEST(ShaderResources, TextsUpTo1MiBLoad)
{
  const std::vector<std::uint8_t> largest(parallaxa::kMaxShaderTextSize, 'x');
  // The limit is inclusive: exactly kMaxShaderTextSize bytes load, and one more is refused. It
  // applies to the unpacked text, since a run of one letter packs to far less.
  ShaderText text = read(shaderpack::zipOneEntry("MultiByte", largest));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.ansiLength(), largest.size());
  std::vector<std::uint8_t> larger = largest;
  larger.push_back('x');
  EXPECT_TRUE(read(shaderpack::zipOneEntry("MultiByte", larger)).empty());
}

TEST(ShaderResources, AReplacedResourceIsReadUntilRestored)
{
  // The replacement is state of the whole process and is seen by later loadShaderResource calls,
  // so it must be restored before the test ends or other tests would read "x".
  parallaxa::detail::replaceShaderResource(116, shaderpack::zipOneEntry("MultiByte", bytesOf("x")));
  parallaxa::detail::replaceShaderResource(117, {});
  EXPECT_STREQ(loadShaderResource(116, "FILE").ansi(), "x");
  EXPECT_TRUE(loadShaderResource(117, "FILE").empty()) << "an empty archive is no resource";
  parallaxa::detail::restoreShaderResources();
  EXPECT_NE(std::string(loadShaderResource(116, "FILE").ansi()).find("gl_FragColor"),
            std::string::npos);
  EXPECT_FALSE(loadShaderResource(117, "FILE").empty());
}

} // namespace shader_resource_test
