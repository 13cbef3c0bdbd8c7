#pragma once
// The media layer under the movie reader: FFmpeg's QuickTime/MP4 demuxer
// hands out the bytes of a track's samples, libavcodec decodes them and
// libswscale turns the frames into 24-bit RGB or 32-bit ARGB. The file's
// atoms and sample tables are ours (MovieAtom.h, TrackTable.h); this layer
// only reads and decodes what they point at. FFmpeg's headers stay in the
// implementation.
//
// A MediaFile and its decoders are bound to one thread at a time; separate
// MediaFiles are independent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::movie {

class TrackTable;

/// The media layer's refusal: its (negative) error number and its text.
class MovieError : public std::runtime_error
{
public:
  MovieError(int code, const std::string& text) : std::runtime_error(text), _code(code) {}
  int code() const noexcept { return _code; }

  /// The error numbers callers tell apart.
  static int notFound() noexcept;
  static int invalidData() noexcept;
  static int outOfMemory() noexcept;
  static int busy() noexcept;
  static int invalidArgument() noexcept;

private:
  int _code;
};

/// A movie file opened by the demuxer, media times as stored (edit lists not applied).
class MediaFile
{
public:
  /// - throws MovieError when the file cannot be opened as a QuickTime or MP4 movie.
  explicit MediaFile(const std::string& path);
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  /// The number of samples the demuxer indexes for the track of that tkhd id; -1 when it has
  /// no stream of the id.
  std::int64_t sampleCount(std::uint32_t trackId) const;
  /// Whether the demuxer finds the very samples the table describes: as many, each of the
  /// table's size and within the file.
  /// - throws MovieError (invalidData) when it does not, or has no stream of the track.
  void verifyTrack(const TrackTable& table) const;
  /// The bytes of sample (0-based, decode order) of the track, into bytes.
  /// - throws MovieError when the track or sample does not exist or cannot be read, or its
  ///   index entry has a negative size or lies beyond the file (before anything is allocated).
  void readSample(std::uint32_t trackId, std::int64_t sample, std::vector<std::uint8_t>& bytes);

private:
  friend class VideoDecoder;
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

/// A decoded frame, converted: rows of width pixels, step bytes apart. Valid until the next
/// call on its decoder.
struct PixelFrame
{
  int width = 0;
  int height = 0;
  std::ptrdiff_t step = 0;
  const std::uint8_t* data = nullptr;
};

enum class PixelFormat
{
  RGB24, ///< bytes R G B
  ARGB,  ///< bytes A R G B
};

/// Decodes one video track of a MediaFile, given its samples in decode order, each with the
/// display time it is shown at, and hands out the frame of a display time once decoded.
class VideoDecoder
{
public:
  /// The decoder of the track's codec for frames of width x height, as its description says:
  /// the decoder is allowed a few times their pixels, and frames of any other size are
  /// refused.
  /// - throws MovieError when the track has no stream or its codec has no decoder.
  VideoDecoder(const MediaFile& file, std::uint32_t trackId, PixelFormat format, int width,
               int height);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  /// One sample; key: it decodes without the samples before it (a sync sample).
  /// - throws MovieError when the decoder refuses it.
  void send(const std::uint8_t* data, std::size_t size, std::int64_t displayTime, bool key);
  /// No sample follows until flush: the decoder gives out the frames it holds back.
  void sendEnd();
  /// The frame shown at displayTime, when it has been decoded; frames shown before it are
  /// dropped unconverted. false while it is not out yet.
  /// - throws MovieError when a frame cannot be converted or is not of the decoder's size
  ///   (invalidData).
  bool take(std::int64_t displayTime, PixelFrame& frame);
  /// After sendEnd, whether every frame has come out.
  bool drained() const noexcept;
  /// Forgets every sample sent and frame held (before decoding restarts elsewhere).
  void flush();

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace platform::movie
