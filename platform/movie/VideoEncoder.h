#pragma once
// H.264 encoding of video frames through libavcodec's "libx264" encoder, for
// movies written by MovieMuxer: 24-bit RGB or 32-bit ARGB frames in, 4:2:0
// (yuv420p) pictures coded, packets out in decode order, each with the
// display time its frame was given and that frame's duration. Frame
// reordering (B-frames) is on, so packets come out later than their frames
// and not in display order. FFmpeg's headers stay in the implementation.
//
// One thread at a time.

#include "platform/movie/MediaFile.h"

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;

namespace platform::movie {

struct EncoderSettings
{
  /// The frames' size; an odd side is coded one pixel larger (see VideoEncoder::send).
  int width = 0;
  int height = 0;
  /// Units per second of the display times and durations.
  std::int32_t timeScale = 600;
  /// The usual frame duration, in those units (the nominal frame rate); 0 when unknown.
  std::int64_t frameDuration = 0;
  /// Rate control: a constant quantiser when qp >= 0 (0 codes losslessly), else the constant
  /// rate factor crf.
  int qp = -1;
  double crf = 23.0;
  /// The most frames from one key frame to the next.
  int maxKeyFrameInterval = 30;
};

/// One coded frame: times in the encoder's time scale.
struct EncodedPacket
{
  std::vector<std::uint8_t> data;
  std::int64_t displayTime = 0;
  std::int64_t decodeTime = 0;
  std::int64_t duration = 0;
  bool key = false;
};

class VideoEncoder
{
public:
  /// - throws MovieError when the size is not 1 ... kMaxFrameSide, the time scale is not
  ///   positive, or the encoder is missing or refuses the settings.
  explicit VideoEncoder(const EncoderSettings& settings);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  /// The coded size: the frames' size, each odd side one larger.
  int codedWidth() const noexcept;
  int codedHeight() const noexcept;
  std::int32_t timeScale() const noexcept;

  /// Encodes the frame, shown at displayTime for duration. A frame of odd width or height
  /// gets its last column or row repeated once to reach the coded size.
  /// - throws MovieError when the frame's size is not the settings', its display time is
  ///   not later than the one before, the encoder refuses it, or after sendEnd.
  void send(const PixelFrame& frame, PixelFormat format, std::int64_t displayTime,
            std::int64_t duration);
  /// No frame follows: the encoder gives out every packet it holds back.
  void sendEnd();
  /// The next coded packet, when one is out; false while none is.
  /// - throws MovieError when encoding fails.
  bool receive(EncodedPacket& packet);

private:
  friend class MovieMuxer;
  /// The opened encoder, whose parameters its stream takes.
  const AVCodecContext* codecContext() const noexcept;
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace platform::movie
