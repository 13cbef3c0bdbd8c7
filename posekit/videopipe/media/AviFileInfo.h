#pragma once
// What a movie file holds: its video streams as VideoMediaType records, whether
// it has audio, its length, and an error text when it cannot be read. The file
// is read once, in the constructor, through the movie probe (any container and
// codec FFmpeg reads); afterwards the record is a plain value.
//
// Never throws for an unreadable file: the error text, a logged warning and
// isValid false say so.

#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace platform::movie {
struct ProbedStream;
}

namespace DirectShow::Private {

class AviFileInfo
{
public:
  explicit AviFileInfo(const QString& file_name);

  /// The outcome of the last video stream examined (false when reading failed).
  bool isValid() const noexcept { return _valid; }
  int numVideoStreams() const noexcept { return static_cast<int>(_videoStreams.size()); }
  /// - throws std::out_of_range for an index outside the streams.
  const VideoMediaType& videoStream(int index) const;
  /// duration x the stream's frame rate, rounded to nearest, ties to even.
  /// - throws std::out_of_range for an index outside the streams.
  std::int64_t numFrames(int index) const;
  /// - throws std::out_of_range for an index outside the streams.
  bool isRgb(int index) const;
  bool hasAudio() const noexcept { return _hasAudio; }
  /// Seconds: the length of the last video stream examined.
  double duration() const noexcept { return _duration; }
  const QString& fileName() const noexcept { return _fileName; }
  /// Empty unless reading failed.
  const QString& errorText() const noexcept { return _errorText; }

private:
  bool _valid = false;
  std::vector<VideoMediaType> _videoStreams;
  bool _hasAudio = false;
  double _duration = 0.0;
  QString _fileName;
  QString _errorText;
};

namespace detail {
/// duration x rate rounded to nearest, ties to even.
std::int64_t roundedFrameCount(double duration, double frame_rate) noexcept;
/// The VideoInfo media type of a probed video stream: the raw pixel format's subtype (RGB
/// with BI_RGB and a positive height) or the codec tag's FOURCC, the frame time of its rate
/// (0 for a rate that is not finite and positive), and a size of 0 x 0 when a side is 0 or
/// above 16384.
MediaType streamMediaType(const ::platform::movie::ProbedStream& stream);
} // namespace detail

} // namespace DirectShow::Private
