#pragma once
// The vocabulary between the library's images and media types: image codes to
// video subtypes and back, building and resizing video media types, frame-rate,
// frame-time and bit-rate arithmetic, where each image plane lies in a sample's
// buffer, copying images into samples, and names for log texts.
//
// No state; every function is reentrant. Unsupported subtypes and codes are
// results (false, -1, null), never exceptions.

#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/media/MediaType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ov::image {
class ImageBase;
}

namespace DirectShow {
class MediaSampleBuffer;
}

namespace DirectShow::Private {

// Format blocks: null unless the major type is video and the block of the format type is
// at least as long as its layout.
BITMAPINFOHEADER* bitmapInfoHeader(MediaType& media_type) noexcept;
const BITMAPINFOHEADER* bitmapInfoHeader(const MediaType& media_type) noexcept;
VIDEOINFOHEADER* videoInfoHeader(MediaType& media_type) noexcept;
const VIDEOINFOHEADER* videoInfoHeader(const MediaType& media_type) noexcept;
VIDEOINFOHEADER2* videoInfoHeader2(MediaType& media_type) noexcept;
const VIDEOINFOHEADER2* videoInfoHeader2(const MediaType& media_type) noexcept;
const RECT* targetRect(const MediaType& media_type) noexcept;

/// BI_RGB or BI_BITFIELDS.
bool isRgbBitmap(const BITMAPINFOHEADER& header) noexcept;
/// RGB with a positive height, and always the compressions "V422" and "cyuv".
bool isBottomUp(const BITMAPINFOHEADER& header) noexcept;
/// RGB bitmaps only: biHeight positive when bottomUp, else negative.
void setBottomUp(BITMAPINFOHEADER& header, bool bottomUp) noexcept;

/// 1 / (time x 1e-7); 0 for a time that is not positive.
double frameRateFromAvgTime(REFERENCE_TIME frame_time) noexcept;
/// 1e7 / rate truncated; 0 for a rate that is not positive (or not a number).
REFERENCE_TIME avgTimeFromFrameRate(double frame_rate) noexcept;
/// width x height x bits x rate, truncated.
std::int64_t uncompressedBitRate(int width, int height, int bits_per_pixel, double frame_rate) noexcept;
/// The DIB image size in bytes: ((bits x width + 31) / 32) x 4 x |height|.
std::uint32_t bitmapSize(const BITMAPINFOHEADER& header) noexcept;
/// bitmapSize x 8 x rate truncated for a positive rate, else bitmapSize x 240.
std::uint64_t bitRate(const BITMAPINFOHEADER& header, double frame_rate) noexcept;

/// The subtype of an image code; false for a code without one.
bool imageCodeToMediaSubtype(int image_code, GUID& subtype, bool preferEightBit) noexcept;
/// The image code of a subtype, -1 when it has none.
int mediaSubtypeToImageCode(const GUID& subtype) noexcept;
/// Palette bytes behind the header: 8 for RGB1, 64 for RGB4, 1024 for RGB8, else 0.
int paletteSize(const GUID& subtype) noexcept;

/// A zeroed VIDEOINFOHEADER block (88 bytes + the subtype's palette), reusing the block when
/// its length is right; null when allocation fails.
/// - requires: "IsEqualGUID(media_type.majortype,MEDIATYPE_Video)",
///   "IsEqualGUID(media_type.formattype,FORMAT_VideoInfo)".
VIDEOINFOHEADER* allocVideoInfoHeader(MediaType& media_type);
/// The same for VIDEOINFOHEADER2 (112 bytes + palette) and FORMAT_VideoInfo2.
VIDEOINFOHEADER2* allocVideoInfoHeader2(MediaType& media_type);
/// Fills a header and its palette for the subtype (the palette goes right behind the
/// header, which must sit in a block with room for it); false for an unsupported subtype.
bool initBitmapInfoHeader(BITMAPINFOHEADER& header, const GUID& subtype,
                          const ov::vector::iVector2& size) noexcept;
/// The complete video media type; false unless the subtype has an image code, the major type
/// is video and the format type is one of the two video formats.
bool initVideoMediaType(MediaType& media_type, const GUID& format_type, const GUID& subtype,
                        const ov::vector::iVector2& size, REFERENCE_TIME frame_time);
/// New size and frame time; the bit rate scales with the frame rate and the bitmap size.
/// Returns the new biSizeImage.
std::uint32_t resizeVideoInfoHeader(VIDEOINFOHEADER& header, int width, int height,
                                    REFERENCE_TIME frame_time) noexcept;
std::uint32_t resizeVideoInfoHeader2(VIDEOINFOHEADER2& header, int width, int height,
                                     REFERENCE_TIME frame_time) noexcept;
/// Resizes whichever block the media type has and, when both are non-zero, sets the sample
/// size to the new image size.
void setVideoSize(MediaType& media_type, int width, int height, REFERENCE_TIME frame_time) noexcept;

/// Where each plane's top row starts in a sample's buffer and the step from row to row
/// (negative: rows stored bottom-up), for the whole bitmap or the rectangle. RGB rows take
/// the DIB row size; YUV layouts of fewer than 8 bits a pixel take one byte a pixel on
/// their first plane.
void planeLayout(const BITMAPINFOHEADER& header, const RECT* rect,
                 std::vector<std::int32_t>& offsets, std::vector<std::int32_t>& strides);

/// Whether every row of the planes lies inside a buffer of size bytes: each plane's rows
/// rows (the first plane's, halved or quartered as the image's planes are) at its offset
/// and stride, rowBytes[i] bytes each. neededBytes receives the end of the furthest row.
bool layoutFitsBuffer(const std::vector<std::int32_t>& offsets,
                      const std::vector<std::int32_t>& strides,
                      const std::vector<std::int32_t>& rows,
                      const std::vector<std::int64_t>& rowBytes, std::int64_t bufferSize,
                      std::int64_t& neededBytes) noexcept;

/// Copies every plane of the image into the sample at the layout's offsets and strides.
/// - requires: "offsets.size() >= image.numPlanes() && strides.size() >= image.numPlanes()";
/// - throws DirectShowException "Failed to get data for media sample: " when the buffer
///   cannot be reached, "Media sample too small for its format: " (the sizes as details)
///   when a row would fall outside it; the sample is then unchanged.
void copyImageToMediaSample(const ov::image::ImageBase& image, MediaSampleBuffer& sample,
                            const std::vector<std::int32_t>& offsets,
                            const std::vector<std::int32_t>& strides);
/// Sets every byte of the sample's buffer (its whole size).
/// - throws DirectShowException "Failed to get data for media sample: ".
void fillMediaSample(MediaSampleBuffer& sample, std::uint8_t value);

/// The FOURCC text, the constant's name without "MEDIASUBTYPE_", or guidToString.
std::string mediaSubtypeName(const GUID& subtype);
/// "TIME_FORMAT_FRAME" and its five siblings, or guidToString.
std::string timeFormatName(const GUID& time_format);

} // namespace DirectShow::Private
