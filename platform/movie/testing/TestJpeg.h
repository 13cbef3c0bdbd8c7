#pragma once
// JPEG frames for tests, made with FFmpeg's MJPEG encoder, as a webcam
// delivers them: the top half of the picture one colour, the bottom half
// another, so that a test sees which way up the rows came out.

#include <cstdint>
#include <vector>

namespace platform::movie::testing {

struct Rgb
{
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

/// A baseline JPEG of the size (even width and height), top half `top`, bottom half `bottom`.
std::vector<std::uint8_t> encodeTestJpeg(int width, int height, Rgb top, Rgb bottom);

} // namespace platform::movie::testing
