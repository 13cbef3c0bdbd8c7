#pragma once
// The first video stream of any file FFmpeg reads (its content detection
// picks the demuxer), decoded frame by frame in display order and converted
// by libswscale into 24-bit BGR rows, bottom row first, as a bitmap lays
// them out. Seeking goes to the key frame at or before a time; decoding then
// goes on forward from there. FFmpeg's headers stay in the implementation.
//
// What the file says is outside input: sizes of 0 or above 16 384 and frame
// rates that are not finite are refused, the decoder's pictures are bounded
// by max_pixels, and nothing is allocated by a count or duration read from
// the file.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::movie {

/// What the stream decoder learnt of the file when it opened it.
struct StreamFacts
{
  int width = 0;
  int height = 0;
  /// The average frame rate in Hz; 0 when the file does not say.
  double frameRate = 0.0;
  /// The frame count the container stores; -1 when it stores none.
  std::int64_t storedFrameCount = -1;
  /// The duration in seconds the container stores for the stream or the file; 0 when it
  /// stores none (a duration estimated from the bit rate is not stored).
  double storedDuration = 0.0;
  /// Whether the file can be sought.
  bool seekable = false;
  /// The demuxer's name, for messages.
  std::string formatName;
};

/// A decoded frame: height rows of 3 x width bytes B G R, bottom row first: row y from the
/// bottom starts at data + y * step. step may be negative (the decoder's rows lie top row
/// first in memory and are not copied); its size is a multiple of 4.
/// time: seconds from the stream's start; a frame the file gives no time follows the frame
/// before by one frame interval (the first, and the first after a seek, at 0). Valid until
/// the next call on its decoder.
struct BgrFrame
{
  int width = 0;
  int height = 0;
  std::ptrdiff_t step = 0;
  const std::uint8_t* data = nullptr;
  double time = 0.0;
};

class StreamDecoder
{
public:
  /// - throws MovieError when the file cannot be opened, holds no video stream, its codec has
  ///   no decoder or its size or frame rate is damaged (invalidData).
  explicit StreamDecoder(const std::string& path);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  const StreamFacts& facts() const noexcept;
  /// Bytes behind the row at the highest address that nextInto may write as well.
  static constexpr std::ptrdiff_t kRowSlack = 64;

  /// The next frame in display order; false at the end of the stream, and from a decode
  /// error in the middle of the file on (the stream ends there).
  bool next(BgrFrame& frame);
  /// The next frame in display order as next gives it, written into the caller's rows instead
  /// of the decoder's own: height rows of 3 x width bytes B G R (the stream's size), the top
  /// row at top and each next row step bytes further (negative: up through memory, as a
  /// bitmap stored bottom row first lays them out), and kRowSlack bytes behind the row at the
  /// highest address that may be overwritten; its time in seconds into time. The frame is not
  /// held anywhere else (on large frames that is a frame's worth of memory). false as next.
  bool nextInto(std::uint8_t* top, std::ptrdiff_t step, double& time);
  /// Positions at the key frame at or before seconds (from the stream's start); the next
  /// frame decodes from there.
  /// - throws MovieError when the file cannot be sought there.
  void seek(double seconds);

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace platform::movie
