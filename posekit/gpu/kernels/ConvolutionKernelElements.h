/*
 * Computes neighbourhood results on images: a general convolution, a box filter in two passes, and
 * a maximum around listed points. boxRows must have finished its row sums before boxColumns adds
 * them down the columns and divides by the area. Both passes need the same pixel type T, because
 * it decides the type of the sums in the temporary between them.
 */
#pragma once
// The arithmetic of the convolution kernel's entries, shared by the device code
// and its host emulation.

#include "posekit/gpu/kernels/ConvolutionKernelParams.h"
#include "posekit/gpu/kernels/HostDevice.h"
#include "posekit/gpu/kernels/Sampler.h"

namespace ov::cuda::kernels::convolution {

template <class T> PK_HD void convolve(const ConvolutionParams& p, const GridThread& t)
{
  const ClampedSampler<T> src{p.src, p.src_pitch, 0, 0, p.src_cols, p.src_rows};
  const float* k = reinterpret_cast<const float*>(static_cast<std::uintptr_t>(p.kernel));
  forEachPixel(t, p.w, p.h, 1, [&](int i, int j) {
    // The kernel element at the anchor falls on the pixel itself: with anchor_x 1 and three kernel
    // columns, the reads cover source columns x + i - 1 to x + i + 1. The kernel is applied
    // unflipped.
    const int px = p.x + i - p.anchor_x, py = p.y + j - p.anchor_y;
    float sum = 0.0f;
    for (int ky = 0; ky < p.kernel_rows; ++ky)
      for (int kx = 0; kx < p.kernel_cols; ++kx)
        sum += k[ky * p.kernel_cols + kx] * static_cast<float>(src(px + kx, py + ky));
    T* d = pixelAt<T>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j);
    if constexpr (sizeof(T) == 1)
      *d = saturateToByte(sum * p.scale);
    else
      *d = sum * p.scale;
  });
}

/// Sums are 32-bit words for 8-bit images, floats for float ones.
/// One thread per row of the working rectangle.
template <class T> PK_HD void boxRows(const BoxPassParams& p, const GridThread& t)
{
  using S = std::conditional_t<sizeof(T) == 1, std::uint32_t, float>;
  const ClampedSampler<T> src{p.src, p.src_pitch, p.x, p.y, p.w, p.h};
  // The work is split along x alone, so threads in further grid rows would only repeat that of row
  // 0.
  if (t.y != 0)
    return;
  for (int j = static_cast<int>(t.x); j < p.h; j += static_cast<int>(t.nx))
    for (int i = 0; i < p.w; ++i) {
      S sum = 0;
      for (int d = -p.radius; d <= p.radius; ++d)
        sum += static_cast<S>(src(p.x + i + d, p.y + j));
      *pixelAt<S>(p.dst, p.dst_pitch, i, j) = sum;
    }
}

/// One thread per `per_thread` columns of the output part.
template <class T>
PK_HD void boxColumns(const BoxPassParams& p, int per_thread, const GridThread& t)
{
  using S = std::conditional_t<sizeof(T) == 1, std::uint32_t, float>;
  // The temporary starts at the working rectangle's corner, hence the zero origin here and the
  // out_x, out_y offsets in the reads below.
  const ClampedSampler<S> tmp{p.src, p.src_pitch, 0, 0, p.w, p.h};
  if (t.y != 0)
    return;
  for (int i0 = static_cast<int>(t.x) * per_thread; i0 < p.out_w;
       i0 += static_cast<int>(t.nx) * per_thread)
    for (int i = i0; i < i0 + per_thread && i < p.out_w; ++i)
      for (int j = 0; j < p.out_h; ++j) {
        S sum = 0;
        for (int d = -p.radius; d <= p.radius; ++d)
          sum += tmp(p.out_x + i, p.out_y + j + d);
        T* out = pixelAt<T>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j);
        // Adding half the area makes the integer division round to nearest: a sum of 14 over an
        // area of 9 gives (14 + 4) / 9 = 2, where plain division would give 1.
        if constexpr (sizeof(T) == 1)
          *out = static_cast<T>((sum + static_cast<S>(p.area / 2)) / static_cast<S>(p.area));
        else
          *out = sum / static_cast<float>(p.area);
      }
}

template <bool float_points> PK_HD void maxAtPoints(const MaxAtPointsParams& p, const GridThread& t)
{
  const ClampedSampler<std::uint8_t> src{p.src, p.src_pitch, p.x, p.y, p.w, p.h};
  if (t.y != 0)
    return;
  for (int k = static_cast<int>(t.x); k < p.count; k += static_cast<int>(t.nx)) {
    int px, py;
    if constexpr (float_points) {
      const float* pt =
          reinterpret_cast<const float*>(static_cast<std::uintptr_t>(p.points)) + 2 * k;
      // In the default rounding mode halves go to the even neighbour, so 2.5 becomes 2 and 3.5
      // becomes 4.
      px = static_cast<int>(rintf(pt[0]));
      py = static_cast<int>(rintf(pt[1]));
    } else {
      const std::int32_t* pt =
          reinterpret_cast<const std::int32_t*>(static_cast<std::uintptr_t>(p.points)) + 2 * k;
      px = pt[0];
      py = pt[1];
    }
    // Zero is the smallest byte, so the first pixel read can only keep or raise it.
    std::uint8_t m = 0;
    for (int dy = -p.radius_y; dy <= p.radius_y; ++dy)
      for (int dx = -p.radius_x; dx <= p.radius_x; ++dx) {
        const std::uint8_t v = src(px + dx, py + dy);
        m = v > m ? v : m;
      }
    reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(p.output))[k] = m;
  }
}

} // namespace ov::cuda::kernels::convolution
