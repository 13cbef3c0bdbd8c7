#pragma once
// The 128-bit identifiers of media types, formats, subtypes, stage classes and
// pin categories, with the values Windows publishes for them, and the
// four-character-code (FOURCC) subtypes {xxxxxxxx-0000-0010-8000-00AA00389B71}.
// Plain constexpr values; every function is pure.

#include <array>
#include <cstdint>
#include <string>

namespace DirectShow {

struct GUID
{
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  constexpr bool operator==(const GUID&) const noexcept = default;
  /// Field by field, each unsigned.
  constexpr auto operator<=>(const GUID&) const noexcept = default;
};

constexpr bool IsEqualGUID(const GUID& a, const GUID& b) noexcept { return a == b; }

/// The four characters, first in the lowest byte.
constexpr std::uint32_t makeFourcc(const char (&text)[5]) noexcept
{
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

/// The FOURCC subtype of a code.
constexpr GUID fourccGuid(std::uint32_t fourcc) noexcept
{
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr GUID fourccGuid(const char (&text)[5]) noexcept { return fourccGuid(makeFourcc(text)); }

/// Whether the identifier has the FOURCC form (second and third fields 0 and 0x0010, the
/// last eight bytes 80 00 00 AA 00 38 9B 71).
constexpr bool isFourccGuid(const GUID& guid) noexcept
{
  return guid.Data2 == 0 && guid.Data3 == 0x0010 &&
         guid.Data4 == std::array<std::uint8_t, 8>{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}
/// The first field of a FOURCC-form identifier, else 0.
constexpr std::uint32_t fourccCode(const GUID& guid) noexcept
{
  return isFourccGuid(guid) ? guid.Data1 : 0;
}
/// The four characters of a FOURCC-form identifier, else "None".
std::string fourccText(const GUID& guid);

/// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
std::string guidToString(const GUID& guid);

inline constexpr GUID GUID_NULL{};

// Major types and format types.
inline constexpr GUID MEDIATYPE_Video = fourccGuid("vids");
inline constexpr GUID MEDIATYPE_Audio = fourccGuid("auds");
inline constexpr GUID FORMAT_VideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_VideoInfo2{0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

// Video subtypes that are not FOURCC codes.
inline constexpr GUID MEDIASUBTYPE_None{0xE436EB8E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB1{0xE436EB78, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB4{0xE436EB79, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB8{0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB565{0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB555{0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB32{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_ARGB1555{0x297C55AF, 0xE209, 0x4CB3, {0xB7, 0x57, 0xC7, 0x6D, 0x6B, 0x9C, 0x88, 0xA8}};
inline constexpr GUID MEDIASUBTYPE_ARGB4444{0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}};
inline constexpr GUID MEDIASUBTYPE_ARGB32{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
inline constexpr GUID MEDIASUBTYPE_A2R10G10B10{0x2F8BB76D, 0xB644, 0x4550, {0xAC, 0xF3, 0xD3, 0x0C, 0xAA, 0x65, 0xD5, 0xC5}};
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO{0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// FOURCC subtypes the library names.
inline constexpr GUID MEDIASUBTYPE_YUY2 = fourccGuid("YUY2");
inline constexpr GUID MEDIASUBTYPE_I420 = fourccGuid("I420");
inline constexpr GUID MEDIASUBTYPE_Y800 = fourccGuid("Y800");
inline constexpr GUID MEDIASUBTYPE_Y160 = fourccGuid("Y160");
inline constexpr GUID MEDIASUBTYPE_Y16 = fourccGuid("Y16 ");
inline constexpr GUID MEDIASUBTYPE_PY16 = fourccGuid("PY16");
inline constexpr GUID MEDIASUBTYPE_WMV1 = fourccGuid("WMV1");
inline constexpr GUID MEDIASUBTYPE_WMV2 = fourccGuid("WMV2");
inline constexpr GUID MEDIASUBTYPE_WMV3 = fourccGuid("WMV3");
inline constexpr GUID MEDIASUBTYPE_WVC1 = fourccGuid("WVC1");

// Time formats.
inline constexpr GUID TIME_FORMAT_NONE{};
inline constexpr GUID TIME_FORMAT_FRAME{0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_BYTE{0x7B785571, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_SAMPLE{0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_FIELD{0x7B785573, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME{0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// Pin categories.
inline constexpr GUID PIN_CATEGORY_CAPTURE{0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_PREVIEW{0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

// The stock stages.
inline constexpr GUID CLSID_SampleGrabber{0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr GUID CLSID_NullRenderer{0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

} // namespace DirectShow
