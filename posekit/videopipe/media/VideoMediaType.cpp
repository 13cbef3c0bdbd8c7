/*
 * Keeps a media type and the facts read from it in step. The constructors and assign fill the
 * record from a media type, a camera format or plain numbers; the setters change a field and write
 * it into the format block too. Validity is a stored flag, so code that changes the rate or size
 * must run applyValidRule afterwards. The free functions build on the record: one copies a
 * sample's planes into an image by the record's layout, the other turns a list of records into
 * camera formats.
 */
#include "posekit/videopipe/media/VideoMediaType.h"

#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/Mirror.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MediaSample.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace DirectShow::Private {

VideoMediaType::VideoMediaType() { _mediaType.majortype = MEDIATYPE_Video; }

VideoMediaType::VideoMediaType(const MediaType& media_type) : VideoMediaType() { assign(media_type); }

VideoMediaType::VideoMediaType(const CameraPack::VideoFormat& format) : VideoMediaType()
{
  assign(format);
  applyValidRule();
}

VideoMediaType::VideoMediaType(const GUID& subtype, double frame_rate, const ov::vector::iVector2& size)
    : VideoMediaType()
{
  _frameTime = avgTimeFromFrameRate(frame_rate);
  _frameRate = frame_rate;
  _width = size[0];
  _height = size[1];
  _name = fourccText(subtype);
  // Needs the frame time computed above, which goes into the block. Row order and the RGB flag are
  // then read back from the finished header rather than assumed here.
  initVideoMediaType(_mediaType, FORMAT_VideoInfo, subtype, size, _frameTime);
  if (const BITMAPINFOHEADER* header = bitmapInfoHeader(_mediaType)) {
    _hasVideoInfo = true;
    _bottomUp = Private::isBottomUp(*header);
    _rgb = isRgbBitmap(*header);
  }
  applyValidRule();
}

void VideoMediaType::applyValidRule() noexcept
{
  _valid = _hasVideoInfo && _frameRate > 0.0 && _width > 0 && _height > 0;
}

void VideoMediaType::assign(const MediaType& media_type)
{
  // Everything is reset first because a type without a bitmap header skips the block below: it
  // then keeps size 0, rate 0 and the name "None", and the rule makes it invalid.
  _valid = false;
  _hasVideoInfo = false;
  _mediaType = media_type;
  _width = _height = 0;
  _bottomUp = _rgb = false;
  _frameTime = 0;
  _frameRate = 0.0;
  _name = "None";
  REFERENCE_TIME frameTime = 0;
  if (const VIDEOINFOHEADER* v = videoInfoHeader(_mediaType))
    frameTime = v->AvgTimePerFrame;
  else if (const VIDEOINFOHEADER2* v2 = videoInfoHeader2(_mediaType))
    frameTime = v2->AvgTimePerFrame;
  if (const BITMAPINFOHEADER* header = bitmapInfoHeader(_mediaType)) {
    _hasVideoInfo = true;
    _width = header->biWidth;
    // A negative biHeight marks top-down rows, so -480 becomes a height of 480; the row order is
    // kept apart, in _bottomUp.
    _height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    _bottomUp = Private::isBottomUp(*header);
    _rgb = isRgbBitmap(*header);
    _frameTime = frameTime;
    _frameRate = frameRateFromAvgTime(frameTime);
    _name = fourccText(_mediaType.subtype);
  }
  applyValidRule();
}

void VideoMediaType::assign(const CameraPack::VideoFormat& format)
{
  GUID subtype;
  if (format.isValid() && imageCodeToMediaSubtype(format.imageCode(), subtype, false)) {
    _valid = true;
    _frameRate = format.frameRate();
    _frameTime = avgTimeFromFrameRate(_frameRate);
    _width = format.width();
    _height = format.height();
    _bottomUp = format.bottomUp();
    _hasVideoInfo = initVideoMediaType(_mediaType, FORMAT_VideoInfo, subtype, format.size(), _frameTime);
    if (BITMAPINFOHEADER* header = bitmapInfoHeader(_mediaType)) {
      // initVideoMediaType is not told the row order, so it is put into the new header here.
      Private::setBottomUp(*header, _bottomUp);
      _rgb = isRgbBitmap(*header);
    }
    _name = fourccText(subtype);
    return;
  }
  _valid = false;
  _frameTime = 0;
  _frameRate = 0.0;
  _width = _height = 0;
  _bottomUp = false;
  _rgb = true;
  _hasVideoInfo = false;
  _name = "None";
}

