/*
 * Builds, reads and resizes video format blocks in place, and works out from their bitmap headers
 * where image rows lie in a sample's buffer. Building runs from subtype to block length, then the
 * header fields, then the sizes and bit rate derived from them, so that order matters. Copying
 * goes the other way: planeLayout turns a bitmap header into offsets and strides, layoutFitsBuffer
 * checks them against the buffer, and copyImageToMediaSample moves the rows. The header pointers
 * handed out point into the media type's own format vector and dangle once that vector is resized
 * or destroyed.
 */
#include "posekit/videopipe/media/MediaTypeUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MemAllocator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace DirectShow::Private {

namespace {

// The length test comes before the cast because formatAs checks nothing: a block shorter than
// Header would be read past its end.
template <class Header>
Header* formatBlock(MediaType& media_type, const GUID& format_type) noexcept
{
  if (media_type.majortype != MEDIATYPE_Video || media_type.formattype != format_type ||
      media_type.format.size() < sizeof(Header))
    return nullptr;
  return media_type.formatAs<Header>();
}

constexpr std::uint32_t kV422 = makeFourcc("V422");
constexpr std::uint32_t kCyuv = makeFourcc("cyuv");

// Rounds a row up to whole 32-bit words. For 24 bits and width 5: 120 + 31 = 151, 151 / 32 = 4
// words, so 16 bytes for 15 bytes of pixels. The 64-bit parameters keep the product from
// overflowing.
std::uint32_t dibRowBytes(std::int64_t bits, std::int64_t width) noexcept
{
  return static_cast<std::uint32_t>((bits * width + 31) / 32 * 4);
}

std::uint32_t saturatedBitRate(double value) noexcept
{
  // Written as a negated comparison so that a NaN also ends up as 0. Converting a NaN or an
  // out-of-range double to an integer is undefined, which is why both ends are cut off before the
  // cast.
  if (!(value > 0.0))
    return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Serves both header layouts, which share the field names used here. The image size keeps its old
// bytes per pixel: an I420 block of 640x480 with 460800 bytes has 1.5, so 320x240 gets 240 * 1.5 *
// 320 = 115200. An old image size of 0 stays 0.
template <class Header>
std::uint32_t resizeHeader(Header& header, int width, int height, REFERENCE_TIME frame_time) noexcept
{
  BITMAPINFOHEADER& bmi = header.bmiHeader;
  // The old size, rates and bytes per pixel must be taken before the fields below are overwritten,
  // since the new values are scaled from them.
  const double oldSize = bitmapSize(bmi);
  const double oldRate = frameRateFromAvgTime(header.AvgTimePerFrame);
  const double newRate = frameRateFromAvgTime(frame_time);
  const double oldPixels = std::abs(static_cast<double>(bmi.biHeight)) * bmi.biWidth;
  const double bytesPerPixel = oldPixels == 0.0 ? 0.0 : bmi.biSizeImage / oldPixels;
  const bool hadTime = header.AvgTimePerFrame != 0;

  header.rcSource = RECT{0, 0, width, height};
  header.rcTarget.left = 0;
  header.rcTarget.right = width;
  header.rcTarget.bottom = height;
  header.AvgTimePerFrame = frame_time;
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biSizeImage = static_cast<std::uint32_t>(
      std::trunc(std::abs(static_cast<double>(height)) * (bytesPerPixel * width)));
  const double newSize = bitmapSize(bmi);
  // Each scale falls back to 1 when its old value is 0, which avoids a division by zero. Halving
  // the frame rate and going from 640x480 to 320x240 gives 0.5 * 0.25, an eighth of the old bit
  // rate.
  const double rateScale = hadTime && oldRate != 0.0 ? newRate / oldRate : 1.0;
  const double sizeScale = oldSize != 0.0 ? newSize / oldSize : 1.0;
  header.dwBitRate = saturatedBitRate(header.dwBitRate * rateScale * sizeScale);
  return bmi.biSizeImage;
}

// The length depends on the subtype's palette, so the subtype must be set before this runs. For
// RGB8 a VIDEOINFOHEADER block takes 88 + 1024 = 1112 bytes. Catching bad_alloc turns a failed
// allocation into null; escaping a noexcept function it would end the program.
template <class Header>
Header* allocBlock(MediaType& media_type) noexcept
{
  const std::size_t needed = sizeof(Header) + static_cast<std::size_t>(paletteSize(media_type.subtype));
  try {
    if (media_type.format.size() != needed)
      media_type.format.resize(needed);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A reused block still holds its old contents, so it is cleared whether or not it was resized.
  // Fields that the init functions do not set, such as the interlace flags, rely on this to be 0.
  std::fill(media_type.format.begin(), media_type.format.end(), std::uint8_t{0});
  return media_type.formatAs<Header>();
}

// Leaves dwBitRate alone, because that value can only be computed once the bitmap header is filled
// in.
template <class Header>
void initHeader(Header& header, const ov::vector::iVector2& size, REFERENCE_TIME frame_time) noexcept
{
  header.rcSource = RECT{0, 0, size[0], size[1]};
  header.rcTarget = RECT{0, 0, size[0], size[1]};
  header.AvgTimePerFrame = frame_time;
  header.dwBitErrorRate = 0;
}

// Takes the location from its caller, so that the error carries the place of the failed check and
// not this helper.
void rowsOutside(std::int64_t needed, std::int64_t size, const Debug::CodeLocation& location)
{
  throwDirectShowError("Media sample too small for its format: ",
                       std::to_string(needed) + " bytes needed, " + std::to_string(size) +
                           " bytes in the sample",
                       location);
}

std::uint8_t* sampleData(MediaSampleBuffer& sample)
{
  std::uint8_t* data = nullptr;
  DIRECTSHOW_CHECK(sample.getPointer(&data), "Failed to get data for media sample: ");
  return data;
}

} // namespace

BITMAPINFOHEADER* bitmapInfoHeader(MediaType& media_type) noexcept
{
  if (VIDEOINFOHEADER* v = videoInfoHeader(media_type))
    return &v->bmiHeader;
  if (VIDEOINFOHEADER2* v2 = videoInfoHeader2(media_type))
    return &v2->bmiHeader;
  return nullptr;
}

const BITMAPINFOHEADER* bitmapInfoHeader(const MediaType& media_type) noexcept
{
  // Casting const away is sound here: the non-const overload only reads, and the result becomes
  // const again on return.
  return bitmapInfoHeader(const_cast<MediaType&>(media_type));
}

VIDEOINFOHEADER* videoInfoHeader(MediaType& media_type) noexcept
{
  return formatBlock<VIDEOINFOHEADER>(media_type, FORMAT_VideoInfo);
}

const VIDEOINFOHEADER* videoInfoHeader(const MediaType& media_type) noexcept
{
  return videoInfoHeader(const_cast<MediaType&>(media_type));
}

VIDEOINFOHEADER2* videoInfoHeader2(MediaType& media_type) noexcept
{
  return formatBlock<VIDEOINFOHEADER2>(media_type, FORMAT_VideoInfo2);
}

const VIDEOINFOHEADER2* videoInfoHeader2(const MediaType& media_type) noexcept
{
  return videoInfoHeader2(const_cast<MediaType&>(media_type));
}

const RECT* targetRect(const MediaType& media_type) noexcept
{
  if (const VIDEOINFOHEADER* v = videoInfoHeader(media_type))
    return &v->rcTarget;
  if (const VIDEOINFOHEADER2* v2 = videoInfoHeader2(media_type))
    return &v2->rcTarget;
  return nullptr;
}

bool isRgbBitmap(const BITMAPINFOHEADER& header) noexcept
{
  return header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS;
}

// The sign of biHeight counts for RGB bitmaps only. A YUV header with height 480 or -480 is
// top-down alike, apart from the two compressions tested first.
bool isBottomUp(const BITMAPINFOHEADER& header) noexcept
{
  if (header.biCompression == kV422 || header.biCompression == kCyuv)
    return true;
  return isRgbBitmap(header) && header.biHeight > 0;
}

// Changes the sign in the header only, for example 480 to -480 for top-down; rows already in a
// buffer are not moved.
void setBottomUp(BITMAPINFOHEADER& header, bool bottomUp) noexcept
{
  if (!isRgbBitmap(header))
    return;
  const std::int32_t magnitude = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  header.biHeight = bottomUp ? magnitude : -magnitude;
}

double frameRateFromAvgTime(REFERENCE_TIME frame_time) noexcept
{
  // Frame times are in units of 100 nanoseconds: 333333 gives about 30.00003 frames a second.
  return frame_time > 0 ? 1.0 / (static_cast<double>(frame_time) * 1e-7) : 0.0;
}

REFERENCE_TIME avgTimeFromFrameRate(double frame_rate) noexcept
{
  if (!(frame_rate > 0.0))
    return 0;
  // Truncation makes the round trip inexact: 30 frames a second gives 333333, which converts back
  // to slightly more than 30. A tiny rate can exceed the 64-bit range, so the result is capped
  // before the cast.
  const double time = 1e7 / frame_rate;
  if (time >= static_cast<double>(std::numeric_limits<REFERENCE_TIME>::max()))
    return std::numeric_limits<REFERENCE_TIME>::max();
  return static_cast<REFERENCE_TIME>(time);
}

std::int64_t uncompressedBitRate(int width, int height, int bits_per_pixel, double frame_rate) noexcept
{
  // The first factor is made a double so that the whole product is computed in floating point.
  // 1920x1080 at 24 bits and 60 frames a second is 2985984000, beyond a 32-bit int. Row padding is
  // not counted, unlike in bitmapSize.
  return static_cast<std::int64_t>(static_cast<double>(width) * height * bits_per_pixel * frame_rate);
}

std::uint32_t bitmapSize(const BITMAPINFOHEADER& header) noexcept
{
  const std::int64_t rows = std::abs(static_cast<std::int64_t>(header.biHeight));
  return static_cast<std::uint32_t>(dibRowBytes(header.biBitCount, header.biWidth) * rows);
}

std::uint64_t bitRate(const BITMAPINFOHEADER& header, double frame_rate) noexcept
{
  const std::uint64_t size = bitmapSize(header);
  if (frame_rate > 0.0)
    return static_cast<std::uint64_t>(static_cast<double>(size * 8u) * frame_rate);
  // Equals the result for 30 frames a second, as 8 * 30 = 240.
  return size * 240u;
}

// The mapping loses detail, so converting back need not return the same code: GRAY_32F becomes
// Y160 and returns as GRAY_16U, and RGB_24U returns as BGR_24U. When the result is false, subtype
// is left as it was.
bool imageCodeToMediaSubtype(int image_code, GUID& subtype, bool preferEightBit) noexcept
{
  using namespace ov::image;
  switch (image_code) {
  case BIT: subtype = preferEightBit ? MEDIASUBTYPE_RGB8 : MEDIASUBTYPE_RGB1; return true;
  case GRAY_8S:
  case GRAY_8U: subtype = MEDIASUBTYPE_RGB8; return true;
  case BGRA_32U:
  case ARGB_32U: subtype = MEDIASUBTYPE_RGB32; return true;
  case BGR_24U:
  case RGB_24U: subtype = MEDIASUBTYPE_RGB24; return true;
  case GRAY_16U:
  case GRAY_32U:
  case GRAY_64U:
  case GRAY_32F:
  case GRAY_64F:
  case GRAY_16S:
  case GRAY_32S: subtype = preferEightBit ? MEDIASUBTYPE_RGB8 : MEDIASUBTYPE_Y160; return true;
  case I420: subtype = preferEightBit ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_I420; return true;
  case YUY2: subtype = MEDIASUBTYPE_YUY2; return true;
  default: return false;
  }
}

// Also serves as the support test of initVideoMediaType. A subtype added here needs a branch in
// initBitmapInfoHeader too, or building its media type fails halfway.
int mediaSubtypeToImageCode(const GUID& subtype) noexcept
{
  using namespace ov::image;
  if (subtype == MEDIASUBTYPE_RGB1)
    return BIT;
  if (subtype == MEDIASUBTYPE_RGB8 || subtype == MEDIASUBTYPE_Y800)
    return GRAY_8U;
  if (subtype == MEDIASUBTYPE_Y16 || subtype == MEDIASUBTYPE_Y160 || subtype == MEDIASUBTYPE_PY16)
    return GRAY_16U;
  if (subtype == MEDIASUBTYPE_YUY2)
    return YUY2;
  if (subtype == MEDIASUBTYPE_RGB32)
    return BGRA_32U;
  if (subtype == MEDIASUBTYPE_RGB24)
    return BGR_24U;
  if (subtype == MEDIASUBTYPE_I420)
    return I420;
  return -1;
}

// Four bytes for each RGBQUAD entry: 2, 16 or 256 entries. These sizes must cover what
// initBitmapInfoHeader writes behind the header.
int paletteSize(const GUID& subtype) noexcept
{
  if (subtype == MEDIASUBTYPE_RGB1)
    return 8;
  if (subtype == MEDIASUBTYPE_RGB4)
    return 64;
  if (subtype == MEDIASUBTYPE_RGB8)
    return 1024;
  return 0;
}

VIDEOINFOHEADER* allocVideoInfoHeader(MediaType& media_type)
{
  DEBUG_PRECONDITION(IsEqualGUID(media_type.majortype,MEDIATYPE_Video));
  DEBUG_PRECONDITION(IsEqualGUID(media_type.formattype,FORMAT_VideoInfo));
  return allocBlock<VIDEOINFOHEADER>(media_type);
}

VIDEOINFOHEADER2* allocVideoInfoHeader2(MediaType& media_type)
{
  DEBUG_PRECONDITION(IsEqualGUID(media_type.majortype,MEDIATYPE_Video));
  DEBUG_PRECONDITION(IsEqualGUID(media_type.formattype,FORMAT_VideoInfo2));
  return allocBlock<VIDEOINFOHEADER2>(media_type);
}

bool initBitmapInfoHeader(BITMAPINFOHEADER& header, const GUID& subtype,
                          const ov::vector::iVector2& size) noexcept
{
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = size[0];
  header.biHeight = size[1];
  header.biPlanes = 1;
  header.biClrUsed = 0;
  // The palette has no field of its own; it is addressed as the bytes after the header. Only the
  // RGB1 and RGB8 branches write there, 8 and 1024 bytes, so a free-standing BITMAPINFOHEADER must
  // not be passed for those subtypes.
  auto* palette = reinterpret_cast<RGBQUAD*>(reinterpret_cast<std::uint8_t*>(&header) + sizeof header);
  if (subtype == MEDIASUBTYPE_RGB1) {
    header.biBitCount = 1;
    header.biCompression = BI_RGB;
    header.biClrUsed = 2;
    palette[0] = RGBQUAD{0, 0, 0, 0};
    palette[1] = RGBQUAD{255, 255, 255, 255};
  } else if (subtype == MEDIASUBTYPE_RGB8) {
    header.biBitCount = 8;
    header.biCompression = BI_RGB;
    header.biClrUsed = 256;
    // A grey ramp: pixel value i shows as grey level i, so 8-bit grey images need no conversion.
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      palette[i] = RGBQUAD{v, v, v, 0};
    }
  } else if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) {
    header.biBitCount = subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
    header.biCompression = BI_RGB;
  } else if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_Y16 ||
             subtype == MEDIASUBTYPE_Y160 || subtype == MEDIASUBTYPE_PY16) {
    header.biBitCount = 16;
    // FOURCC subtypes carry their code in the first GUID field, and planeLayout later compares
    // biCompression with such codes.
    header.biCompression = subtype.Data1;
  } else if (subtype == MEDIASUBTYPE_I420) {
    // An average over all planes: 8 bits of luma and 4 of subsampled chroma for each pixel. Not
    // being a multiple of 8, it also makes planeLayout use one byte a pixel for the first plane.
    header.biBitCount = 12;
    header.biCompression = subtype.Data1;
  } else if (subtype == MEDIASUBTYPE_Y800) {
    header.biBitCount = 8;
    header.biCompression = subtype.Data1;
  } else {
    return false;
  }
  // Comes last because bitmapSize reads the width, height and bit count set above.
  header.biSizeImage = bitmapSize(header);
  return true;
}

