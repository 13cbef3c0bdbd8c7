#pragma once
// Private to posekit/image: the pixel-wise conversions, region row by region
// row over raw row pointers (the same addresses as the pixel records of
// SharedPixel.h, without a counted reference per pixel: the caller holds both
// images for the whole call).
//
// A source pixel is read as a bool (BIT), an element (gray codes), an Rgb
// (colour codes, alpha ignored) or a Yuv (its Y with the chroma it shares); the
// pixel rule turns it into what the destination takes, of the same four kinds,
// colours written with alpha 255 and YUV pixels writing all three bytes, so
// that a shared chroma sample keeps the last pixel's values.

#include "posekit/image/ImageCodeTraits.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/LosslessConversion.h"
#include "posekit/image/detail/ConvertRoutines.h"
#include "posekit/image/detail/ConvertValue.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace ov::image::ops::convert::detail {

struct Rgb
{
  std::uint8_t r, g, b;
};

struct Yuv
{
  std::uint8_t y, u, v;
};

/// Byte positions of red, green, blue and alpha in the colour codes.
template <ImageCode C> struct ColourBytes;
template <> struct ColourBytes<BGRA_32U>
{
  static constexpr int bytes = 4, r = 2, g = 1, b = 0, alpha = 3;
};
template <> struct ColourBytes<ARGB_32U>
{
  static constexpr int bytes = 4, r = 1, g = 2, b = 3, alpha = 0;
};
template <> struct ColourBytes<BGR_24U>
{
  static constexpr int bytes = 3, r = 2, g = 1, b = 0, alpha = -1;
};
template <> struct ColourBytes<RGB_24U>
{
  static constexpr int bytes = 3, r = 0, g = 1, b = 2, alpha = -1;
};

template <ImageCode C> using Element = typename ImageCodeTraits<C>::PixelValue;

inline const std::uint8_t* rowOf(const ImagePlane& plane, std::int32_t y) noexcept
{
  return plane.rowPointer(y);
}
inline std::uint8_t* rowOf(ImagePlane& plane, std::int32_t y) noexcept
{
  return plane.rowPointer(y);
}

/// Reads pixels x + j of source row y.
template <ImageCode C> class RowReader
{
public:
  RowReader(const ImageBase& src, std::int32_t x, std::int32_t y) noexcept
  {
    const ImagePlane& p = src.plane(0u);
    if constexpr (C == I420) {
      _row = rowOf(p, y) + x;
      _u = rowOf(src.plane(1u), y / 2);
      _v = rowOf(src.plane(2u), y / 2);
      _x = x;
    } else if constexpr (C == BIT || C == YUY2) {
      _row = rowOf(p, y);
      _x = x;
    } else {
      _row = rowOf(p, y) + std::ptrdiff_t{x} * (ImageCodeTraits<C>::bitsPerPixel / 8);
    }
  }

  auto get(std::int32_t j) const noexcept
  {
    if constexpr (C == BIT) {
      const std::int64_t bit = std::int64_t{_x} + j;
      return (_row[bit / 8] & (0x80u >> (bit & 7))) != 0;
    } else if constexpr (isColourCode(C)) {
      using B = ColourBytes<C>;
      const std::uint8_t* p = _row + std::ptrdiff_t{j} * B::bytes;
      return Rgb{p[B::r], p[B::g], p[B::b]};
    } else if constexpr (C == YUY2) {
      const std::int32_t x = _x + j;
      const std::uint8_t* pair = _row + std::ptrdiff_t{4} * (x / 2);
      return Yuv{_row[std::ptrdiff_t{2} * x], pair[1], pair[3]};
    } else if constexpr (C == I420) {
      const std::int32_t cx = (_x + j) / 2;
      return Yuv{_row[j], _u[cx], _v[cx]};
    } else {
      Element<C> v;
      std::memcpy(&v, _row + std::ptrdiff_t{j} * sizeof v, sizeof v);
      return v;
    }
  }

private:
  const std::uint8_t* _row = nullptr;
  const std::uint8_t* _u = nullptr;
  const std::uint8_t* _v = nullptr;
  std::int32_t _x = 0;
};

