/*
 * Walks the destination region, maps each pixel's position through the coefficients to a source
 * position and samples there. The public functions fix the pixel type, the channels and the affine
 * or perspective form; warp checks the arguments and turns the mode into a template argument, and
 * warpPixels runs the loops. Positions count from the src and dst pointers, not from the corners
 * of the regions. One-channel 8-bit affine kLinear goes through fixed-point kernels of its own,
 * the one case where simd has an effect.
 */
#include "posekit/image/primitives/Warp.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/detail/ResamplingKernels.h"
#include "posekit/image/detail/WarpSource.h"
#include "posekit/image/primitives/WarpAvx2.h"
#include "posekit/image/primitives/WarpSse2.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ov::image::primitives {

using ov::image::detail::rowOf;
using ov::image::detail::sampleCubic;
using ov::image::detail::sampleLinear;
using ov::image::detail::sampleNearest;
using ov::image::detail::WarpSource;

namespace {

// Returns whether any pixel was written. Mode, channels and form are template arguments, so the
// inner loop makes no run-time tests for them.
template <class T, int Ch, bool Perspective, Resampling Mode>
bool warpPixels(const WarpSource<T, Ch>& s, T* dst, std::int32_t dst_step, WarpRegion d,
                const double* c, SimdLevel simd) noexcept
{
  constexpr bool kFixedAffine = !Perspective && Mode == Resampling::kLinear &&
                                std::is_same_v<T, std::uint8_t> && Ch == 1;
  const double u_lo = s.x0;
  // The upper bounds are exclusive and lie one past the last pixel: source columns 10 to 13 accept
  // u from 10 up to, but not including, 14.
  const double u_hi = static_cast<double>(s.x1) + 1.0;
  const double v_lo = s.y0;
  const double v_hi = static_cast<double>(s.y1) + 1.0;
  bool written = false;
  for (std::int32_t y = d.y; y < d.y + d.rows; ++y) {
    T* out = rowOf(dst, dst_step, y);
    // The products of y once a row: the sums keep their order, so their bits.
    const double uy = c[1] * y;
    const double vy = c[4] * y;
    const double wy = c[7] * y;
    if constexpr (kFixedAffine) {
#if defined(__SSE2__)
      if (simd >= SimdLevel::kSse2 && sse2::fitsFixedLanes(s)) {
        // The row call has to stand before || written: the other way round, the first row that
        // wrote something would short-circuit the calls for all later rows. The scalar loop below
        // keeps the same order.
        written = (simd >= SimdLevel::kAvx2
                       ? avx2::warpLinearFixedRow(s, c, uy, vy, d.x, d.x + d.cols, out)
                       : sse2::warpLinearFixedRow(s, c, uy, vy, d.x, d.x + d.cols, out)) ||
                  written;
        continue;
      }
#endif
      double xd = d.x;
      for (std::int32_t x = d.x; x < d.x + d.cols; ++x, xd += 1.0)
        written = ov::image::detail::warpLinearFixedPixel(s, c, xd, uy, vy, out + x) || written;
      continue;
    }
    (void)simd;
    // xd follows x as a double; adding 1.0 to whole numbers of this size is exact, so no drift
    // builds up along the row.
    double xd = d.x;
    for (std::int32_t x = d.x; x < d.x + d.cols; ++x, xd += 1.0) {
      double u = c[0] * xd + uy + c[2];
      double v = c[3] * xd + vy + c[5];
      if constexpr (Perspective) {
        // The two sums above are numerators over w: 10 and 6 with w = 2 sample the source at (5,
        // 3).
        const double w = c[6] * xd + wy + c[8];
        u /= w;
        v /= w;
      }
      // Also false for NaN and the infinities of a position at infinity.
      if (!(u >= u_lo && u < u_hi && v >= v_lo && v < v_hi))
        continue;
      // Only positions that passed the range test get here; the other destination pixels keep
      // their old values.
      T* p = out + std::ptrdiff_t{x} * Ch;
      if constexpr (Mode == Resampling::kNearest)
        sampleNearest(s, u, v, p);
      else if constexpr (Mode == Resampling::kLinear && std::is_same_v<T, std::uint8_t> && Ch == 1)
        ov::image::detail::sampleLinearFixed(s, u, v, p); // the perspective warp
      else if constexpr (Mode == Resampling::kLinear)
        sampleLinear(s, u, v, p);
      else
        sampleCubic(s, u, v, p);
      written = true;
    }
  }
  return written;
}

// The affine form needs only its 2 x 2 linear part, as the shifts c[2] and c[5] have no bearing on
// whether it can be inverted. The perspective form expands the 3 x 3 matrix along its first row.
double determinant(const double* c, bool perspective) noexcept
{
  if (!perspective)
    return c[0] * c[4] - c[1] * c[3];
  return c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) +
         c[2] * (c[3] * c[7] - c[4] * c[6]);
}