bool initVideoMediaType(MediaType& media_type, const GUID& format_type, const GUID& subtype,
                        const ov::vector::iVector2& size, REFERENCE_TIME frame_time)
{
  // Everything is checked before the first write, so a refused combination leaves the media type
  // untouched. The major type is not set here; the caller must have set it to video.
  if (mediaSubtypeToImageCode(subtype) < 0 || media_type.majortype != MEDIATYPE_Video ||
      (format_type != FORMAT_VideoInfo && format_type != FORMAT_VideoInfo2))
    return false;
  // The format type and subtype go in before the allocation: the first is a precondition of the
  // alloc functions, the second decides the palette length.
  media_type.formattype = format_type;
  media_type.subtype = subtype;
  media_type.bTemporalCompression = false;
  media_type.bFixedSizeSamples = true;
  // Both pointers reach into the freshly allocated block, so the format vector must not be resized
  // again before the function ends.
  BITMAPINFOHEADER* bmi = nullptr;
  std::uint32_t* bitRateField = nullptr;
  if (format_type == FORMAT_VideoInfo) {
    VIDEOINFOHEADER* v = allocVideoInfoHeader(media_type);
    if (!v)
      return false;
    initHeader(*v, size, frame_time);
    bmi = &v->bmiHeader;
    bitRateField = &v->dwBitRate;
  } else {
    VIDEOINFOHEADER2* v2 = allocVideoInfoHeader2(media_type);
    if (!v2)
      return false;
    initHeader(*v2, size, frame_time);
    bmi = &v2->bmiHeader;
    bitRateField = &v2->dwBitRate;
  }
  if (!initBitmapInfoHeader(*bmi, subtype, size))
    return false;
  // Needs the finished bitmap header. For 640x480 RGB24 and a frame time of 333333 the image has
  // 921600 bytes and the rate is 221184221 bits a second. The field has 32 bits, so larger rates
  // are capped at its maximum.
  const std::uint64_t rate = bitRate(*bmi, frameRateFromAvgTime(frame_time));
  *bitRateField = static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, std::numeric_limits<std::uint32_t>::max()));
  media_type.lSampleSize = bmi->biSizeImage;
  return true;
}

