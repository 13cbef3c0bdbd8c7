#include "platform/movie/FrameScaler.h"

namespace platform::movie::detail {

namespace {

// The plain format of JPEG's full-range ones, which libswscale takes only with a complaint;
// the range is set on the scaler instead.
AVPixelFormat plainFormat(AVPixelFormat format, bool& fullRange)
{
  fullRange = true;
  switch (format) {
  case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
  case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
  case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
  case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
  case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
  default: fullRange = false; return format;
  }
}

} // namespace

const std::uint8_t* FrameScaler::convert(const AVFrame* frame, std::ptrdiff_t& step)
{
  const int width = frame->width, height = frame->height;
  bool fullRange = false;
  const AVPixelFormat source = plainFormat(static_cast<AVPixelFormat>(frame->format), fullRange);
  fullRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
  if (!_scale || source != _format || fullRange != _fullRange || width != _width ||
      height != _height) {
    _scale.reset(sws_getContext(width, height, source, width, height, _output,
                                SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!_scale)
      throwMovieError(AVERROR(EINVAL));
    _format = source;
    _fullRange = fullRange;
    _width = width;
    _height = height;
    if (fullRange) {
      const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
      if (sws_setColorspaceDetails(_scale.get(), coefficients, 1, coefficients, 1, 0, 1 << 16,
                                   1 << 16) < 0) {
        _scale.reset();
        throwMovieError(AVERROR(EINVAL));
      }
    }
  }
  const int bytesPerPixel = _output == AV_PIX_FMT_ARGB || _output == AV_PIX_FMT_BGRA ? 4 : 3;
  // Rows 32-byte aligned with room behind the last one for the scaler's vector stores.
  step = (std::ptrdiff_t{width} * bytesPerPixel + 31) & ~std::ptrdiff_t{31};
  _pixels.resize(static_cast<std::size_t>(step * height + 64));
  std::uint8_t* rows[4] = {_pixels.data(), nullptr, nullptr, nullptr};
  int steps[4] = {static_cast<int>(step), 0, 0, 0};
  if (sws_scale(_scale.get(), frame->data, frame->linesize, 0, height, rows, steps) != height)
    throwMovieError(AVERROR(EINVAL));
  return _pixels.data();
}

} // namespace platform::movie::detail