// The checks run in the order pointers, sizes, mode, coefficients, and the first failure decides
// the status. The pointer check must precede determinant, which reads c.
template <class T, int Ch, bool Perspective>
int warp(const T* src, std::int32_t src_step, WarpRegion sr, T* dst, std::int32_t dst_step,
         WarpRegion dr, const double* c, Resampling mode,
         SimdLevel simd = SimdLevel::kScalar) noexcept
{
  if (src == nullptr || dst == nullptr || c == nullptr)
    return kStatusNullPointer;
  if (sr.cols <= 0 || sr.rows <= 0 || dr.cols <= 0 || dr.rows <= 0)
    return kStatusSizeError;
  if (mode != Resampling::kNearest && mode != Resampling::kLinear && mode != Resampling::kCubic)
    return kStatusInterpolationError;
  // Only an exact zero is refused, such as c[0], c[1], c[3], c[4] = 2, 4, 1, 2 with 2 * 2 - 4 * 1
  // = 0; a nearly singular matrix goes on.
  if (determinant(c, Perspective) == 0.0)
    return kStatusCoefficientError;
  const WarpSource<T, Ch> s{src, src_step, sr.x, sr.y, sr.x + sr.cols - 1, sr.y + sr.rows - 1};
  bool written = false;
  switch (mode) {
  case Resampling::kNearest:
    written = warpPixels<T, Ch, Perspective, Resampling::kNearest>(s, dst, dst_step, dr, c, simd);
    break;
  case Resampling::kLinear:
    written = warpPixels<T, Ch, Perspective, Resampling::kLinear>(s, dst, dst_step, dr, c, simd);
    break;
  // Only kCubic can arrive here, as the mode check above has turned away kSuper and kLanczos.
  default:
    written = warpPixels<T, Ch, Perspective, Resampling::kCubic>(s, dst, dst_step, dr, c, simd);
    break;
  }
  return written ? kStatusOk : kStatusNothingToWarp;
}

} // namespace

int warpAffine8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                 std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                 const double coeffs[6], int channels, Resampling mode, SimdLevel simd) noexcept
{
  switch (channels) {
  case 1:
    return warp<std::uint8_t, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                        mode, simd);
  // simd is not passed on for three or four channels, since warpPixels has no vector path for
  // them.
  case 3:
    return warp<std::uint8_t, 3, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                        mode);
  case 4:
    return warp<std::uint8_t, 4, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                        mode);
  default:
    // The pointer and size tests of warp are repeated here so that they take precedence over the
    // bad channel count, as they do over the later checks of the supported counts.
    if (src == nullptr || dst == nullptr || coeffs == nullptr)
      return kStatusNullPointer;
    if (src_roi.cols <= 0 || src_roi.rows <= 0 || dst_roi.cols <= 0 || dst_roi.rows <= 0)
      return kStatusSizeError;
    return kStatusBadArgument;
  }
}

int warpAffine16u(const std::uint16_t* src, std::int32_t src_step, WarpRegion src_roi,
                  std::uint16_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                  const double coeffs[6], Resampling mode) noexcept
{
  return warp<std::uint16_t, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                       mode);
}

int warpAffine32f(const float* src, std::int32_t src_step, WarpRegion src_roi, float* dst,
                  std::int32_t dst_step, WarpRegion dst_roi, const double coeffs[6],
                  Resampling mode) noexcept
{
  return warp<float, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs, mode);
}

int warpPerspective8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                      std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                      const double coeffs[9], Resampling mode) noexcept
{
  return warp<std::uint8_t, 1, true>(src, src_step, src_roi, dst, dst_step, dst_roi, coeffs,
                                     mode);
}

} // namespace ov::image::primitives