/// Writes pixels j of destination row y.
template <ImageCode C> class RowWriter
{
public:
  RowWriter(ImageBase& dst, std::int32_t y) noexcept : _row(rowOf(dst.plane(0u), y))
  {
    if constexpr (C == I420) {
      _u = rowOf(dst.plane(1u), y / 2);
      _v = rowOf(dst.plane(2u), y / 2);
    }
  }

  template <class V> void put(std::int32_t j, const V& value) const noexcept
  {
    if constexpr (C == BIT) {
      static_assert(std::is_same_v<V, bool>);
      const auto mask = static_cast<std::uint8_t>(0x80u >> (j & 7));
      std::uint8_t& byte = _row[j / 8];
      byte = static_cast<std::uint8_t>(value ? (byte | mask) : (byte & ~mask));
    } else if constexpr (isColourCode(C)) {
      static_assert(std::is_same_v<V, Rgb>);
      using B = ColourBytes<C>;
      std::uint8_t* p = _row + std::ptrdiff_t{j} * B::bytes;
      p[B::r] = value.r;
      p[B::g] = value.g;
      p[B::b] = value.b;
      if constexpr (B::alpha >= 0)
        p[B::alpha] = 255;
    } else if constexpr (C == YUY2) {
      static_assert(std::is_same_v<V, Yuv>);
      std::uint8_t* pair = _row + std::ptrdiff_t{4} * (j / 2);
      _row[std::ptrdiff_t{2} * j] = value.y;
      pair[1] = value.u;
      pair[3] = value.v;
    } else if constexpr (C == I420) {
      static_assert(std::is_same_v<V, Yuv>);
      _row[j] = value.y;
      _u[j / 2] = value.u;
      _v[j / 2] = value.v;
    } else {
      static_assert(std::is_same_v<V, Element<C>>);
      std::memcpy(_row + std::ptrdiff_t{j} * sizeof value, &value, sizeof value);
    }
  }

private:
  std::uint8_t* _row;
  std::uint8_t* _u = nullptr;
  std::uint8_t* _v = nullptr;
};

/// The gray byte of a colour or YUV pixel.
template <class In> std::uint8_t grayByte(const In& in) noexcept
{
  if constexpr (std::is_same_v<In, Rgb>)
    return static_cast<std::uint8_t>(rgbToGray8(in.r, in.g, in.b));
  else
    return in.y;
}

/// The pixel rule of (S, D) under a method known when compiling (ignored by rules without
/// one).
template <ImageCode S, ImageCode D, int Method, class In> auto convertPixel(const In& in) noexcept
{
  if constexpr (D == BIT) {
    if constexpr (S == BIT)
      return in;
    else if constexpr (isColourCode(S) || isYuvCode(S))
      return grayByte(in) >= 127;
    else
      return bitOf(in);
  } else if constexpr (S == YUY2 && isColourCode(D)) {
    Rgb rgb;
    yuvToRgb8(in.y, in.u, in.v, rgb.r, rgb.g, rgb.b);
    return rgb;
  } else if constexpr (isColourCode(S) && isYuvCode(D)) {
    Yuv yuv;
    rgbToYuv8(in.r, in.g, in.b, yuv.y, yuv.u, yuv.v);
    return yuv;
  } else if constexpr (isColourCode(D) || isYuvCode(D)) {
    static_assert(S == BIT || isGrayCode(S));
    std::uint8_t v;
    if constexpr (S == BIT)
      v = in ? 255 : 0;
    else
      v = convertValue<std::uint8_t, Method>(in);
    if constexpr (isColourCode(D))
      return Rgb{v, v, v};
    else
      return Yuv{v, 128, 128};
  } else {
    using Out = Element<D>;
    if constexpr (S == BIT)
      return bitValue<Out>(in);
    else if constexpr (isColourCode(S) || isYuvCode(S))
      return convertValue<Out, Method>(grayByte(in));
    else
      return convertValue<Out, Method>(in);
  }
}

template <ImageCode S, ImageCode D, int Method>
void convertRegion(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst) noexcept
{
  for (std::int32_t i = 0; i < roi.rows(); ++i) {
    const RowReader<S> in(src, roi.x(), roi.y() + i);
    const RowWriter<D> out(dst, i);
    for (std::int32_t j = 0; j < roi.cols(); ++j)
      out.put(j, convertPixel<S, D, Method>(in.get(j)));
  }
}

/// A pixel-wise routine made for one method, which it reports with event 7 (0 for the rules
/// without a method).
template <ImageCode S, ImageCode D, int Method>
bool convertPixelwise(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst)
{
  if (ov::image::detail::initFromSourceROI(src, roi, dst))
    convertRegion<S, D, Method>(src, roi, dst);
  ov::image::detail::notifyImageOperation(src, dst, Method);
  return isLosslessConversion(S, D);
}

/// A pixel-wise routine taking the method at run time: dst is sized first, and a method other
/// than 0 or 1 then fails at the first pixel; an empty region passes any method to event 7.
template <ImageCode S, ImageCode D>
bool convertPixelwiseMethod(const ImageBase& src, const ov::geom::iRect2D& roi, ImageBase& dst,
                            int method)
{
  if (ov::image::detail::initFromSourceROI(src, roi, dst)) {
    if (method == 0)
      convertRegion<S, D, 0>(src, roi, dst);
    else if (method == 1)
      convertRegion<S, D, 1>(src, roi, dst);
    else
      throwBadMethod(__LINE__, __FILE__);
  }
  ov::image::detail::notifyImageOperation(src, dst, method);
  return isLosslessConversion(S, D);
}

} // namespace ov::image::ops::convert::detail
