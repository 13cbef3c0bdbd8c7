#pragma once
// The colour model of the image conversions, one pixel at a time:
//
//   Y = 0.299 R + 0.587 G + 0.114 B
//   U = (B - Y) / 2.032 + 128,  V = (R - Y) / 1.14 + 128
//   R = Y + 1.14 (V - 128),  G = Y - 0.394 (U - 128) - 0.581 (V - 128),  B = Y + 2.032 (U - 128)
//
// Every result is computed in double in the order written, clamped to [0, 255],
// increased by 0.5 and truncated. The bulk conversions reproduce these
// functions bit for bit (the YUY2 to BGRA_32U fixed-point path excepted), so
// the build must not contract multiplications and additions into fused ones:
// pure blue's V lies exactly on 102.5 before the rounding.
//
// Also here: the piecewise linear map that every scale rule uses, and the
// 8-bit value conversions into the gray element types. All pure and reentrant.

#include <cstdint>

namespace ov::image::ops::convert {

namespace detail {
/// Clamps to [0, 255], adds 0.5 and truncates, for |v| < 2^31. The clamp comes after the
/// truncation here, which gives the same byte and lets the compiler select instead of branch:
/// the bulk conversions call this for every channel of every pixel.
inline std::uint8_t roundToByte(double v) noexcept
{
  const int t = static_cast<int>(v + 0.5);
  return static_cast<std::uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}
} // namespace detail

/// The gray byte of a colour: the single-precision weights 0.299, 0.587 and 0.114 widened to
/// double, so that every product and the sum are exact.
inline int rgbToGray8(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept
{
  const double sum = r * 0.29899999499320984 + g * 0.5870000123977661 + b * 0.11400000005960464;
  return detail::roundToByte(sum);
}

/// The Y, U and V bytes of a colour; U and V come from the unclamped Y.
inline void rgbToYuv8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& y,
                      std::uint8_t& u, std::uint8_t& v) noexcept
{
  const double luma = (0.587 * g + 0.299 * r) + 0.114 * b;
  y = detail::roundToByte(luma);
  u = detail::roundToByte((b - luma) * 0.4921259842519685 + 128.0);
  v = detail::roundToByte((r - luma) * 0.8771929824561404 + 128.0);
}

/// The red, green and blue bytes of a Y, U, V triple.
inline void yuvToRgb8(std::uint8_t y, std::uint8_t u, std::uint8_t v, std::uint8_t& r,
                      std::uint8_t& g, std::uint8_t& b) noexcept
{
  const double du = u - 128;
  const double dv = v - 128;
  r = detail::roundToByte(y + 1.14 * dv);
  g = detail::roundToByte(y - 0.394 * du - 0.581 * dv);
  b = detail::roundToByte(y + 2.032 * du);
}

/// Maps x from [x0, x1] onto [y0, y1], each half of the interval about its midpoint on its own,
/// so that no intermediate overflows even when both intervals span the whole double range. x0,
/// the midpoint and x1 map exactly onto y0, the midpoint and y1; the result is not clamped; a
/// NaN x gives NaN.
inline double interpolateLinear(double x, double x0, double x1, double y0, double y1) noexcept
{
  const double mx = 0.5 * x1 + 0.5 * x0;
  const double my = 0.5 * y1 + 0.5 * y0;
  if (x > mx)
    return my + ((x - mx) / (x1 - mx)) * (y1 - my);
  return my - ((mx - x) / (mx - x0)) * (my - y0);
}

/// The 8-bit value conversions: *dst becomes *src carried into the element type under the
/// conversion method (ConvertMethod, Convert.h): 0 keeps the value, 1 maps 0..255 onto the
/// type's whole range (x 257, x 16843009, x 72340172838076673 for the unsigned types, the same
/// minus the offset for the signed ones, interpolateLinear for the float types).
/// - requires: method 0 or 1, else the precondition "false"; *dst is then not written.
void convert(const std::uint8_t* src, std::uint16_t* dst, int method);
void convert(const std::uint8_t* src, std::uint32_t* dst, int method);
void convert(const std::uint8_t* src, std::uint64_t* dst, int method);
void convert(const std::uint8_t* src, float* dst, int method);
void convert(const std::uint8_t* src, double* dst, int method);
void convert(const std::uint8_t* src, std::int16_t* dst, int method);
void convert(const std::uint8_t* src, std::int32_t* dst, int method);

} // namespace ov::image::ops::convert
