#pragma once
// Helpers of the resize, pyramid and warp tests: one real value written into
// and read from a pixel of any code, so that a case written once runs on all
// sixteen.
//
// writeValue puts the value into every channel (every byte of the colour
// codes, Y with neutral chroma for YUV, set from 0.5 up for BIT); readValue
// reads the channel that carries it (the first, R of ARGB_32U, Y of YUV).

#include "posekit/image/Image.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace posekit::test {

template <ov::image::ImageCode C> using GeometryPixel = typename ov::image::ImageCodeTraits<C>::PixelValue;

template <ov::image::ImageCode C> void writeValue(ov::image::Image<C>& image, int x, int y, double v)
{
  using namespace ov::image;
  using P = GeometryPixel<C>;
  if constexpr (C == BIT) {
    image.pixelAt(x, y).set(v >= 0.5);
  } else if constexpr (C == YUY2 || C == I420) {
    const auto b = static_cast<std::uint8_t>(std::lround(v));
    image.pixelAt(x, y).set(P{b, 128, 128});
  } else if constexpr (std::is_same_v<P, ov::image::detail::Bytes3> || std::is_same_v<P, ov::image::detail::Bytes4>) {
    P p;
    p.fill(static_cast<std::uint8_t>(std::lround(v)));
    image.pixelAt(x, y).set(p);
  } else if constexpr (std::is_floating_point_v<P>) {
    image.pixelAt(x, y).set(static_cast<P>(v));
  } else {
    image.pixelAt(x, y).set(static_cast<P>(std::llround(v)));
  }
}

template <ov::image::ImageCode C> double readValue(const ov::image::Image<C>& image, int x, int y)
{
  using namespace ov::image;
  const auto p = image.pixelAt(x, y).get();
  if constexpr (C == BIT)
    return p ? 1.0 : 0.0;
  else if constexpr (C == ARGB_32U)
    return p[1];
  else if constexpr (std::is_class_v<decltype(p)>)
    return p[0];
  else
    return static_cast<double>(p);
}

/// An image of code C and size (cols, rows) holding f(x, y), written with writeValue.
template <ov::image::ImageCode C, class F> ov::image::Image<C> imageOfValues(int cols, int rows, F f)
{
  ov::image::Image<C> image(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      writeValue(image, x, y, f(x, y));
  return image;
}

/// A typical value scale of the code: 1 for the 8-bit codes, more for the wider ones, so
/// that cases written in 8-bit units exercise their range.
template <ov::image::ImageCode C> constexpr double valueScale()
{
  using namespace ov::image;
  if constexpr (C == GRAY_16U || C == GRAY_16S)
    return 100.0;
  else if constexpr (C == GRAY_32U || C == GRAY_32S || C == GRAY_64U || C == GRAY_64F ||
                     C == GRAY_32F)
    return 1000.0;
  else
    return 1.0;
}

/// The lowest value a code holds, so that cases can place their values.
template <ov::image::ImageCode C> constexpr double valueOffset()
{
  using namespace ov::image;
  return C == GRAY_8S ? -128.0 : 0.0;
}

} // namespace posekit::test
