/*
 * Converts rows of samples from one element type to another, by cast, by integer scaling or by
 * mapping between bytes and a float range. The public functions differ only in the per-value rule
 * they hand to convertRows, which checks sizes and pointers and walks the pixels. The two
 * float-range functions validate their bounds first, so a bad range is reported ahead of a bad
 * size or pointer. The templates are instantiated at the end for a fixed list of type pairs.
 */
#include "posekit/image/primitives/DepthConversion.h"

#include "posekit/image/detail/ConvertValue.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace ov::image::primitives {

namespace {

namespace cv = ov::image::ops::convert::detail;

// S is the stored source type and D the stored result; whatever rule returns is converted to D
// before being written. The rule is a template parameter, so each lambda gets its own loop.
template <class S, class D, class Rule>
int convertRows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t cols, std::int32_t rows, Rule rule) noexcept
{
  if (cols < 0 || rows < 0)
    return kStatusSizeError;
  if (cols > 0 && rows > 0 && (src == nullptr || dst == nullptr))
    return kStatusNullPointer;
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::uint8_t* s = src + std::ptrdiff_t{i} * src_step;
    std::uint8_t* d = dst + std::ptrdiff_t{i} * dst_step;
    for (std::int32_t j = 0; j < cols; ++j) {
      // Going through memcpy lets a row start at any byte address. The value is fully read before
      // its result is written, so a buffer can be converted onto itself when both types have the
      // same size and the steps match.
      S v;
      std::memcpy(&v, s + std::ptrdiff_t{j} * sizeof(S), sizeof v);
      const D out = rule(v);
      std::memcpy(d + std::ptrdiff_t{j} * sizeof(D), &out, sizeof out);
    }
  }
  return kStatusOk;
}

// NaN and infinite bounds fail isfinite. Equal bounds are refused too, because scaleFloatToBytes
// divides by their difference.
bool validRange(float v_min, float v_max) noexcept
{
  return std::isfinite(v_min) && std::isfinite(v_max) && v_max > v_min;
}

} // namespace

template <class S, class D>
int saturateRows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                 std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  // Only float to integer needs rounding; integer sources, including those going to float, take
  // the saturating cast. The choice is made at compile time for each pair.
  return convertRows<S, D>(src, src_step, dst, dst_step, cols, rows, [](S v) {
    if constexpr (std::is_floating_point_v<S> && std::is_integral_v<D>)
      return cv::roundedValue<D>(v);
    else
      return cv::saturateValue<D>(v);
  });
}

template <class S, class D>
int scaleRows(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows) noexcept
{
  static_assert(std::is_integral_v<S> && std::is_integral_v<D>);
  return convertRows<S, D>(src, src_step, dst, dst_step, cols, rows,
                           [](S v) { return cv::scaleValue<D>(v); });
}

// A byte has just 256 values, so each result is computed once in a table and pixels become
// lookups. With bounds 0 and 10, byte 51 maps to 51 * 10 / 255 = 2.
int scaleBytesToFloat(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                      std::int32_t dst_step, std::int32_t cols, std::int32_t rows, float v_min,
                      float v_max) noexcept
{
  if (!validRange(v_min, v_max))
    return kStatusScaleRangeError;
  float table[256];
  // Widened before subtracting, since the difference of two finite floats can overflow float, as
  // with bounds of -3e38 and 3e38.
  const double range = static_cast<double>(v_max) - v_min;
  for (int v = 0; v < 255; ++v)
    table[v] = static_cast<float>(v_min + (v * range) / 255.0);
  table[255] = v_max; // exact, where the rounded product and quotient might miss it
  return convertRows<std::uint8_t, float>(src, src_step, dst, dst_step, cols, rows,
                                          [&table](std::uint8_t v) { return table[v]; });
}

int scaleFloatToBytes(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                      std::int32_t dst_step, std::int32_t cols, std::int32_t rows, float v_min,
                      float v_max) noexcept
{
  if (!validRange(v_min, v_max))
    return kStatusScaleRangeError;
  const double low = v_min;
  const double range = static_cast<double>(v_max) - v_min;
  return convertRows<float, std::uint8_t>(
      src, src_step, dst, dst_step, cols, rows, [low, range](float v) {
        // With bounds -1 and 1, v = 0 gives 1 * 255 / 2 = 127.5, which nearbyint takes to 128
        // under the default rounding mode. NaN is caught before the conversion to an integer;
        // values outside the bounds, infinities included, go on to truncatedValue.
        const double y = ((v - low) * 255.0) / range;
        return std::isnan(y) ? std::uint8_t{0}
                             : cv::truncatedValue<std::uint8_t>(std::nearbyint(y));
      });
}

// The template bodies live here while the header only declares them, so a pair without an
// instantiation fails at link time. The macros supply the closing semicolon, which is why their
// uses have none.
#define OV_SATURATE_ROWS(S, D)                                                                     \
  template int saturateRows<S, D>(const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t,  \
                                  std::int32_t, std::int32_t) noexcept;
#define OV_SCALE_ROWS(S, D)                                                                        \
  template int scaleRows<S, D>(const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t,     \
                               std::int32_t, std::int32_t) noexcept;

// A new pair needs a line here before other sources can call it; scaleRows accepts integer types
// alone.
OV_SATURATE_ROWS(std::uint8_t, std::uint16_t)
OV_SATURATE_ROWS(std::uint8_t, std::int16_t)
OV_SATURATE_ROWS(std::uint8_t, std::uint32_t)
OV_SATURATE_ROWS(std::uint8_t, std::int32_t)
OV_SATURATE_ROWS(std::uint8_t, float)
OV_SATURATE_ROWS(std::int8_t, std::int32_t)
OV_SATURATE_ROWS(std::int8_t, float)
OV_SATURATE_ROWS(std::uint16_t, std::int32_t)
OV_SATURATE_ROWS(std::uint16_t, float)
OV_SATURATE_ROWS(std::uint16_t, std::uint8_t)
OV_SATURATE_ROWS(std::int16_t, float)
OV_SATURATE_ROWS(std::int16_t, std::uint8_t)
OV_SATURATE_ROWS(std::int32_t, std::uint8_t)
OV_SATURATE_ROWS(std::int32_t, std::int8_t)
OV_SATURATE_ROWS(float, std::uint8_t)
OV_SATURATE_ROWS(float, std::int8_t)
OV_SATURATE_ROWS(float, std::uint16_t)
OV_SATURATE_ROWS(float, std::int16_t)

OV_SCALE_ROWS(std::uint8_t, std::int8_t)
OV_SCALE_ROWS(std::uint8_t, std::uint16_t)
OV_SCALE_ROWS(std::uint8_t, std::int16_t)
OV_SCALE_ROWS(std::uint8_t, std::int32_t)
OV_SCALE_ROWS(std::int8_t, std::uint8_t)
OV_SCALE_ROWS(std::uint16_t, std::uint8_t)
OV_SCALE_ROWS(std::int16_t, std::uint8_t)
OV_SCALE_ROWS(std::int32_t, std::uint8_t)
OV_SCALE_ROWS(std::uint16_t, std::int16_t)
OV_SCALE_ROWS(std::int16_t, std::uint16_t)
OV_SCALE_ROWS(std::uint32_t, std::int32_t)
OV_SCALE_ROWS(std::int32_t, std::uint32_t)

#undef OV_SATURATE_ROWS
#undef OV_SCALE_ROWS

} // namespace ov::image::primitives