int VideoMediaType::imageCode() const noexcept { return mediaSubtypeToImageCode(_mediaType.subtype); }

CameraPack::VideoFormat VideoMediaType::toVideoFormat() const
{
  const int code = imageCode();
  if (code < 0)
    return CameraPack::VideoFormat();
  return CameraPack::VideoFormat(code, _frameRate, _width, _height, _bottomUp);
}

std::string VideoMediaType::toString() const
{
  std::ostringstream text;
  // The classic locale keeps the text the same under every global locale: 1920 does not become
  // "1,920", and 29.97 keeps its point.
  text.imbue(std::locale::classic());
  text << "Resolution: [" << _width << ", " << _height << "] Frame-rate: " << _frameRate
       << " Media type: " << mediaSubtypeName(_mediaType.subtype);
  return text.str();
}

void VideoMediaType::setSubtype(const GUID& subtype)
{
  if (subtype == _mediaType.subtype)
    return;
  _mediaType.subtype = subtype;
  _name = fourccText(subtype);
  // Set again only if a bitmap header can be read after the rebuild. The block is made from the
  // record's size and frame time, and the row order is then taken from its header, so call
  // setBottomUp after setSubtype, not before.
  _hasVideoInfo = false;
  initVideoMediaType(_mediaType, FORMAT_VideoInfo, subtype, size(), _frameTime);
  if (BITMAPINFOHEADER* header = bitmapInfoHeader(_mediaType)) {
    _hasVideoInfo = true;
    header->biCompression = fourccCode(subtype);
    _bottomUp = Private::isBottomUp(*header);
    _rgb = isRgbBitmap(*header);
  }
}

void VideoMediaType::setFrameRate(double frame_rate)
{
  _frameRate = frame_rate;
  _frameTime = avgTimeFromFrameRate(frame_rate);
  // setVideoSize writes size and frame time together, so this setter and setSize each pass all
  // three current values. A rate of 0 makes the record invalid, and a later positive one makes it
  // valid again if the other fields allow it.
  setVideoSize(_mediaType, _width, _height, _frameTime);
  applyValidRule();
}

void VideoMediaType::setSize(int width, int height)
{
  _width = width;
  _height = height;
  setVideoSize(_mediaType, _width, _height, _frameTime);
  applyValidRule();
}

void VideoMediaType::setBottomUp(bool bottomUp)
{
  _bottomUp = bottomUp;
  if (BITMAPINFOHEADER* header = bitmapInfoHeader(_mediaType))
    Private::setBottomUp(*header, bottomUp);
}

std::uint32_t VideoMediaType::bitRate() const noexcept
{
  if (const VIDEOINFOHEADER* v = videoInfoHeader(_mediaType))
    return v->dwBitRate;
  if (const VIDEOINFOHEADER2* v2 = videoInfoHeader2(_mediaType))
    return v2->dwBitRate;
  return 0;
}

bool VideoMediaType::setBitRate(std::uint32_t bit_rate)
{
  if (_rgb)
    return false;
  if (VIDEOINFOHEADER* v = videoInfoHeader(_mediaType)) {
    v->dwBitRate = bit_rate;
    return true;
  }
  if (VIDEOINFOHEADER2* v2 = videoInfoHeader2(_mediaType)) {
    v2->dwBitRate = bit_rate;
    return true;
  }
  return false;
}

float VideoMediaType::computedBitRate() const noexcept
{
  const BITMAPINFOHEADER* header = bitmapInfoHeader(_mediaType);
  return header ? static_cast<float>(Private::bitRate(*header, _frameRate)) : 0.0f;
}

bool VideoMediaType::isFasterThan(const VideoMediaType& other) const noexcept
{
  // With operator== this splits records of one subtype and size into three cases: 30 against 29 is
  // faster, 30 against 29.5 is equal, 29 against 30 is slower.
  return _frameRate - other._frameRate >= 1.0;
}

bool VideoMediaType::sameSubtypeAndSize(const VideoMediaType& other) const noexcept
{
  return _mediaType.subtype == other._mediaType.subtype && _width == other._width &&
         _height == other._height;
}

