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
  /// Bytes behind the last row of its output that libswscale's vector stores may write.
  static constexpr std::ptrdiff_t kSlackBytes = 64;

  explicit FrameScaler(AVPixelFormat output) : _output(output) {}

  /// The frame in the output format, top row first, rows step bytes apart (32-byte aligned);
  /// valid until the next call.
  /// - throws MovieError when it cannot be converted.
  const std::uint8_t* convert(const AVFrame* frame, std::ptrdiff_t& step);
  /// The frame in the output format written into the caller's rows: the top row at top, each
  /// next row step bytes further (negative: up through memory, as a bitmap stored bottom row
  /// first lays them out), and kSlackBytes behind the row at the highest address that may be
  /// overwritten. Rows whose start and step are multiples of 16 bytes (what libswscale's
  /// vector stores take at full speed) receive the conversion itself; others a copy of
  /// convert's rows.
  /// - throws MovieError when it cannot be converted.
  void convertInto(const AVFrame* frame, std::uint8_t* top, std::ptrdiff_t step);

private:
  /// The scaler for the frame's size, format and range.
  void prepare(const AVFrame* frame);
  int bytesPerPixel() const noexcept;
  /// libswscale's conversion into rows step bytes apart, top row first.
  void scale(const AVFrame* frame, std::uint8_t* top, std::ptrdiff_t step);

  AVPixelFormat _output;
  std::unique_ptr<SwsContext, ScaleFreer> _scale;
  // What the scaler was made for: this size, format and range.
  int _width = 0;
  int _height = 0;
  AVPixelFormat _format = AV_PIX_FMT_NONE;
  bool _fullRange = false;
  std::vector<std::uint8_t> _pixels;
  /// One row, for turning converted rows upside down in place.
  std::vector<std::uint8_t> _row;
};

} // namespace platform::movie::detail
