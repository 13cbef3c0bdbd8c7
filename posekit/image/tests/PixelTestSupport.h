#pragma once
// Helpers of the pixel-operation tests: reproducible pseudo-random images and typed pixel
// reads and writes.

#include "posekit/image/Image.h"

#include <cstdint>

namespace posekit::test {

/// A linear congruential sequence: the same images on every machine.
class Lcg
{
public:
  explicit Lcg(std::uint32_t seed) : _state(seed) {}
  std::uint32_t next()
  {
    _state = _state * 1664525u + 1013904223u;
    return _state >> 8;
  }

private:
  std::uint32_t _state;
};

template <ov::image::ImageCode C> auto pixel(const ov::image::Image<C>& image, int x, int y)
{
  return image.pixelAt(x, y).get();
}

template <ov::image::ImageCode C, class V>
void setPixel(ov::image::Image<C>& image, int x, int y, V v)
{
  image.pixelAt(x, y).set(static_cast<typename ov::image::ImageCodeTraits<C>::PixelValue>(v));
}

/// Every pixel from values in [lo, hi].
template <ov::image::ImageCode C>
void fillRandom(ov::image::Image<C>& image, std::uint32_t seed, int lo = 0, int hi = 255)
{
  Lcg lcg(seed);
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      setPixel(image, x, y, lo + static_cast<int>(lcg.next() % std::uint32_t(hi - lo + 1)));
}

inline ov::image::Image<ov::image::GRAY_8U> randomGray(int cols, int rows, std::uint32_t seed,
                                                       int lo = 0, int hi = 255)
{
  ov::image::Image<ov::image::GRAY_8U> image(ov::vector::iVector2(cols, rows));
  fillRandom(image, seed, lo, hi);
  return image;
}

} // namespace posekit::test
