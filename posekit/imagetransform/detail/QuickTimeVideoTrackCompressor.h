#pragma once
// Private to the movie compressor: one video track of the destination movie,
// its frames encoded to H.264 ("avc1") by an encoder session of its own and
// appended to the track as the encoder gives them out, in decode order. The
// display time of every encoded frame is kept, in that order, so that each
// can be given the transform chain of the source frame shown at that time.
//
// Encoding is synchronous: frames handed over are encoded, and the packets
// the encoder has ready written, before writeFrame returns; flush drains
// what the encoder holds back for frame reordering.
//
// Bound to one thread at a time, with its muxer.

#include "posekit/foundation/String.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::movie {
class MovieMuxer;
class VideoEncoder;
struct EncodedPacket;
} // namespace platform::movie

namespace ov::image::io::movie {

/// x264's rate control for a codec quality (0 ... 1024): a constant quantiser (qp >= 0) or a
/// constant rate factor.
struct X264RateControl
{
  int qp = -1;
  double crf = 23.0;
};

/// The rate control of the codec quality: the table entry of the highest quality at or below
/// it (1024 lossless; anything below 0 the lowest).
X264RateControl x264RateControl(int codec_quality) noexcept;

class QuickTimeVideoTrackCompressor
{
public:
  /// The four characters of H.264, the one codec type there is an encoder for.
  static constexpr std::uint32_t H264_CODEC = 0x61766331; // 'avc1'
  /// Sees every encoded frame before it goes to the track (a test seam).
  using EncodedFrameFilter = std::function<void(::platform::movie::EncodedPacket&)>;

  QuickTimeVideoTrackCompressor();
  /// Releases the encoder; never throws.
  ~QuickTimeVideoTrackCompressor();
  QuickTimeVideoTrackCompressor(const QuickTimeVideoTrackCompressor&) = delete;
  QuickTimeVideoTrackCompressor& operator=(const QuickTimeVideoTrackCompressor&) = delete;

  /// reset, createCompressionSession, then the track: a video stream of the muxer, which
  /// must not have started. frame_duration is the track's usual one (0 when unknown).
  /// - throws QuickTimeError "QuickTime function call failed - " and the text of the encoder's
  ///   or the muxer's refusal (after reset).
  void open(const std::shared_ptr<::platform::movie::MovieMuxer>& muxer,
            const ov::vector::iVector2& size, std::uint32_t codec_type, int codec_quality,
            std::int32_t time_scale, std::int64_t frame_duration = 0);
  /// The encoder: maximum key-frame interval 30, frame reordering, frame times kept,
  /// durations set; the codec quality through x264RateControl.
  /// - requires: "_compression_session == NULL";
  /// - throws QuickTimeError as open; a codec type other than H264_CODEC is refused with the
  ///   text of -50.
  void createCompressionSession(int cols, int rows, std::uint32_t codec_type, int codec_quality,
                                std::int32_t time_scale, std::int64_t frame_duration = 0);
  /// Encodes the frame (pixel format 24 or 32), shown at display_time for display_duration
  /// (media units); the packets ready go to the track.
  /// - requires: "_compression_session != NULL";
  /// - throws QuickTimeError "QuickTime function call failed - " with the text of the
  ///   encoder's or the muxer's failure; -50 for another pixel format.
  void writeFrame(const PixelBuffer& pixel_buffer, std::int64_t display_time,
                  std::int64_t display_duration, std::uint32_t valid_time_flags);
  /// Drains the encoder into the track; nothing without a session or a frame buffered.
  /// - throws QuickTimeError "Failed to flush compression session - " and the text (after
  ///   reset).
  void flush();
  /// flush; the muxer keeps the track until the movie is finished.
  void flushAndSave();
  /// flush, then the display times of the frames in the track, in the order they were added.
  std::vector<std::int64_t> encodedDisplayTimes();
  /// Appends one encoded frame to the track and keeps its display time.
  /// - requires: "_frames_buffered > 0";
  /// - throws QuickTimeError when the muxer refuses it.
  void writeEncodedFrameToMovie(::platform::movie::EncodedPacket& encoded_frame);
  /// No frame buffered, no display times, no encoder.
  void reset() noexcept;

  void setEncodedFrameFilter(EncodedFrameFilter filter) { _filter = std::move(filter); }

private:
  /// Writes every packet the encoder has ready; a failure to take one is thrown with the
  /// step's text.
  void writeReadyFrames(const ov::string::String& step);

  std::unique_ptr<::platform::movie::VideoEncoder> _compression_session;
  std::shared_ptr<::platform::movie::MovieMuxer> _muxer;
  int _stream = -1;
  std::vector<std::int64_t> _display_times;
  int _frames_buffered = 0;
  EncodedFrameFilter _filter;
};

} // namespace ov::image::io::movie
