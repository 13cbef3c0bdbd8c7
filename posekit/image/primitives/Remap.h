#pragma once
// Resampling at a position given per destination pixel: the remap, whose
// positions come from two coordinate tables, and the radial undistortion, whose
// positions come from a two-coefficient radial lens model.
//
// Every pixel (x, y) of the destination region is written, in whole-image
// coordinates on both sides: sampled when its position lies in the source
// region, half-open (rx <= u < rx + cols and ry <= v < ry + rows; NaN lies
// nowhere), else 0 in every channel. Sampling as the warps (Warp.h): kNearest,
// kLinear or kCubic with every tap clamped into the region, 8- and 16-bit results
// rounded to the nearest, ties to even. The remap's one-channel 8-bit kLinear runs
// in the warps' 11-bit fixed point (within 1 of the exact blend); the undistortion
// always blends exactly.
//
// Remap tables: x_map and y_map hold one float source column and row per
// destination pixel and are read at the destination pixel's own coordinates, so
// they are tables of at least the destination region's right and bottom edges.
//
// Undistortion model, for destination pixel (x, y): u = ((x - cx) / fx, (y - cy) / fy),
// r2 = |u|^2, s = k2 r2 r2 + (k1 r2 + 1), position (cx + fx s u.x, cy + fy s u.y).
//
// Statuses, in this order: kStatusNullPointer; kStatusSizeError for an empty region;
// kStatusBadArgument for a channel count other than 1, 3 or 4 (8-bit) or 1;
// kStatusInterpolationError for kSuper and kLanczos; else kStatusOk. Reentrant.

#include "posekit/image/primitives/Resampling.h"
#include "posekit/image/primitives/Warp.h"

#include <cstdint>

namespace ov::image::primitives {

struct RemapTables
{
  const float* x_map;
  std::int32_t x_map_step;
  const float* y_map;
  std::int32_t y_map_step;
};

int remap8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
            const RemapTables& maps, std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
            int channels, Resampling mode) noexcept;
int remap16u(const std::uint16_t* src, std::int32_t src_step, WarpRegion src_roi,
             const RemapTables& maps, std::uint16_t* dst, std::int32_t dst_step,
             WarpRegion dst_roi, Resampling mode) noexcept;
int remap32f(const float* src, std::int32_t src_step, WarpRegion src_roi, const RemapTables& maps,
             float* dst, std::int32_t dst_step, WarpRegion dst_roi, Resampling mode) noexcept;

/// Focal lengths, principal point and the coefficients of r^2 and r^4.
struct RadialLens
{
  double fx, fy, cx, cy, k1, k2;
};

/// The model's source position of destination pixel (x, y).
inline void radialSourcePosition(const RadialLens& lens, double x, double y, double& u,
                                 double& v) noexcept
{
  const double ux = (x - lens.cx) / lens.fx;
  const double uy = (y - lens.cy) / lens.fy;
  const double r2 = ux * ux + uy * uy;
  const double s = lens.k2 * r2 * r2 + (lens.k1 * r2 + 1.0);
  u = lens.cx + lens.fx * s * ux;
  v = lens.cy + lens.fy * s * uy;
}

/// Bilinear undistortion.
int undistortRadial8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                      std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                      const RadialLens& lens, int channels) noexcept;
int undistortRadial16u(const std::uint16_t* src, std::int32_t src_step, WarpRegion src_roi,
                       std::uint16_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                       const RadialLens& lens) noexcept;
int undistortRadial32f(const float* src, std::int32_t src_step, WarpRegion src_roi, float* dst,
                       std::int32_t dst_step, WarpRegion dst_roi, const RadialLens& lens) noexcept;

} // namespace ov::image::primitives
