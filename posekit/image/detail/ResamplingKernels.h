#pragma once
// Private to posekit/image: the filter weights and the rounding shared by the resize and
// warp primitives (Resampling.h).

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ov::image::detail {

/// The nearest integer of a value within the int32 range, ties to even (the processor's
/// default rounding, without the library call that std::nearbyint costs here).
inline std::int32_t roundToEven(double v) noexcept
{
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(v));
#else
  return static_cast<std::int32_t>(std::nearbyint(v));
#endif
}

/// The same within the int64 range.
inline std::int64_t roundToEven64(double v) noexcept
{
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtsd_si64(_mm_set_sd(v));
#else
  return static_cast<std::int64_t>(std::nearbyint(v));
#endif
}

/// The 8-bit bilinear blend in 11-bit fixed point of the resize and the warps: weights a and b
/// of the second column and row in units of 1/2048, rounded half up. Rows sum to at most
/// 255 * 2048 and the blend to 255 * 2048^2 + 2^21, within 31 bits.
inline constexpr int kFixedBits = 11;
inline constexpr std::int32_t kFixedOne = 1 << kFixedBits;

inline std::int32_t fixedRow(std::int32_t p0, std::int32_t p1, std::int32_t a) noexcept
{
  return p0 * (kFixedOne - a) + p1 * a;
}

inline std::uint8_t fixedBlend(std::int32_t h0, std::int32_t h1, std::int32_t b) noexcept
{
  constexpr std::int32_t half = 1 << (2 * kFixedBits - 1);
  return static_cast<std::uint8_t>((h0 * (kFixedOne - b) + h1 * b + half) >> (2 * kFixedBits));
}

/// Catmull-Rom weights (Keys' cubic with a = -0.5) of the taps at -1, 0, 1 and 2 from the
/// sample's integer part, for its fraction t in [0, 1).
inline void catmullRomWeights(double t, double w[4]) noexcept
{
  const double t2 = t * t;
  const double t3 = t2 * t;
  w[0] = 0.5 * (-t3 + 2.0 * t2 - t);
  w[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
  w[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
  w[3] = 0.5 * (t3 - t2);
}

/// Lanczos weights with 3 lobes of the taps at -2 .. 3 from the sample's integer part, for its
/// fraction t in (0, 1), normalised to sum 1.
inline void lanczos3Weights(double t, double w[6]) noexcept
{
  constexpr double pi = std::numbers::pi;
  double sum = 0.0;
  for (int k = 0; k < 6; ++k) {
    const double d = t - (k - 2); // 0 < |d| < 3
    const double x = pi * d;
    w[k] = 3.0 * std::sin(x) * std::sin(x / 3.0) / (x * x);
    sum += w[k];
  }
  for (int k = 0; k < 6; ++k)
    w[k] /= sum;
}

/// A filtered value into a pixel type: floats as they round; integers clamped to the type's
/// range and rounded to the nearest, ties to even.
template <class T> T pixelFromSample(double v) noexcept
{
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    static_assert(sizeof(T) <= 2);
    constexpr double lo = std::numeric_limits<T>::min();
    constexpr double hi = std::numeric_limits<T>::max();
    if (!(v > lo)) // also NaN, which a filter of finite pixels never gives
      return std::numeric_limits<T>::min();
    if (v >= hi)
      return std::numeric_limits<T>::max();
    return static_cast<T>(roundToEven(v));
  }
}

} // namespace ov::image::detail