std::uint32_t resizeVideoInfoHeader(VIDEOINFOHEADER& header, int width, int height,
                                    REFERENCE_TIME frame_time) noexcept
{
  return resizeHeader(header, width, height, frame_time);
}

std::uint32_t resizeVideoInfoHeader2(VIDEOINFOHEADER2& header, int width, int height,
                                     REFERENCE_TIME frame_time) noexcept
{
  return resizeHeader(header, width, height, frame_time);
}

void setVideoSize(MediaType& media_type, int width, int height, REFERENCE_TIME frame_time) noexcept
{
  std::uint32_t imageSize = 0;
  if (VIDEOINFOHEADER* v = videoInfoHeader(media_type))
    imageSize = resizeVideoInfoHeader(*v, width, height, frame_time);
  else if (VIDEOINFOHEADER2* v2 = videoInfoHeader2(media_type))
    imageSize = resizeVideoInfoHeader2(*v2, width, height, frame_time);
  // A sample size of 0 stays 0, and so does the present value when there is no usable block or the
  // old biSizeImage was 0.
  if (imageSize != 0 && media_type.lSampleSize != 0)
    media_type.lSampleSize = imageSize;
}

// Computes the first plane from the bit count, direction and rectangle, then derives two more
// planes from the compression code. Codes without a branch at the end get one plane. The output
// vectors are cleared first, so they can be reused between calls.
void planeLayout(const BITMAPINFOHEADER& header, const RECT* rect,
                 std::vector<std::int32_t>& offsets, std::vector<std::int32_t>& strides)
{
  offsets.clear();
  strides.clear();
  const std::int32_t bits = header.biBitCount;
  std::int32_t stride = 0;
  // Three ways to a stride: a 1-bit bitmap 10 pixels wide takes 4 bytes, 12-bit I420 of width 640
  // takes 640, and RGB24 of width 5 takes 15 bytes rounded up to 16.
  if (isRgbBitmap(header) && bits > 0 && bits < 8)
    stride = static_cast<std::int32_t>(dibRowBytes(bits, header.biWidth)); // palette bitmaps
  else if (bits == 0 || bits % 8 != 0)
    stride = header.biWidth; // planar YUV: the first plane has a byte a pixel
  else
    stride = (bits / 8 * header.biWidth + 3) & ~3;

  const bool bottomUp = isBottomUp(header);
  std::int32_t rows = 0;
  std::int32_t offset = 0;
  // A rectangle without area counts as none, so the whole bitmap is laid out.
  if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) {
    rows = std::abs(header.biHeight);
    if (bottomUp) {
      // The top row is stored last. With 480 rows of 1920 bytes it starts at 1920 * 479 = 919680,
      // and each following row lies 1920 bytes earlier.
      offset = stride * (rows - 1);
      stride = -stride;
    }
  } else {
    rows = rect->bottom - rect->top;
    if (bottomUp) {
      // Rows are counted back from the bitmap's full height, not the rectangle's. For top 10 of
      // 480 rows of 1920 bytes: (480 - 10 - 1) * 1920 = 900480.
      offset = (std::abs(header.biHeight) - rect->top - 1) * stride;
      stride = -stride;
    } else {
      offset = stride * rect->top;
    }
    offset += bits * rect->left / 8;
  }
  offsets.push_back(offset);
  strides.push_back(stride);

  // Uses the stride after any negation. The codes tested below are all top-down by isBottomUp, so
  // where size0 is used it comes from a stride that was not negated.
  const std::int32_t size0 = stride * rows;
  const std::uint32_t c = header.biCompression;
  const auto isOneOf = [c](std::initializer_list<std::uint32_t> codes) {
    return std::find(codes.begin(), codes.end(), c) != codes.end();
  };
  // Adds the two planes behind the first, in storage order. plane2Step is the distance from the
  // second plane's start to the third's; for IMC2 and IMC4 it is half a stride, which puts both
  // side by side in the same rows.
  const auto threePlanes = [&](std::int32_t stride12, std::int32_t plane2Step) {
    const std::int32_t offset1 = offset + size0;
    offsets.push_back(offset1);
    strides.push_back(stride12);
    offsets.push_back(offset1 + plane2Step);
    strides.push_back(stride12);
  };
  // For a whole I420 bitmap of 640x480, size0 is 307200, the strides are 640, 320 and 320, and the
  // offsets are 0, 307200 and 307200 + 240 * 320 = 384000.
  if (isOneOf({makeFourcc("YV12"), makeFourcc("I420"), makeFourcc("IYUV"), makeFourcc("NV12"), makeFourcc("NV21"), makeFourcc("Y42B"), makeFourcc("CLPL")}))
    threePlanes(stride / 2, rows / 2 * (stride / 2));
  else if (isOneOf({makeFourcc("YVU9"), makeFourcc("YUV9"), makeFourcc("IF09"), makeFourcc("Y41B")}))
    threePlanes(stride / 4, rows / 4 * (stride / 4));
  else if (isOneOf({makeFourcc("YV16")}))
    threePlanes(stride, rows / 2 * stride);
  else if (isOneOf({makeFourcc("IMC1"), makeFourcc("IMC3")}))
    threePlanes(stride, rows / 2 * stride);
  else if (isOneOf({makeFourcc("IMC2"), makeFourcc("IMC4")}))
    threePlanes(stride, stride / 2);
}

