/*
 * Turns what a capture node reports into media types and back into intervals.
 * enumerateCaptureCapabilities() walks pixel formats, then sizes, then intervals; sizesOf() and
 * intervalsOf() cut each answer down to valid, distinct values, and captureMediaType() builds the
 * type for each combination left. The two rate functions are the bridge between the driver's
 * seconds per frame and the media layer's frames per second. Nothing is kept between calls.
 */
#include "posekit/videopipe/capture/CaptureFormats.h"

#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"

#include <algorithm>
#include <cmath>

namespace DirectShow::Private {

namespace vc = ::platform::videocapture;

namespace {

// With both sides capped here, the byte count of an enumerated size fits the header's 32 bits:
// 16384 x 16384 at 24 bits is 805306368.
constexpr std::uint32_t kLargestSide = 16384;
constexpr vc::FrameSize kVga{640, 480};

bool validSize(const vc::FrameSize& size)
{
  return size.width >= 1 && size.width <= kLargestSide && size.height >= 1 &&
         size.height <= kLargestSide;
}

// Both parts serve as divisors: seconds() divides by the denominator, rateOfInterval() by the
// numerator.
bool validInterval(const vc::Fraction& interval)
{
  return interval.numerator != 0 && interval.denominator != 0;
}

double seconds(const vc::Fraction& interval)
{
  return static_cast<double>(interval.numerator) / interval.denominator;
}

/// Bits a pixel takes in the driver's buffer, for the header of a format without an image
/// code.
std::uint16_t driverBitsPerPixel(std::uint32_t pixelFormat)
{
  switch (pixelFormat) {
  case vc::kPixelNV12:
  case vc::kPixelYU12:
    return 12;
  case vc::kPixelRGB24:
  case vc::kPixelBGR24:
    return 24;
  case vc::kPixelGREY:
    return 8;
  // Compressed formats land here too, so their header carries a nominal two bytes per pixel,
  // 614400 for 640 x 480.
  default:
    return 16;
  }
}

template <class T> void appendOnce(std::vector<T>& values, const T& value)
{
  if (std::find(values.begin(), values.end(), value) == values.end())
    values.push_back(value);
}

std::vector<vc::FrameSize> sizesOf(const vc::FrameSizes& sizes)
{
  std::vector<vc::FrameSize> result;
  if (sizes.kind == vc::RangeKind::Discrete) {
    for (const vc::FrameSize& size : sizes.discrete)
      if (validSize(size))
        appendOnce(result, size);
    return result;
  }
  // A range yields at most three sizes. 640 x 480 is tested against the raw bounds, so 0 x 0 to
  // 20000 x 20000 still offers it although both ends are refused.
  if (validSize(sizes.min))
    appendOnce(result, sizes.min);
  if (kVga.width >= sizes.min.width && kVga.width <= sizes.max.width &&
      kVga.height >= sizes.min.height && kVga.height <= sizes.max.height)
    appendOnce(result, kVga);
  if (validSize(sizes.max))
    appendOnce(result, sizes.max);
  return result;
}

std::vector<vc::Fraction> intervalsOf(const vc::FrameIntervals& intervals)
{
  std::vector<vc::Fraction> result;
  if (intervals.kind == vc::RangeKind::Discrete) {
    for (const vc::Fraction& interval : intervals.discrete)
      if (validInterval(interval))
        appendOnce(result, interval);
    return result;
  }
  // The smallest interval is the fastest rate: 1/60 to 1/5 gives 60, 30 and 5 Hz.
  if (validInterval(intervals.min))
    appendOnce(result, intervals.min);
  // Both ends must be valid before seconds() may divide by their denominators. An end of exactly
  // 1/30 passes the comparison, and appendOnce() then drops the second copy.
  if (validInterval(intervals.min) && validInterval(intervals.max) &&
      seconds(intervals.min) <= 1.0 / 30.0 && seconds(intervals.max) >= 1.0 / 30.0)
    appendOnce(result, vc::Fraction{1, 30});
  if (validInterval(intervals.max))
    appendOnce(result, intervals.max);
  return result;
}

} // namespace

GUID captureSubtype(std::uint32_t pixelFormat) noexcept
{
  switch (pixelFormat) {
  case vc::kPixelYUYV:
    return MEDIASUBTYPE_YUY2;
  case vc::kPixelGREY:
    return MEDIASUBTYPE_Y800;
  case vc::kPixelY16:
    return MEDIASUBTYPE_Y16;
  case vc::kPixelYU12:
    return MEDIASUBTYPE_I420;
  case vc::kPixelBGR24:
    return MEDIASUBTYPE_RGB24;
  // Three pixel formats share one subtype, so the subtype alone does not lead back to the driver's
  // format; CaptureCapability carries that beside the type.
  case vc::kPixelBGR32:
  case vc::kPixelXBGR32:
  case vc::kPixelABGR32:
    return MEDIASUBTYPE_RGB32;
  default:
    return fourccGuid(pixelFormat);
  }
}

double rateOfInterval(const vc::Fraction& interval) noexcept
{
  return validInterval(interval) ? static_cast<double>(interval.denominator) / interval.numerator
                                 : 0.0;
}

vc::Fraction intervalOfRate(double frameRate) noexcept
{
  // Written as a negation so that NaN is refused along with zero and negative rates.
  if (!(frameRate > 0.0) || frameRate > 1e6)
    return {};
  const double whole = std::round(frameRate);
  if (std::abs(frameRate - whole) < 1e-3)
    return {1, static_cast<std::uint32_t>(whole)};
  // 29.97 x 1001 is 29999.97, which rounds to 30000, a multiple of 1000, and gives 1001/30000.
  // 12.5 gives 12513 and falls through to 800000/10000000.
  const double ntsc = std::round(frameRate * 1001.0);
  if (std::abs(frameRate * 1001.0 - ntsc) < 1.0 && std::fmod(ntsc, 1000.0) == 0.0)
    return {1001, static_cast<std::uint32_t>(ntsc)};
  return {static_cast<std::uint32_t>(avgTimeFromFrameRate(frameRate)), 10000000u};
}

VideoMediaType captureMediaType(std::uint32_t pixelFormat, std::uint32_t width,
                                std::uint32_t height, const vc::Fraction& interval)
{
  const GUID subtype = captureSubtype(pixelFormat);
  const double rate = rateOfInterval(interval);
  const ov::vector::iVector2 size(static_cast<int>(width), static_cast<int>(height));
  if (mediaSubtypeToImageCode(subtype) >= 0) {
    VideoMediaType type(subtype, rate, size);
    // A positive bitmap height means bottom-up rows for RGB, while the driver's rows are stored
    // top-down.
    if (type.isRgb())
      type.setBottomUp(false);
    return type;
  }
  MediaType media;
  media.majortype = MEDIATYPE_Video;
  media.subtype = subtype;
  media.formattype = FORMAT_VideoInfo;
  media.bTemporalCompression = true;
  VIDEOINFOHEADER* info = allocVideoInfoHeader(media);
  if (!info)
    return VideoMediaType();
  info->AvgTimePerFrame = avgTimeFromFrameRate(rate);
  BITMAPINFOHEADER& header = info->bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = static_cast<std::int32_t>(width);
  header.biHeight = static_cast<std::int32_t>(height);
  header.biPlanes = 1;
  header.biBitCount = driverBitsPerPixel(pixelFormat);
  header.biCompression = pixelFormat;
  // The product is taken in 64 bits because it is in bits before the division: 16384 x 16384 x 24
  // exceeds 32 bits, though the byte count does not.
  header.biSizeImage = static_cast<std::uint32_t>(static_cast<std::uint64_t>(width) * height *
                                                  header.biBitCount / 8);
  media.lSampleSize = header.biSizeImage;
  return VideoMediaType(media);
}

int enumerateCaptureCapabilities(vc::CaptureSystem& system, vc::Handle handle,
                                 std::vector<CaptureCapability>& capabilities)
{
  capabilities.clear();
  std::vector<std::uint32_t> formats;
  // A non-zero result ends the walk. Entries gathered before a later failure stay in the list, so
  // the result has to be checked before the list is taken as complete.
  if (const int rc = system.pixelFormats(handle, formats))
    return rc;
  for (const std::uint32_t pixelFormat : formats) {
    vc::FrameSizes sizes;
    if (const int rc = system.frameSizes(handle, pixelFormat, sizes))
      return rc;
    for (const vc::FrameSize& size : sizesOf(sizes)) {
      vc::FrameIntervals intervals;
      if (const int rc = system.frameIntervals(handle, pixelFormat, size, intervals))
        return rc;
      for (const vc::Fraction& interval : intervalsOf(intervals)) {
        VideoMediaType type = captureMediaType(pixelFormat, size.width, size.height, interval);
        if (type.isValid())
          capabilities.push_back({std::move(type), pixelFormat, interval});
      }
    }
  }
  return 0;
}

} // namespace DirectShow::Private
