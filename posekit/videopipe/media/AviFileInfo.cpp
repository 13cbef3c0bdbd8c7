/*
 * Reads the facts of a movie file through the movie probe and turns its video streams into media
 * type records. The constructor does the reading: it probes once, notes audio, and passes each
 * video stream through streamMediaType into a VideoMediaType, which is kept only when valid. The
 * accessors then work on the stored records, and numFrames combines the one stored duration with
 * the frame rate of the chosen record. Probe failures are thrown and caught within the
 * constructor, where they become the error text.
 */
#include "posekit/videopipe/media/AviFileInfo.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "platform/movie/MovieProbe.h"

#include <cmath>
#include <stdexcept>

namespace DirectShow::Private {

namespace {

// The largest side a movie may claim; a larger one is not believed.
constexpr int kMaxSide = 16384;

struct RawSubtype
{
  GUID subtype;
  std::uint16_t bits;
};

// A result of 0 bits means that the format has no raw subtype here; streamMediaType then falls
// back to the codec tag.
RawSubtype rawSubtype(::platform::movie::RawPixelFormat format)
{
  using ::platform::movie::RawPixelFormat;
  switch (format) {
  case RawPixelFormat::BGR24: return {MEDIASUBTYPE_RGB24, 24};
  // Both have 32 bits a pixel and share RGB32, so the difference in the fourth byte is not kept.
  case RawPixelFormat::BGRA:
  case RawPixelFormat::BGR0: return {MEDIASUBTYPE_RGB32, 32};
  case RawPixelFormat::YUYV422: return {MEDIASUBTYPE_YUY2, 16};
  case RawPixelFormat::Gray: return {MEDIASUBTYPE_Y800, 8};
  case RawPixelFormat::YUV420P: return {MEDIASUBTYPE_I420, 12};
  default: return {GUID_NULL, 0};
  }
}

std::string aviLatin1(const QString& text)
{
  return text.toLatin1().toStdString();
}

} // namespace

namespace detail {

// Built here, not with initVideoMediaType, because the movie's codec need not have an
// image code.
MediaType streamMediaType(const ::platform::movie::ProbedStream& stream)
{
  MediaType type;
  type.majortype = MEDIATYPE_Video;
  type.formattype = FORMAT_VideoInfo;
  // One side out of range discards both: 20000 x 480 becomes 0 x 0, not 0 x 480.
  const bool sizeBelievable = stream.width > 0 && stream.width <= kMaxSide && stream.height > 0 &&
                              stream.height <= kMaxSide;
  const int width = sizeBelievable ? stream.width : 0;
  const int height = sizeBelievable ? stream.height : 0;
  std::uint16_t bits = 24;
  std::uint32_t compression = stream.codecTag;
  const RawSubtype raw = stream.raw ? rawSubtype(stream.pixelFormat) : RawSubtype{GUID_NULL, 0};
  if (raw.bits != 0) {
    type.subtype = raw.subtype;
    bits = raw.bits;
    const bool rgb = raw.subtype == MEDIASUBTYPE_RGB24 || raw.subtype == MEDIASUBTYPE_RGB32;
    // The first field of these YUV and gray subtypes is their FOURCC, which is what a bitmap
    // header carries as compression; RGB has the constant BI_RGB instead.
    compression = rgb ? BI_RGB : raw.subtype.Data1;
  } else {
    type.subtype = fourccGuid(stream.codecTag);
    type.bTemporalCompression = true;
  }
  // The zero fill gives the header fields not set below a defined value. The reference taken next
  // points into this buffer, so the buffer must not be resized while it is in use.
  type.format.assign(sizeof(VIDEOINFOHEADER), 0);
  VIDEOINFOHEADER& info = *type.formatAs<VIDEOINFOHEADER>();
  info.rcSource = RECT{0, 0, width, height};
  info.rcTarget = RECT{0, 0, width, height};
  info.AvgTimePerFrame = avgTimeFromFrameRate(stream.frameRate);
  BITMAPINFOHEADER& bmi = info.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height; // positive: RGB rows bottom-up
  bmi.biPlanes = 1;
  bmi.biBitCount = bits;
  bmi.biCompression = compression;
  // Computed from the header itself, so width, height, bit count and compression have to be filled
  // in before.
  bmi.biSizeImage = bitmapSize(bmi);
  // Raw frames share one size; compressed ones vary, which is expressed by a sample size of 0.
  type.bFixedSizeSamples = raw.bits != 0;
  type.lSampleSize = raw.bits != 0 ? bmi.biSizeImage : 0;
  return type;
}

std::int64_t roundedFrameCount(double duration, double frame_rate) noexcept
{
  const double frames = duration * frame_rate;
  // An infinite or NaN product has no integer value to convert to, so it counts as no frames.
  if (!std::isfinite(frames))
    return 0;
  double rounded = std::floor(frames + 0.5);
  // For 2.5 the floor of 3.0 is 3, which is 0.5 above and odd, so the result is 2. For 3.5 it is
  // 4, already even, and stays.
  if (rounded - frames == 0.5 && std::fmod(rounded, 2.0) != 0.0)
    rounded -= 1.0; // a tie goes to the even neighbour
  return static_cast<std::int64_t>(rounded);
}

} // namespace detail

AviFileInfo::AviFileInfo(const QString& file_name) : _fileName(file_name)
{
  try {
    const ::platform::movie::ProbeResult probe =
        ::platform::movie::probeMovieFile(file_name.toLocal8Bit().toStdString());
    if (probe.failure == ::platform::movie::ProbeResult::Failure::Open)
      throwDirectShowError("Failed to set filename to Media Detector: ", probe.errorText, DEBUG_CODE_LOCATION);
    if (probe.failure == ::platform::movie::ProbeResult::Failure::StreamInfo)
      throwDirectShowError("Failed to read output streams from Media Detector: ", probe.errorText,
                           DEBUG_CODE_LOCATION);
    Debug::logMessage(aviLatin1(file_name) + " has " + std::to_string(probe.streams.size()) +
                          " streams",
                      DEBUG_CODE_LOCATION);
    for (const ::platform::movie::ProbedStream& stream : probe.streams) {
      if (stream.kind == ::platform::movie::StreamKind::Audio) {
        _hasAudio = true;
        continue;
      }
      if (stream.kind != ::platform::movie::StreamKind::Video)
        continue;
      // The stream's own length goes before the container's. Each video stream overwrites the
      // value, so the last one sets it.
      _duration = stream.duration > 0.0 ? stream.duration : probe.duration;
      VideoMediaType record(detail::streamMediaType(stream));
      // streamMediaType leaves the rate at 0 when the stream has no usable one; with 30 the frame
      // count can still be worked out.
      if (record.frameRate() <= 0.0)
        record.setFrameRate(30.0);
      if (record.isValid()) {
        _valid = true;
        _videoStreams.push_back(record);
      } else {
        _errorText = QString::fromLatin1(("Format " + record.toString() + " appears invalid!").c_str());
        _valid = false;
        Debug::logMessage(QStringLiteral("WARNING: ") + _errorText, DEBUG_CODE_LOCATION);
      }
    }
  } catch (const DirectShowException& error) {
    _errorText = QString::fromLatin1(error.messageText().c_str());
    Debug::logMessage(QStringLiteral("WARNING: ") + _errorText, DEBUG_CODE_LOCATION);
    _valid = false;
  }
}

const VideoMediaType& AviFileInfo::videoStream(int index) const
{
  // Rejected before the cast, which would turn a negative index into a huge unsigned one. The
  // upper bound is left to at().
  if (index < 0)
    throw std::out_of_range("video stream index");
  return _videoStreams.at(static_cast<std::size_t>(index));
}

std::int64_t AviFileInfo::numFrames(int index) const
{
  return detail::roundedFrameCount(_duration, videoStream(index).frameRate());
}

bool AviFileInfo::isRgb(int index) const { return videoStream(index).isRgb(); }

} // namespace DirectShow::Private