// Row starts change evenly within a plane, so checking the first and last row covers those
// between. The offsets, strides and rowBytes vectors must have at least as many entries as rows.
bool layoutFitsBuffer(const std::vector<std::int32_t>& offsets,
                      const std::vector<std::int32_t>& strides,
                      const std::vector<std::int32_t>& rows,
                      const std::vector<std::int64_t>& rowBytes, std::int64_t bufferSize,
                      std::int64_t& neededBytes) noexcept
{
  bool fits = true;
  neededBytes = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] <= 0)
      continue;
    // With a negative stride the last row is the lowest. Offset 919680, stride -1920 and 480 rows
    // of 1920 bytes give last 0, low 0 and end 921600. The 64-bit arithmetic keeps large layouts
    // from wrapping into a false fit.
    const std::int64_t first = offsets[i];
    const std::int64_t last = first + static_cast<std::int64_t>(rows[i] - 1) * strides[i];
    const std::int64_t low = std::min(first, last);
    const std::int64_t end = std::max(first, last) + rowBytes[i];
    neededBytes = std::max(neededBytes, end);
    // The loop goes on after a misfit so that neededBytes covers every plane. A row before the
    // buffer's start fails too, even when neededBytes is within the size.
    if (low < 0 || end > bufferSize)
      fits = false;
  }
  return fits;
}

