/*
 * Turns one captured frame at a time into bottom-up BGR rows. The constructor picks one of two
 * paths by pixel format: a libavcodec decoder, or a raw layout whose planes are pointed at the
 * caller's bytes. Both fill the same AVFrame, which the scaler converts to top-down BGR24 before
 * convert copies the rows out in reverse. The frame, packet and buffers are reused between calls,
 * so calls must not overlap.
 */
#include "platform/movie/FrameConverter.h"

#include "platform/movie/FrameScaler.h"
#include "platform/movie/LibavSupport.h"
#include "platform/videocapture/CaptureSystem.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <exception>
#include <vector>

namespace platform::movie {

namespace vc = platform::videocapture;
using namespace detail;

namespace {

AVCodecID codecOf(std::uint32_t pixelFormat) noexcept
{
  switch (pixelFormat) {
  case vc::kPixelMJPG: return AV_CODEC_ID_MJPEG;
  case vc::kPixelH264: return AV_CODEC_ID_H264;
  default: return AV_CODEC_ID_NONE;
  }
}

AVPixelFormat rawFormatOf(std::uint32_t pixelFormat) noexcept
{
  switch (pixelFormat) {
  case vc::kPixelYUYV: return AV_PIX_FMT_YUYV422;
  case vc::kPixelUYVY: return AV_PIX_FMT_UYVY422;
  case vc::kPixelGREY: return AV_PIX_FMT_GRAY8;
  case vc::kPixelYU12: return AV_PIX_FMT_YUV420P;
  case vc::kPixelNV12: return AV_PIX_FMT_NV12;
  case vc::kPixelRGB24: return AV_PIX_FMT_RGB24;
  case vc::kPixelBGR24: return AV_PIX_FMT_BGR24;
  default: return AV_PIX_FMT_NONE;
  }
}

} // namespace

struct FrameConverter::State
{
  int width = 0;
  int height = 0;
  AVPixelFormat raw = AV_PIX_FMT_NONE;
  // Null for raw formats; convert chooses its path by this pointer, and raw stays AV_PIX_FMT_NONE
  // when it is set.
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  FrameScaler scaler{AV_PIX_FMT_BGR24};
  std::vector<std::uint8_t> padded;
};

bool FrameConverter::supports(std::uint32_t pixelFormat) noexcept
{
  const AVCodecID codec = codecOf(pixelFormat);
  // A compressed format counts only if the installed libavcodec has its decoder, so the answer can
  // differ between machines.
  if (codec != AV_CODEC_ID_NONE)
    return avcodec_find_decoder(codec) != nullptr;
  return rawFormatOf(pixelFormat) != AV_PIX_FMT_NONE;
}

FrameConverter::FrameConverter(std::uint32_t pixelFormat, int width, int height)
    : _state(std::make_unique<State>())
{
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !supports(pixelFormat) ||
      !_state->frame || !_state->packet)
    throwMovieError(AVERROR(EINVAL));
  _state->width = width;
  _state->height = height;
  const AVCodecID id = codecOf(pixelFormat);
  if (id == AV_CODEC_ID_NONE) {
    _state->raw = rawFormatOf(pixelFormat);
    return;
  }
  const AVCodec* decoder = avcodec_find_decoder(id);
  _state->codec.reset(avcodec_alloc_context3(decoder));
  if (!_state->codec)
    throwMovieError(AVERROR(ENOMEM));
  // Frame threading would hold pictures back for later packets, while convert expects the picture
  // right after sending its packet.
  _state->codec->thread_count = 1;
  check(avcodec_open2(_state->codec.get(), decoder, nullptr));
}

FrameConverter::~FrameConverter() = default;

std::size_t FrameConverter::rowBytes() const noexcept
{
  // Rounds up to a multiple of four: width 5 gives 15 bytes, stored as 16.
  return (static_cast<std::size_t>(_state->width) * 3 + 3) & ~std::size_t{3};
}

std::size_t FrameConverter::outputSize() const noexcept
{
  return rowBytes() * static_cast<std::size_t>(_state->height);
}

bool FrameConverter::convert(const std::uint8_t* data, std::size_t size, std::uint8_t* out)
{
  State& s = *_state;
  AVFrame* frame = s.frame.get();
  av_frame_unref(frame);
  try {
    if (s.codec) {
      // The upper limit keeps the size within the packet's int field.
      if (size == 0 || size > (1u << 30))
        return false;
      // The decoders read up to a padding's worth past the end.
      s.padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
      std::memcpy(s.padded.data(), data, size);
      std::memset(s.padded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
      AVPacket* packet = s.packet.get();
      av_packet_unref(packet);
      packet->data = s.padded.data();
      packet->size = static_cast<int>(size);
      if (avcodec_send_packet(s.codec.get(), packet) < 0)
        return false;
      if (avcodec_receive_frame(s.codec.get(), frame) < 0)
        return false;
    } else {
      // Alignment 1 means rows without padding: YUYV at 640x480 needs 614400 bytes. Longer input
      // is accepted and its tail ignored.
      const int needed = av_image_get_buffer_size(s.raw, s.width, s.height, 1);
      if (needed < 0 || size < static_cast<std::size_t>(needed))
        return false;
      if (av_image_fill_arrays(frame->data, frame->linesize, data, s.raw, s.width, s.height, 1) < 0)
        return false;
      frame->width = s.width;
      frame->height = s.height;
      frame->format = s.raw;
    }
    // A decoded picture carries its own size, but out is sized for the constructor's, so a
    // mismatch must stop before the copy.
    if (frame->width != s.width || frame->height != s.height)
      return false;
    std::ptrdiff_t step = 0;
    const std::uint8_t* rows = s.scaler.convert(frame, step);
    const std::size_t row = rowBytes();
    const std::size_t used = static_cast<std::size_t>(s.width) * 3;
    for (int y = 0; y < s.height; ++y) {
      // Row 0 of the picture goes last. At width 5 the scaler's step is 32 while row is 16, so the
      // two strides must not be mixed.
      std::uint8_t* target = out + row * static_cast<std::size_t>(s.height - 1 - y);
      std::memcpy(target, rows + step * y, used);
      std::memset(target + used, 0, row - used);
    }
  } catch (const std::exception&) {
    // Scaler and allocation failures become false, like a bad frame.
    return false;
  }
  // Decoded pictures hold references to release; raw planes only borrow data, so their pointers
  // are cleared before the caller reuses it.
  if (s.codec)
    av_frame_unref(frame);
  else
    std::memset(frame->data, 0, sizeof(frame->data));
  return true;
}

} // namespace platform::movie
