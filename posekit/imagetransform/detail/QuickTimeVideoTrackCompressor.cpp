/*
 * Turns pixel buffers into H.264 packets with one encoder and appends them to one video stream of
 * a shared muxer. Opening creates the encoder first, since the muxer's stream is made from it.
 * Each frame is then sent, and the packets that are ready are fetched, passed through the optional
 * filter and written, and their display times noted. A count of frames sent but not yet written
 * links these steps and tells flush whether there is anything to drain. Failures of the movie
 * library leave as QuickTime errors.
 */
#include "posekit/imagetransform/detail/QuickTimeVideoTrackCompressor.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/PreconditionText.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieMuxer.h"
#include "platform/movie/VideoEncoder.h"

#include <new>

namespace ov::image::io::movie {

X264RateControl x264RateControl(int codec_quality) noexcept
{
  // Codec quality onto x264, the highest entry at or below the quality. 1024 asks for
  // lossless coding, which x264 does with a quantiser of 0 (of the 4:2:0 picture: the
  // conversion from RGB is the only loss); the others are constant rate factors, lower
  // meaning better, 23 being x264's own default.
  struct Entry
  {
    int codec_quality;
    X264RateControl rate_control;
  };
  static constexpr Entry kTable[] = {
      {1024, {0, 0.0}},   // QUALITY_LOSSLESS
      {1023, {-1, 12.0}}, // QUALITY_MAX
      {768, {-1, 18.0}},  // QUALITY_HIGH
      {512, {-1, 23.0}},  // QUALITY_NORMAL
      {256, {-1, 28.0}},  // QUALITY_LOW
      {0, {-1, 35.0}},    // QUALITY_MIN
  };
  // The first match is returned, so the table must stay in descending order. Quality 900, for
  // example, passes over 1024 and 1023 and takes the 768 entry, a rate factor of 18.0.
  for (const Entry& e : kTable)
    if (codec_quality >= e.codec_quality)
      return e.rate_control;
  // Reached by negative qualities alone, which lie below the last entry's 0.
  return kTable[std::size(kTable) - 1].rate_control;
}

QuickTimeVideoTrackCompressor::QuickTimeVideoTrackCompressor() = default;

// Frames the encoder still holds are dropped, not written; flush must come first to keep them.
QuickTimeVideoTrackCompressor::~QuickTimeVideoTrackCompressor()
{
  reset();
}

void QuickTimeVideoTrackCompressor::open(
    const std::shared_ptr<::platform::movie::MovieMuxer>& muxer, const ov::vector::iVector2& size,
    std::uint32_t codec_type, int codec_quality, std::int32_t time_scale,
    std::int64_t frame_duration)
{
  OV_PRECONDITION_TEXT(muxer != nullptr, "muxer != NULL");
  reset();
  try {
    createCompressionSession(size[0], size[1], codec_type, codec_quality, time_scale,
                             frame_duration);
    try {
      _stream = muxer->addVideoStream(*_compression_session);
    } catch (const ::platform::movie::MovieError& e) {
      throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
    }
    _muxer = muxer;
  } catch (...) {
    // Frees the encoder when the muxer refuses the stream, so a failed open leaves the object
    // closed.
    reset();
    throw;
  }
}

void QuickTimeVideoTrackCompressor::createCompressionSession(int cols, int rows,
                                                             std::uint32_t codec_type,
                                                             int codec_quality,
                                                             std::int32_t time_scale,
                                                             std::int64_t frame_duration)
{
  OV_PRECONDITION_TEXT(_compression_session == nullptr, "_compression_session == NULL");
  if (codec_type != H264_CODEC)
    throwQuickTimeFailure(BAD_PARAMETER, OV_SOURCE_LOCATION());
  ::platform::movie::EncoderSettings settings;
  settings.width = cols;
  settings.height = rows;
  settings.timeScale = time_scale;
  settings.frameDuration = frame_duration;
  const X264RateControl rate_control = x264RateControl(codec_quality);
  settings.qp = rate_control.qp;
  settings.crf = rate_control.crf;
  settings.maxKeyFrameInterval = 30;
  try {
    _compression_session = std::make_unique<::platform::movie::VideoEncoder>(settings);
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
  } catch (const std::bad_alloc&) {
    throwQuickTimeFailure(OUT_OF_MEMORY, OV_SOURCE_LOCATION());
  }
}

void QuickTimeVideoTrackCompressor::writeFrame(const PixelBuffer& pixel_buffer,
                                               std::int64_t display_time,
                                               std::int64_t display_duration,
                                               std::uint32_t /*valid_time_flags*/)
{
  OV_PRECONDITION_TEXT(_compression_session != nullptr, "_compression_session != NULL");
  if (pixel_buffer.pixelFormat != 24 && pixel_buffer.pixelFormat != 32)
    throwQuickTimeFailure(BAD_PARAMETER, OV_SOURCE_LOCATION());
  // Counts frames accepted but not yet written: with five sent and three packets given out, it is
  // 2. A refused frame is taken off again below.
  ++_frames_buffered;
  try {
    _compression_session->send(
        ::platform::movie::PixelFrame{pixel_buffer.width, pixel_buffer.height, pixel_buffer.step,
                                      pixel_buffer.base},
        pixel_buffer.pixelFormat == 32 ? ::platform::movie::PixelFormat::ARGB
                                       : ::platform::movie::PixelFormat::RGB24,
        display_time, display_duration);
  } catch (const ::platform::movie::MovieError& e) {
    --_frames_buffered;
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
  }
  writeReadyFrames("QuickTime function call failed");
}

void QuickTimeVideoTrackCompressor::writeReadyFrames(const ov::string::String& step)
{
  ::platform::movie::EncodedPacket packet;
  // One frame sent may make no packet ready, or several, so this asks until the encoder has none.
  for (;;) {
    try {
      if (!_compression_session->receive(packet))
        return;
    } catch (const ::platform::movie::MovieError& e) {
      throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION(), step);
    }
    writeEncodedFrameToMovie(packet);
  }
}

