#pragma once
// What a movie file holds, as FFmpeg's demuxers see it: the file is opened with
// the demuxer that content detection picks (any container FFmpeg reads), the
// stream-info search runs, and each stream is reported with its kind, codec
// tag, raw pixel format, size, average frame rate and duration. FFmpeg's
// headers stay in the implementation.
//
// Reentrant; nothing is kept open afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::movie {

enum class StreamKind
{
  Video,
  Audio,
  Other,
};

/// The uncompressed pixel formats a stream may carry; Other for every other one.
enum class RawPixelFormat
{
  None,    ///< not uncompressed video
  BGR24,   ///< bytes B G R
  BGRA,    ///< bytes B G R A
  BGR0,    ///< bytes B G R, one unused
  YUYV422, ///< bytes Y0 U Y1 V
  Gray,    ///< one byte
  YUV420P, ///< Y plane, then U and V at half size both ways
  Other,
};

struct ProbedStream
{
  StreamKind kind = StreamKind::Other;
  /// The four-character code of the codec as the container stores it, else the RIFF code
  /// FFmpeg knows for the codec, else 0. First character in the lowest byte.
  std::uint32_t codecTag = 0;
  /// Whether the stream holds uncompressed video, and its pixel format.
  bool raw = false;
  RawPixelFormat pixelFormat = RawPixelFormat::None;
  int width = 0;
  int height = 0;
  /// The average frame rate in Hz; 0 when the file does not say.
  double frameRate = 0.0;
  /// Seconds; 0 when the stream does not say.
  double duration = 0.0;
};

struct ProbeResult
{
  enum class Failure
  {
    None,
    Open,       ///< no demuxer could open the file
    StreamInfo, ///< the stream-info search failed
  };
  Failure failure = Failure::None;
  /// FFmpeg's text of the failure.
  std::string errorText;
  std::vector<ProbedStream> streams;
  /// The file's duration in seconds; 0 when it does not say.
  double duration = 0.0;
};

/// The streams of the file; a failure is a result, never an exception.
ProbeResult probeMovieFile(const std::string& path);

} // namespace platform::movie