void copyImageToMediaSample(const ov::image::ImageBase& image, MediaSampleBuffer& sample,
                            const std::vector<std::int32_t>& offsets,
                            const std::vector<std::int32_t>& strides)
{
  const unsigned planes = image.numPlanes();
  DEBUG_PRECONDITION(offsets.size() >= image.numPlanes() && strides.size() >= image.numPlanes());
  std::uint8_t* data = sampleData(sample);
  std::vector<std::int32_t> rows(planes);
  std::vector<std::int64_t> rowBytes(planes);
  for (unsigned i = 0; i < planes; ++i) {
    rows[i] = image.plane(i).rows();
    rowBytes[i] = image.plane(i).rowBytes();
  }
  std::int64_t needed = 0;
  // All planes are checked before the first byte is copied; moving this check into the copy loop
  // could leave a sample half written.
  if (!layoutFitsBuffer(offsets, strides, rows, rowBytes, sample.size(), needed))
    rowsOutside(needed, sample.size(), DEBUG_CODE_LOCATION);
  for (unsigned i = 0; i < planes; ++i) {
    const ov::image::ImagePlane& plane = image.plane(i);
    const unsigned char* source = plane.scanline0();
    const std::ptrdiff_t step = plane.stepBytes();
    std::uint8_t* destination = data + offsets[i];
    const auto bytes = static_cast<std::size_t>(rowBytes[i]);
    // Source and destination step independently, so a negative stride writes the rows in reverse
    // memory order. Only rowBytes bytes are written for each row; padding up to the stride keeps
    // its old contents.
    for (std::int32_t r = 0; r < rows[i]; ++r)
      std::memcpy(destination + static_cast<std::ptrdiff_t>(r) * strides[i], source + r * step, bytes);
  }
}

