#pragma once
// Resize of a source region onto a destination region, the general path of
// the image resize (the halvings have their own primitives, Halving.h).
//
// Sampling is corner-aligned, as the chain the resize records: destination
// pixel (x, y) of an n x m region samples the W x H source region at
//
//   u = x (W - 1) / (n - 1),  v = y (H - 1) / (m - 1)    (region-relative; the middle of the
//                                                         source for an axis of one pixel)
//
// with every tap clamped into the source region (edge pixels repeat):
//
//   kNearest  the nearest pixel, halves to the even one
//   kLinear   bilinear
//   kCubic    Catmull-Rom (a = -0.5), 4 x 4
//   kLanczos  3 lobes, 6 x 6, weights normalised
//   kSuper    on an axis that shrinks (W > n), the area average of the destination pixel's
//             footprint W / n wide about u, clipped to the region; bilinear on the others
//
// An axis at an integer position takes that pixel alone. Filters are separable:
// the rows along x, then their blend along y, in double. 8- and 16-bit results
// are clamped to their range and rounded to the nearest, ties to even; float
// results are the double sums rounded.
//
// One exception, for speed on the pyramid's and detectors' scales: 8-bit one-
// channel kLinear runs in 11-bit fixed point (weights rounded to 1/2048, the
// blend rounded half up), which gives the exact result or one next to it.
//
// channels 1 or 3, or 4 for 8-bit colour with alpha: three channels resampled
// and the fourth set to 255. The 16-bit and float forms take one channel.
//
// kStatusNullPointer; kStatusSizeError for an empty region; kStatusBadArgument for
// another channel count. May throw std::bad_alloc (row tables). Reentrant.

#include "posekit/image/primitives/Resampling.h"

#include <cstdint>

namespace ov::image::primitives {

int resize8u(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_cols,
             std::int32_t src_rows, std::uint8_t* dst, std::int32_t dst_step,
             std::int32_t dst_cols, std::int32_t dst_rows, int channels, Resampling mode);
int resize16u(const std::uint16_t* src, std::int32_t src_step, std::int32_t src_cols,
              std::int32_t src_rows, std::uint16_t* dst, std::int32_t dst_step,
              std::int32_t dst_cols, std::int32_t dst_rows, Resampling mode);
int resize32f(const float* src, std::int32_t src_step, std::int32_t src_cols,
              std::int32_t src_rows, float* dst, std::int32_t dst_step, std::int32_t dst_cols,
              std::int32_t dst_rows, Resampling mode);

} // namespace ov::image::primitives
