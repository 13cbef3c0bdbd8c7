#pragma once
// platform::movie::FrameConverter: turns the frames of a capture device into
// BGR rows stored bottom-up, each row padded to four bytes (the layout of an
// RGB24 bitmap). Compressed frames (MJPG, H264) go through libavcodec's
// decoder, raw ones (YUYV, UYVY, GREY, YU12, NV12, RGB3) straight through
// libswscale.
//
//   FrameConverter converter(kPixelMJPG, 640, 480);
//   std::vector<std::uint8_t> rows(converter.outputSize());
//   if (converter.convert(jpeg.data(), jpeg.size(), rows.data())) ...
//
// Not synchronised: one converter serves one stream.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::movie {

class FrameConverter
{
public:
  /// Whether frames of the pixel format (a capture system's code) can be converted.
  static bool supports(std::uint32_t pixelFormat) noexcept;

  /// - throws MovieError for an unsupported format or size.
  FrameConverter(std::uint32_t pixelFormat, int width, int height);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  /// Bytes of one converted frame: height rows of width x 3 bytes rounded up to four.
  std::size_t outputSize() const noexcept;
  std::size_t rowBytes() const noexcept;

  /// Converts one frame into out (outputSize() bytes); false, leaving out unspecified, for a
  /// frame that does not decode, is too short, or has another size.
  bool convert(const std::uint8_t* data, std::size_t size, std::uint8_t* out);

private:
  struct State;
  std::unique_ptr<State> _state;
};

} // namespace platform::movie
