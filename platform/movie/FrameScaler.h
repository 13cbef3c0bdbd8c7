#pragma once
// Private to platform/movie, for its implementation files only (it brings
// FFmpeg's headers): decoded frames converted by libswscale into packed
// pixels, the scaler kept while the frames' format and range stay the same.

#include "platform/movie/LibavSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::movie::detail {

class FrameScaler
{
public:
  explicit FrameScaler(AVPixelFormat output) : _output(output) {}

  /// The frame in the output format, top row first, rows step bytes apart (32-byte aligned);
  /// valid until the next call.
  /// - throws MovieError when it cannot be converted.
  const std::uint8_t* convert(const AVFrame* frame, std::ptrdiff_t& step);

private:
  AVPixelFormat _output;
  std::unique_ptr<SwsContext, ScaleFreer> _scale;
  // What the scaler was made for: this size, format and range.
  int _width = 0;
  int _height = 0;
  AVPixelFormat _format = AV_PIX_FMT_NONE;
  bool _fullRange = false;
  std::vector<std::uint8_t> _pixels;
};

} // namespace platform::movie::detail
