#include "platform/movie/FrameScaler.h"

#include <cstring>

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

void FrameScaler::prepare(const AVFrame* frame)
{
  const int width = frame->width, height = frame->height;
  bool fullRange = false;
  const AVPixelFormat source = plainFormat(static_cast<AVPixelFormat>(frame->format), fullRange);
  fullRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
  if (_scale && source == _format && fullRange == _fullRange && width == _width && height == _height)
    return;
  _scale.reset(sws_getContext(width, height, source, width, height, _output, SWS_BILINEAR | SWS_ACCURATE_RND,
                              nullptr, nullptr, nullptr));
  if (!_scale)
    throwMovieError(AVERROR(EINVAL));
  _format = source;
  _fullRange = fullRange;
  _width = width;
  _height = height;
  if (fullRange) {
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    if (sws_setColorspaceDetails(_scale.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16) < 0) {
      _scale.reset();
      throwMovieError(AVERROR(EINVAL));
    }
  }
}

int FrameScaler::bytesPerPixel() const noexcept
{
  return _output == AV_PIX_FMT_ARGB || _output == AV_PIX_FMT_BGRA ? 4 : 3;
}

void FrameScaler::scale(const AVFrame* frame, std::uint8_t* top, std::ptrdiff_t step)
{
  std::uint8_t* rows[4] = {top, nullptr, nullptr, nullptr};
  int steps[4] = {static_cast<int>(step), 0, 0, 0};
  if (sws_scale(_scale.get(), frame->data, frame->linesize, 0, frame->height, rows, steps) != frame->height)
    throwMovieError(AVERROR(EINVAL));
}

const std::uint8_t* FrameScaler::convert(const AVFrame* frame, std::ptrdiff_t& step)
{
  prepare(frame);
  // Rows 32-byte aligned with room behind the last one for the scaler's vector stores.
  step = (std::ptrdiff_t{frame->width} * bytesPerPixel() + 31) & ~std::ptrdiff_t{31};
  _pixels.resize(static_cast<std::size_t>(step * frame->height + kSlackBytes));
  scale(frame, _pixels.data(), step);
  return _pixels.data();
}

void FrameScaler::convertInto(const AVFrame* frame, std::uint8_t* top, std::ptrdiff_t step)
{
  const int height = frame->height;
  const std::size_t rowBytes = static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(bytesPerPixel());
  // The rows from the lowest address up.
  std::uint8_t* const lowest = step < 0 ? top + std::ptrdiff_t{height - 1} * step : top;
  const std::ptrdiff_t up = step < 0 ? -step : step;
  if (reinterpret_cast<std::uintptr_t>(lowest) % 16 != 0 || up % 16 != 0) {
    std::ptrdiff_t ownStep = 0;
    const std::uint8_t* own = convert(frame, ownStep);
    for (int y = 0; y < height; ++y)
      std::memcpy(top + std::ptrdiff_t{y} * step, own + std::ptrdiff_t{y} * ownStep, rowBytes);
    return;
  }
  prepare(frame);
  // libswscale writes each row at its place going up through memory, where a row's vector
  // stores run over into the next one, written after it, or into the slack. Rows that go
  // down through memory are written top row first and turned upside down after.
  scale(frame, lowest, up);
  if (step > 0)
    return;
  _row.resize(rowBytes);
  for (int y = 0, mirror = height - 1; y < mirror; ++y, --mirror) {
    std::uint8_t* a = lowest + std::ptrdiff_t{y} * up;
    std::uint8_t* b = lowest + std::ptrdiff_t{mirror} * up;
    std::memcpy(_row.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, _row.data(), rowBytes);
  }
}

} // namespace platform::movie::detail
