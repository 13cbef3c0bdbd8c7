#pragma once
// Backward warps: every destination pixel (x, y) of the destination region is
// sampled from the source at
//
//   affine       (u, v) = (c0 x + c1 y + c2, c3 x + c4 y + c5)
//   perspective  (u, v) = (c0 x + c1 y + c2, c3 x + c4 y + c5) / (c6 x + c7 y + c8)
//
// in whole-image coordinates (src and dst point at pixel (0, 0) of their images),
// each sum formed from the left. A destination pixel is written exactly when its
// position lies in the source region, half-open: rx <= u < rx + cols and
// ry <= v < ry + rows (a position at infinity lies nowhere); the others keep their
// values. Sampling as the resize (Resize.h): kNearest, kLinear or kCubic, with
// every tap clamped into the source region, and 8- and 16-bit results clamped and
// rounded to the nearest, ties to even. All channels are warped. One-channel 8-bit
// kLinear, as the resize's, runs in 11-bit fixed point: the position rounded to
// 1/2048 of a pixel and the integer blend rounded half up, within 1 of the exact
// blend; its SSE2 variant gives the same bits.
//
// Statuses, in this order: kStatusNullPointer; kStatusSizeError for an empty region;
// kStatusBadArgument for a channel count other than 1, 3 or 4 (8-bit) or 1;
// kStatusInterpolationError for kSuper and kLanczos; kStatusCoefficientError when the
// determinant of (c0 c1; c3 c4), or of all nine for the perspective warp, is exactly 0;
// then kStatusNothingToWarp when no destination pixel was written, else kStatusOk.
// Reentrant.

#include "posekit/image/primitives/Resampling.h"
#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::primitives {

struct WarpRegion
{
  std::int32_t x;
  std::int32_t y;
  std::int32_t cols;
  std::int32_t rows;
};

/// simd: the level of the one-channel kLinear warp, which has an SSE2 variant.
int warpAffine8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                 std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                 const double coeffs[6], int channels, Resampling mode, SimdLevel simd) noexcept;
int warpAffine16u(const std::uint16_t* src, std::int32_t src_step, WarpRegion src_roi,
                  std::uint16_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                  const double coeffs[6], Resampling mode) noexcept;
int warpAffine32f(const float* src, std::int32_t src_step, WarpRegion src_roi, float* dst,
                  std::int32_t dst_step, WarpRegion dst_roi, const double coeffs[6],
                  Resampling mode) noexcept;
int warpPerspective8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                      std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                      const double coeffs[9], Resampling mode) noexcept;

} // namespace ov::image::primitives