void fillMediaSample(MediaSampleBuffer& sample, std::uint8_t value)
{
  std::uint8_t* data = sampleData(sample);
  std::memset(data, value, static_cast<std::size_t>(sample.size()));
}

std::string mediaSubtypeName(const GUID& subtype)
{
  // FOURCC subtypes are named from their own code, so the table below holds just names that cannot
  // be derived that way.
  if (isFourccGuid(subtype))
    return fourccText(subtype);
  static constexpr struct
  {
    const GUID* guid;
    const char* name;
  } kNames[] = {
      {&MEDIASUBTYPE_None, "None"},           {&MEDIASUBTYPE_RGB1, "RGB1"},
      {&MEDIASUBTYPE_RGB4, "RGB4"},           {&MEDIASUBTYPE_RGB8, "RGB8"},
      {&MEDIASUBTYPE_RGB565, "RGB565"},       {&MEDIASUBTYPE_RGB555, "RGB555"},
      {&MEDIASUBTYPE_RGB24, "RGB24"},         {&MEDIASUBTYPE_RGB32, "RGB32"},
      {&MEDIASUBTYPE_MPEG2_VIDEO, "MPEG2_VIDEO"}, {&MEDIASUBTYPE_ARGB1555, "ARGB1555"},
      {&MEDIASUBTYPE_ARGB4444, "ARGB4444"},   {&MEDIASUBTYPE_ARGB32, "ARGB32"},
      {&MEDIASUBTYPE_A2R10G10B10, "A2R10G10B10"},
  };
  // Compares the GUID values behind the pointers, not the addresses, so a copy of a constant is
  // found as well.
  for (const auto& entry : kNames)
    if (*entry.guid == subtype)
      return entry.name;
  return guidToString(subtype);
}

std::string timeFormatName(const GUID& time_format)
{
  if (time_format == TIME_FORMAT_FRAME)
    return "TIME_FORMAT_FRAME";
  if (time_format == TIME_FORMAT_NONE)
    return "TIME_FORMAT_NONE";
  if (time_format == TIME_FORMAT_SAMPLE)
    return "TIME_FORMAT_SAMPLE";
  if (time_format == TIME_FORMAT_FIELD)
    return "TIME_FORMAT_FIELD";
  if (time_format == TIME_FORMAT_BYTE)
    return "TIME_FORMAT_BYTE";
  if (time_format == TIME_FORMAT_MEDIA_TIME)
    return "TIME_FORMAT_MEDIA_TIME";
  return guidToString(time_format);
}

} // namespace DirectShow::Private
