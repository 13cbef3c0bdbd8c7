#pragma once
// Helpers of the correlation tests: random and drawn 8-bit images, images that
// share a buffer ending exactly at their last pixel, and an NCC computed
// directly from pixels.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Create.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

namespace posekit::test {

using Gray8 = ov::image::Image<ov::image::GRAY_8U>;
using Gray32f = ov::image::Image<ov::image::GRAY_32F>;

/// A repeatable generator of pixel values in [low, high].
class PixelSource
{
public:
  explicit PixelSource(std::uint32_t seed) : _state(seed) {}
  std::uint8_t next(int low = 0, int high = 255)
  {
    _state = _state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(low + int((_state >> 8) % std::uint32_t(high - low + 1)));
  }

private:
  std::uint32_t _state;
};

inline void fillRandom(Gray8& image, std::uint32_t seed, int low = 0, int high = 255)
{
  PixelSource source(seed);
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      image.rowPointer(y)[x] = source.next(low, high);
}

inline std::shared_ptr<Gray8> randomImage(int cols, int rows, std::uint32_t seed, int low = 0,
                                          int high = 255)
{
  auto image = std::make_shared<Gray8>(ov::vector::iVector2(cols, rows));
  fillRandom(*image, seed, low, high);
  return image;
}

inline void fillWith(Gray8& image, const std::function<int(int, int)>& value)
{
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      image.rowPointer(y)[x] = static_cast<std::uint8_t>(value(x, y));
}

/// A separate image holding roi of source.
inline std::shared_ptr<Gray8> cut(const Gray8& source, const ov::geom::iRect2D& roi)
{
  auto part = std::make_shared<Gray8>();
  ov::image::ops::create::copy(source, roi, *part);
  return part;
}

/// An image whose memory ends right after its last pixel: rows 32-byte aligned, a step of
/// the row rounded up to 32 bytes, and nothing after the last row's last pixel, so that the
/// address sanitizer reports any read past it. Holds a copy of pixels.
inline std::shared_ptr<Gray8> tightImage(const Gray8& pixels)
{
  const int step = (pixels.cols() + 31) / 32 * 32;
  const std::size_t bytes = std::size_t(step) * (pixels.rows() - 1) + pixels.cols();
  auto* memory = static_cast<unsigned char*>(::operator new[](bytes, std::align_val_t(32)));
  std::shared_ptr<void> owner(memory,
                              [](void* p) { ::operator delete[](p, std::align_val_t(32)); });
  for (int y = 0; y < pixels.rows(); ++y)
    for (int x = 0; x < pixels.cols(); ++x)
      memory[std::size_t(y) * step + x] = pixels.rowPointer(y)[x];
  auto image = std::make_shared<Gray8>();
  image->shareMemory(pixels.size(), memory, step, owner);
  return image;
}

/// The NCC of tpl's roi at the window of source whose top-left pixel is (x, y), from the
/// pixels directly, in long double.
inline double directNcc(const Gray8& source, int x, int y, const Gray8& tpl,
                        const ov::geom::iRect2D& roi)
{
  long double s = 0, s2 = 0, t = 0, t2 = 0, st = 0;
  for (int r = 0; r < roi.rows(); ++r)
    for (int c = 0; c < roi.cols(); ++c) {
      const long double a = source.rowPointer(y + r)[x + c];
      const long double b = tpl.rowPointer(roi.y() + r)[roi.x() + c];
      s += a;
      s2 += a * a;
      t += b;
      t2 += b * b;
      st += a * b;
    }
  const long double n = (long double)roi.cols() * roi.rows();
  const long double den = (n * s2 - s * s) * (n * t2 - t * t);
  return den == 0 ? 0.0 : double((n * st - s * t) / std::sqrt(den));
}

inline float mapAt(const Gray32f& map, int u, int v)
{
  return reinterpret_cast<const float*>(map.rowPointer(v))[u];
}

} // namespace posekit::test
