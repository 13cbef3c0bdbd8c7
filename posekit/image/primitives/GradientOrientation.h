#pragma once
// The orientation bin of a gradient (dx, dy), without trigonometry: bin b is
// the direction at 180 - 45 b degrees from +x towards +y (rows grow
// downwards), so bin 0 is -x, 2 is +y, 4 is +x, 6 is -y and the odd bins the
// diagonals between.
//
// Four projections are formed in single precision, p_k = dy f_k + dx e_k
// (products first, then their sum) with f = (0, r, 1, r), e = (-1, -r, 0, r)
// and r = 0.70710677 (the square root of 1/2 rounded to float). Each becomes
// a key: its bits with the sign cleared and the three lowest bits replaced by
// k (k + 4 for a negative projection). The bin is the three lowest bits of the
// largest key, keys compared as integers: for finite projections that is the
// order of the tagged magnitudes as floats, so magnitudes that differ only in
// their three lowest bits go to the larger bin. The sign of zero counts: (+0,
// +0) gives 3 and (+0, -0) gives 5. An infinite or NaN component gives some
// bin 0 to 7 (its product with a zero coefficient is NaN, whose key ranks
// above every finite one).
//
// Every SIMD level gives the bins of the scalar reference orientationBin,
// infinities included; for NaN components it may pick another NaN's bin.

#include "posekit/image/primitives/SimdLevel.h"

#include <bit>
#include <cstdint>

namespace ov::image::primitives {

inline constexpr float kOrientationProjectionDy[4] = {0.0f, 0.70710677f, 1.0f, 0.70710677f};
inline constexpr float kOrientationProjectionDx[4] = {-1.0f, -0.70710677f, 0.0f, 0.70710677f};

/// The key of projection k (its value p); non-negative as an int32.
inline std::int32_t orientationKey(float p, std::uint32_t k) noexcept
{
  const auto bits = std::bit_cast<std::uint32_t>(p);
  return static_cast<std::int32_t>((bits & 0x7FFFFFF8u) | k | ((bits >> 31) << 2));
}

/// The scalar reference: the bin of one gradient.
inline std::uint8_t orientationBin(float dx, float dy) noexcept
{
  std::int32_t best =
      orientationKey(dy * kOrientationProjectionDy[0] + dx * kOrientationProjectionDx[0], 0u);
  for (std::uint32_t k = 1; k < 4; ++k) {
    const std::int32_t key =
        orientationKey(dy * kOrientationProjectionDy[k] + dx * kOrientationProjectionDx[k], k);
    if (key > best)
      best = key;
  }
  return static_cast<std::uint8_t>(best & 7);
}

/// bins(x, y) := orientationBin(dx(x, y), dy(x, y)) over cols x rows pixels.
/// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region. Reentrant.
int gradientOrientationBins32f8u(const float* dx, std::int32_t dx_step, const float* dy,
                                 std::int32_t dy_step, std::uint8_t* bins, std::int32_t bins_step,
                                 std::int32_t cols, std::int32_t rows, SimdLevel simd) noexcept;

} // namespace ov::image::primitives
