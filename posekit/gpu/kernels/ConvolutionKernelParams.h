#pragma once
// The parameter blocks of the convolution kernel's entries (see ImageKernelParams.h).

#include <cstdint>

namespace ov::cuda::kernels {

/// convolution_MxN_GRAY_32F and convolution_MxN_GRAY_8U: for each pixel p of
/// the rectangle, scale x the sum over the kernel of k(i, j) x src(p - anchor +
/// (i, j)), the source read with clamped addressing; rounded and saturated for
/// GRAY_8U.
struct ConvolutionParams
{
  std::int32_t anchor_x, anchor_y, kernel_cols, kernel_rows;
  std::int32_t tile_cols, tile_rows;
  std::int32_t src_cols, src_rows;
  std::int32_t w, h, x, y, dst_x, dst_y;
  std::int32_t src_pitch, dst_pitch;
  std::uint64_t kernel, src, dst;
  float scale;
};

/// box_filter_x_* and box_filter_y_*: the working rectangle (x, y, w, h) of the
/// source; the horizontal pass writes the sums of 2 rx + 1 pixels of each row
/// (the rectangle's border pixels repeated) into a working-rectangle-sized
/// temporary of 32-bit sums or floats; the vertical pass sums 2 ry + 1 of those
/// down each column and writes sum / area (8-bit: (sum + area / 2) / area) for
/// the output part (out_x, out_y, out_w, out_h, in working-rectangle pixels) to
/// the destination at (dst_x, dst_y).
struct BoxPassParams
{
  std::int32_t x, y, w, h;
  std::int32_t src_pitch, src_last, dst_pitch, dst_rows;
  std::int32_t dst_x, dst_y;
  std::int32_t radius;
  std::uint64_t src, dst;
  std::int32_t out_x, out_y, out_w, out_h, area;
};

/// max_filter_pointsf_GRAY_8U and max_filter_pointsi_GRAY_8U: for each point
/// (two floats, rounded to nearest, or two 32-bit integers) the largest pixel of
/// the (2 r + 1) x (2 r + 1) window around it, read clamped to the working
/// rectangle, as one byte.
struct MaxAtPointsParams
{
  std::int32_t src_pitch, src_rows;
  std::int32_t radius_x, radius_y;
  std::int32_t x, y, w, h;
  std::int32_t count;
  std::uint64_t points, output, src;
};

} // namespace ov::cuda::kernels