bool VideoMediaType::operator==(const VideoMediaType& other) const noexcept
{
  // Not transitive: 29 equals 29.6 and 29.6 equals 30.2, yet 29 and 30.2 differ by 1.2. Do not use
  // it where an equivalence is needed, as in std::unique.
  return sameSubtypeAndSize(other) && std::abs(_frameRate - other._frameRate) < 1.0;
}

bool VideoMediaType::matches(const MediaType& media_type) const
{
  return media_type.majortype == MEDIATYPE_Video &&
         (media_type.formattype == FORMAT_VideoInfo || media_type.formattype == FORMAT_VideoInfo2) &&
         VideoMediaType(media_type) == *this;
}

namespace {

// Size of a subsampled plane, counting a leftover row or column: 481 rows at subsampling 2 give
// 240 + 1 = 241. The subsampling must not be 0, since it divides.
std::int32_t planeExtent(std::int32_t extent, std::int32_t subsampling) noexcept
{
  const auto e = static_cast<std::uint32_t>(extent);
  const auto s = static_cast<std::uint32_t>(subsampling);
  return static_cast<std::int32_t>(e / s + e % s);
}

} // namespace

bool shareImageMemoryFromMediaSample(const std::shared_ptr<MediaSample>& sample,
                                     const VideoMediaType& format, ov::image::ImageBase& image)
{
  DEBUG_PRECONDITION(format.isValid());
  DEBUG_PRECONDITION(sample);
  DEBUG_PRECONDITION(image.imageCode() == format.imageCode());
  const BITMAPINFOHEADER* header = bitmapInfoHeader(format.mediaType());
  std::vector<std::int32_t> offsets;
  std::vector<std::int32_t> strides;
  planeLayout(*header, targetRect(format.mediaType()), offsets, strides);

  const unsigned planes = image.numPlanes();
  DEBUG_CONDITION(offsets.size() >= planes);
  std::vector<std::int32_t> rows(planes);
  std::vector<std::int64_t> rowBytes(planes);
  for (unsigned i = 0; i < planes; ++i) {
    const ov::image::ImagePlane& plane = image.plane(i);
    rows[i] = planeExtent(format.height(), plane.ySubsampling());
    rowBytes[i] = ov::image::ImagePlane::rowBytes(planeExtent(format.width(), plane.xSubsampling()),
                                                  plane.bitsPerPixel());
  }
  std::int64_t needed = 0;
  // Must stay ahead of the pointers below, which are computed without checks of their own. The
  // call also fills needed for the message.
  if (!layoutFitsBuffer(offsets, strides, rows, rowBytes, sample->size(), needed))
    throwDirectShowError("Media sample too small for its format: ",
                         std::to_string(needed) + " bytes needed, " + std::to_string(sample->size()) +
                             " bytes in the sample",
                         DEBUG_CODE_LOCATION);

  std::vector<const unsigned char*> pointers(planes);
  std::vector<int> steps(planes);
  bool mirror = false;
  for (unsigned i = 0; i < planes; ++i) {
    if (strides[i] < 0) {
      // With a negative stride the offset names the first row and later rows lie at lower
      // addresses. The copy gets the lowest address and a positive step instead: with 480 rows,
      // stride -1920 and offset 919680, the pointer lands at 919680 - 479 * 1920 = 0. The rows
      // arrive upside down, which the mirror below puts right.
      pointers[i] = sample->data() + offsets[i] + static_cast<std::ptrdiff_t>(rows[i] - 1) * strides[i];
      steps[i] = -strides[i];
      mirror = true;
    } else {
      pointers[i] = sample->data() + offsets[i];
      steps[i] = strides[i];
    }
  }
  image.deepCopyMemory(format.size(), pointers, steps);
  if (mirror)
    ov::image::ops::geom::mirror(image, ov::image::ops::geom::AxisDir::horizontal);
  // Comes after the mirror, so a transform that step may have recorded does not stay either.
  image.clearImageTransformChain();
  return false;
}

std::vector<CameraPack::VideoFormat> toVideoFormats(const std::vector<VideoMediaType>& types)
{
  std::vector<CameraPack::VideoFormat> formats;
  for (const VideoMediaType& type : types) {
    CameraPack::VideoFormat format = type.toVideoFormat();
    if (format.isValid())
      formats.push_back(format);
  }
  CameraPack::VideoFormat::normalizeFormats(formats);
  return formats;
}

} // namespace DirectShow::Private
