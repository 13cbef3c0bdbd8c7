#pragma once
// Decodes one video track sample by sample and hands each frame to be shown
// to a call-back, as QuickTime's decompression sessions do: a seek goes to
// the frame shown at a display time and restarts decoding at the nearest
// sync sample at or before it; a read decodes forward until that frame is
// out, shows it and moves on to the next display time. Frames before the
// target are decoded and dropped unconverted, but for the samples no other
// refers to (the track's sample dependencies), which are not decoded.
//
// A frame's display time may lie before movie time 0 when the track's edit
// starts inside it: it is shown first, at time 0. Being past the last frame
// is a state of its own, never a time.
//
// Samples of the raw codec at depths 24, 32, 40 and 33 (what the movie
// writer stores) are copied here, rows padded to even bytes, gray and 1-bit
// rows through the description's colour table; every other sample goes
// through the media layer's decoder, into 24-bit RGB or, when asked,
// 32-bit ARGB.
//
// Times are in units of the media's time scale. Bound to one thread, with
// the movie it reads.

#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeUtilities.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::movie {
class VideoDecoder;
}

namespace ov::image::io::movie {

class QuickTimeICMDecompressor
{
public:
  /// The frame call-back: pixel buffer, display time, display duration, valid-time flags.
  using FrameCallback =
      std::function<void(const PixelBuffer&, std::int64_t, std::int64_t, std::uint32_t)>;
  /// The requested pixel format that leaves the decoder's own.
  static constexpr std::uint32_t ANY_PIXEL_FORMAT = 0x3F3F3F3F;

  explicit QuickTimeICMDecompressor(FrameCallback callback);
  ~QuickTimeICMDecompressor();
  QuickTimeICMDecompressor(const QuickTimeICMDecompressor&) = delete;
  QuickTimeICMDecompressor& operator=(const QuickTimeICMDecompressor&) = delete;

  /// Prepares frames of the pixel format (24, 32; 0 gives frames no image takes) and stands
  /// at media time 0.
  /// - requires: "track" (a movie and a track of it).
  /// - throws LoadException "Only single SampleDescription per media supported." for a media
  ///   with more than one description; QuickTimeError when the decoder cannot be made. A
  ///   failed open leaves the decompressor without a track.
  void open(const QuickTimeTrack& track, std::uint32_t pixel_format);
  /// Goes to the frame shown at t (clamped to the last display time); a negative t goes past
  /// the end, as does a t at which no frame is left to show. Nothing changes when the frame
  /// and the decode start stay the same.
  void seek(std::int64_t t);
  /// Shows the frame of the display time; false at the end.
  /// - throws IOException "No callback functor specified." without a call-back;
  ///   QuickTimeError "Failed to get media sample - ", "Failed to
  ///   ICMDecompressionSessionDecodeFrame - " and the text, or "QuickTime function call failed
  ///   - " and the text of -8976 (no frame came out) or -8960 (the call-back failed).
  bool read();
  /// The display time of the next frame (0 for one that starts before 0), -1 at the end.
  std::int64_t currentTime() const noexcept;
  bool atEnd() const noexcept { return _at_end; }

private:
  void reset() noexcept;
  void decodeSample();
  void displayFrame();
  void displayRawFrame();
  void deliver(const PixelBuffer& buffer, std::int64_t display_time, std::int64_t duration);

  FrameCallback _callback;
  QuickTimeTrack _track;
  const ::platform::movie::TrackTable* _table = nullptr;
  std::unique_ptr<::platform::movie::VideoDecoder> _decoder;
  bool _copy_raw = false;
  std::uint32_t _pixel_format = 0;
  /// The next sample to decode, -1 when none is left.
  std::int64_t _next_decode_sample = -1;
  /// The display time of the next frame to show, while not _at_end.
  std::int64_t _display_time = 0;
  bool _at_end = true;
  int _callback_status = 0;
  std::vector<std::uint8_t> _sample;
  std::vector<std::uint8_t> _pixels;
};

} // namespace ov::image::io::movie
