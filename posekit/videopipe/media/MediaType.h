#pragma once
// A media type as the stages negotiate it: major type, subtype, format type,
// sample facts and the format block as bytes, and the Windows layouts of the
// video format blocks (bitmap header 40 bytes, VIDEOINFOHEADER 88,
// VIDEOINFOHEADER2 112), read and written in place through packed structs.
// A plain value; copies duplicate the format block.

#include "posekit/videopipe/media/Guid.h"

#include <cstdint>
#include <vector>

namespace DirectShow {

using REFERENCE_TIME = std::int64_t;

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_BITFIELDS = 3;

#pragma pack(push, 1)
struct RECT
{
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct BITMAPINFOHEADER
{
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};

/// One palette entry, as it follows a bitmap header.
struct RGBQUAD
{
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};

struct VIDEOINFOHEADER
{
  RECT rcSource;
  RECT rcTarget;
  std::uint32_t dwBitRate;
  std::uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2
{
  RECT rcSource;
  RECT rcTarget;
  std::uint32_t dwBitRate;
  std::uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  std::uint32_t dwInterlaceFlags;
  std::uint32_t dwCopyProtectFlags;
  std::uint32_t dwPictAspectRatioX;
  std::uint32_t dwPictAspectRatioY;
  std::uint32_t dwControlFlags;
  std::uint32_t dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
#pragma pack(pop)

static_assert(sizeof(RECT) == 16);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

struct MediaType
{
  GUID majortype;
  GUID subtype;
  GUID formattype;
  bool bFixedSizeSamples = false;
  bool bTemporalCompression = false;
  std::uint32_t lSampleSize = 0;
  /// The format block: a VIDEOINFOHEADER (formattype FORMAT_VideoInfo) or VIDEOINFOHEADER2
  /// (FORMAT_VideoInfo2), palette behind it; shorter than its layout counts as absent.
  std::vector<std::uint8_t> format;

  /// The block's bytes as T; the caller has checked its length.
  template <class T>
  T* formatAs() noexcept
  {
    return reinterpret_cast<T*>(format.data());
  }
  template <class T>
  const T* formatAs() const noexcept
  {
    return reinterpret_cast<const T*>(format.data());
  }

  friend bool operator==(const MediaType&, const MediaType&) = default;
};

} // namespace DirectShow
