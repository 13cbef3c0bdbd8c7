#pragma once
// Private to platform/movie, for its implementation files only (it brings
// FFmpeg's headers): FFmpeg's negative error numbers thrown as MovieError
// with FFmpeg's text, owners of FFmpeg's objects, and the demuxer opened as
// the movie layer reads files.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::movie::detail {

[[noreturn]] void throwMovieError(int code);

/// Throws a negative result.
inline void check(int result)
{
  if (result < 0)
    throwMovieError(result);
}

/// Whether a receive call of a codec gave something: false while it has nothing ready
/// (EAGAIN) and at its end (EOF, which sets drained); other failures thrown.
inline bool received(int result, bool& drained)
{
  if (result == AVERROR(EAGAIN))
    return false;
  if (result == AVERROR_EOF) {
    drained = true;
    return false;
  }
  check(result);
  return true;
}

struct InputCloser
{
  void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecCloser
{
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct FrameFreer
{
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketFreer
{
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct ScaleFreer
{
  void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

/// The movie file opened by the QuickTime demuxer with its timestamps as stored: edit lists
/// are not applied.
/// - throws MovieError when it cannot be opened.
Input openStoredTimes(const std::string& path);

/// The stream of the tkhd id, null when there is none.
AVStream* streamOf(AVFormatContext* context, std::uint32_t trackId);

// The decoder may allocate this many times the pixels the description promises, with a margin
// of kSideAllowance on each side (codecs pad their coded size to blocks and vector widths), and
// never less than kLeastPixels: a codec's scratch buffers have a size of their own for small
// pictures (MPEG-4 and WMV ask for 192 x 280 pixels at 16 x 16, above the 25 600 the margins give).
inline std::int64_t decoderPixelLimit(int width, int height)
{
  constexpr std::int64_t kPixelAllowance = 4;
  constexpr std::int64_t kSideAllowance = 64;
  constexpr std::int64_t kLeastPixels = std::int64_t{1} << 20;
  return std::max(kLeastPixels, kPixelAllowance * (width + kSideAllowance) * (height + kSideAllowance));
}

} // namespace platform::movie::detail