void QuickTimeVideoTrackCompressor::flush()
{
  // A zero count makes a repeated call do nothing: encodedDisplayTimes after flushAndSave does not
  // end the encoder a second time.
  if (!_compression_session || _frames_buffered == 0)
    return;
  const ov::string::String step = "Failed to flush compression session";
  try {
    try {
      _compression_session->sendEnd();
    } catch (const ::platform::movie::MovieError& e) {
      throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION(), step);
    }
    writeReadyFrames(step);
  } catch (...) {
    // This also clears the display times, so after a failed flush no partial list can be read.
    reset();
    throw;
  }
  _frames_buffered = 0;
}

void QuickTimeVideoTrackCompressor::flushAndSave()
{
  flush();
}

std::vector<std::int64_t> QuickTimeVideoTrackCompressor::encodedDisplayTimes()
{
  // Without the flush, frames held back for reordering would be missing. The list is in decode
  // order, so times such as 0, 2, 1, 3 are normal.
  flush();
  return _display_times;
}

void QuickTimeVideoTrackCompressor::writeEncodedFrameToMovie(
    ::platform::movie::EncodedPacket& encoded_frame)
{
  OV_PRECONDITION(_frames_buffered > 0);
  --_frames_buffered;
  // The filter gets the packet by reference, so its changes reach the muxer.
  if (_filter)
    _filter(encoded_frame);
  try {
    _muxer->write(_stream, encoded_frame);
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
  }
  // Noted only once the muxer has taken the packet, so that the list matches the frames written.
  _display_times.push_back(encoded_frame.displayTime);
}

// The filter is kept, so it still applies after the next open. Only this object's share of the
// muxer is given up, and -1 marks that no stream is held.
void QuickTimeVideoTrackCompressor::reset() noexcept
{
  _frames_buffered = 0;
  _display_times.clear();
  _compression_session.reset();
  _muxer.reset();
  _stream = -1;
}

} // namespace ov::image::io::movie
