/*
 * Fills a destination region by asking, for each pixel, where in the source it comes from, and
 * sampling there. The public functions check their arguments, then the channel count and the
 * interpolation mode are turned into template arguments, and resampleRegion runs the pixel loop.
 * Where the position comes from is a functor, either a table lookup or the lens model, so both
 * families share that loop. One-channel 8-bit linear remaps of moderate extent take a separate
 * loop that works directly from the float tables.
 */
#include "posekit/image/primitives/Remap.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/detail/WarpSource.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace ov::image::primitives {

using ov::image::detail::rowOf;
using ov::image::detail::WarpSource;

namespace {

// Reads the tables at the destination pixel's own coordinates.
struct TablePosition
{
  // Held by reference: the functor is a temporary that lives for one resampling call, and the
  // caller's tables must outlive that call.
  const RemapTables& maps;
  void operator()(std::int32_t x, std::int32_t y, double& u, double& v) const noexcept
  {
    // Widening a float to double is exact, so the range test and the samplers see the very
    // position stored in the table.
    u = rowOf(maps.x_map, maps.x_map_step, y)[x];
    v = rowOf(maps.y_map, maps.y_map_step, y)[x];
  }
};

// Evaluates the lens model afresh for each pixel, so no tables are needed.
struct RadialPosition
{
  const RadialLens& lens;
  void operator()(std::int32_t x, std::int32_t y, double& u, double& v) const noexcept
  {
    // With fx = fy = 100, cx = cy = 50, k1 = 0.1 and k2 = 0, pixel (150, 50) has r2 = 1 and a
    // scale of 1.1, and so reads from u = 50 + 100 * 1.1 = 160, v = 50.
    radialSourcePosition(lens, x, y, u, v);
  }
};

// The pixel loop shared by all types, channel counts and modes. Mode and FixedLinear are template
// arguments, so the sampler is chosen at compile time and not once per pixel. FixedLinear has an
// effect for kLinear alone.
template <class T, int Ch, Resampling Mode, bool FixedLinear, class Position>
void resampleRegion(const WarpSource<T, Ch>& s, T* dst, std::int32_t dst_step, WarpRegion d,
                    const Position& position) noexcept
{
  const double u_lo = s.x0;
  // x1 is the last column inside the region, so adding 1 gives the half-open edge: columns 10 to
  // 19 accept 10 <= u < 20. The conversion comes before the addition, so the sum cannot overflow
  // an integer.
  const double u_hi = static_cast<double>(s.x1) + 1.0;
  const double v_lo = s.y0;
  const double v_hi = static_cast<double>(s.y1) + 1.0;
  for (std::int32_t y = d.y; y < d.y + d.rows; ++y) {
    // dst is the origin of the whole image, not of the region: y and x below are whole-image
    // coordinates, the same ones the position functor receives.
    T* out = rowOf(dst, dst_step, y);
    for (std::int32_t x = d.x; x < d.x + d.cols; ++x) {
      double u;
      double v;
      position(x, y, u, v);
      // The index is widened before it is multiplied by the channel count, which keeps the product
      // out of 32-bit arithmetic.
      T* p = out + std::ptrdiff_t{x} * Ch;
      // Also false for NaN.
      if (!(u >= u_lo && u < u_hi && v >= v_lo && v < v_hi)) [[unlikely]] {
        // Pixels without a source are cleared and not skipped, so the whole destination region has
        // defined content after the call.
        for (int c = 0; c < Ch; ++c)
          p[c] = T(0);
        continue;
      }
      if constexpr (Mode == Resampling::kNearest)
        ov::image::detail::sampleNearest(s, u, v, p);
      else if constexpr (Mode == Resampling::kLinear && FixedLinear)
        ov::image::detail::sampleLinearFixed(s, u, v, p);
      else if constexpr (Mode == Resampling::kLinear)
        ov::image::detail::sampleLinear(s, u, v, p);
      else
        ov::image::detail::sampleCubic(s, u, v, p);
    }
  }
}

// Both branches follow the current floating-point rounding mode. Ties go to even under the default
// one, 2.5 to 2 and 3.5 to 4, so a caller that changes the mode changes the sampled positions.
std::int32_t roundFloatToEven(float v) noexcept
{
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(v));
#else
  return static_cast<std::int32_t>(std::nearbyint(v));
#endif
}

// The tables' GRAY_8U bilinear, the bits of sampleLinearFixed from the float positions
// themselves: scaling a float by 2048 is exact, and the processor's conversion rounds it to the
// nearest, ties to even, as the double path does. Needs positions below 2^20 (checked by the
// caller through the region).
void remapLinearFixed(const WarpSource<std::uint8_t, 1>& s, std::uint8_t* dst, std::int32_t dst_step,
                      WarpRegion d, const RemapTables& maps) noexcept
{
  const auto u_lo = static_cast<float>(s.x0);
  // The caller admits regions whose right and bottom edges are below 2^19, so the integer sum
  // cannot overflow and the edge is exact as a float.
  const auto u_hi = static_cast<float>(s.x1 + 1);
  const auto v_lo = static_cast<float>(s.y0);
  const auto v_hi = static_cast<float>(s.y1 + 1);
  constexpr float one = ov::image::detail::kFixedOne;
  for (std::int32_t y = d.y; y < d.y + d.rows; ++y) {
    std::uint8_t* out = rowOf(dst, dst_step, y);
    const float* xs = rowOf(maps.x_map, maps.x_map_step, y);
    const float* ys = rowOf(maps.y_map, maps.y_map_step, y);
    for (std::int32_t x = d.x; x < d.x + d.cols; ++x) {
      const float u = xs[x];
      const float v = ys[x];
      // Also false for NaN.
      if (!(u >= u_lo && u < u_hi && v >= v_lo && v < v_hi)) [[unlikely]] {
        out[x] = 0;
        continue;
      }
      // The range test has to come first: it keeps NaN and far-off positions away from the
      // conversion to an integer. A position of 3.25 becomes 6656, which is 3 * 2048 + 512.
      out[x] = ov::image::detail::fixedSampleAt(s, roundFloatToEven(u * one),
                                                roundFloatToEven(v * one));
    }
  }
}

// The order of the tests decides which status is reported when several arguments are wrong. The
// caller judges the channel count and passes the verdict in, since the rule depends on the pixel
// type.
template <class T>
int checkArguments(const T* src, const T* dst, WarpRegion sr, WarpRegion dr, Resampling mode,
                   bool channels_ok, const float* x_map = nullptr,
                   const float* y_map = nullptr, bool with_maps = false) noexcept
{
  // with_maps tells a missing table from a call that uses none; the undistortions leave both map
  // pointers at their null defaults.
  if (src == nullptr || dst == nullptr || (with_maps && (x_map == nullptr || y_map == nullptr)))
    return kStatusNullPointer;
  if (sr.cols <= 0 || sr.rows <= 0 || dr.cols <= 0 || dr.rows <= 0)
    return kStatusSizeError;
  if (!channels_ok)
    return kStatusBadArgument;
  // The later switch on the mode treats whatever is neither nearest nor linear as cubic, so other
  // modes have to be stopped here.
  if (mode != Resampling::kNearest && mode != Resampling::kLinear && mode != Resampling::kCubic)
    return kStatusInterpolationError;
  return kStatusOk;
}

template <class T, int Ch>
WarpSource<T, Ch> sourceOf(const T* src, std::int32_t step, WarpRegion r) noexcept
{
  // WarpSource takes inclusive last coordinates: x = 10 with 10 columns gives 10 and 19. The
  // pointer stays at the image origin and is not moved to the region.
  return {src, step, r.x, r.y, r.x + r.cols - 1, r.y + r.rows - 1};
}

// Turns the run-time mode into a template argument. Its default case means kCubic, which relies on
// checkArguments having run.
template <class T, int Ch, bool FixedLinear, class Position>
void resample(const T* src, std::int32_t src_step, WarpRegion sr, T* dst, std::int32_t dst_step,
              WarpRegion dr, Resampling mode, const Position& position) noexcept
{
  const WarpSource<T, Ch> s = sourceOf<T, Ch>(src, src_step, sr);
  switch (mode) {
  case Resampling::kNearest:
    resampleRegion<T, Ch, Resampling::kNearest, FixedLinear>(s, dst, dst_step, dr, position);
    break;
  case Resampling::kLinear:
    resampleRegion<T, Ch, Resampling::kLinear, FixedLinear>(s, dst, dst_step, dr, position);
    break;
  default:
    resampleRegion<T, Ch, Resampling::kCubic, FixedLinear>(s, dst, dst_step, dr, position);
    break;
  }
}

// Turns the run-time channel count into a template argument. FixedLinear is passed on for one
// channel and dropped for 3 and 4, which always blend with sampleLinear.
template <bool FixedLinear, class Position>
void resample8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion sr, std::uint8_t* dst,
                std::int32_t dst_step, WarpRegion dr, int channels, Resampling mode,
                const Position& position) noexcept
{
  switch (channels) {
  case 1:
    resample<std::uint8_t, 1, FixedLinear>(src, src_step, sr, dst, dst_step, dr, mode, position);
    break;
  case 3:
    resample<std::uint8_t, 3, false>(src, src_step, sr, dst, dst_step, dr, mode, position);
    break;
  // Stands for 4 channels: byteChannels has already refused everything but 1, 3 and 4.
  default:
    resample<std::uint8_t, 4, false>(src, src_step, sr, dst, dst_step, dr, mode, position);
    break;
  }
}

bool byteChannels(int channels) noexcept
{
  return channels == 1 || channels == 3 || channels == 4;
}

} // namespace

int remap8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
            const RemapTables& maps, std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
            int channels, Resampling mode) noexcept
{
  if (const int status = checkArguments(src, dst, src_roi, dst_roi, mode, byteChannels(channels),
                                        maps.x_map, maps.y_map, true);
      status != kStatusOk)
    return status;
  // Fixed-point positions of regions below 2^19 pixels fit 31 bits.
  if (channels == 1 && mode == Resampling::kLinear && src_roi.x + src_roi.cols < (1 << 19) &&
      src_roi.y + src_roi.rows < (1 << 19)) {
    // Positions below 2^19 times 2048 stay below 2^30, within a 32-bit integer. Larger regions
    // fall through to the general loop, which blends in fixed point as well but starts from double
    // positions.
    remapLinearFixed(sourceOf<std::uint8_t, 1>(src, src_step, src_roi), dst, dst_step, dst_roi,
                     maps);
    return kStatusOk;
  }
  // Serves the colour images, the nearest and cubic modes, and one-channel linear remaps of
  // regions too large for the loop above.
  resample8u<true>(src, src_step, src_roi, dst, dst_step, dst_roi, channels, mode,
                   TablePosition{maps});
  return kStatusOk;
}

int remap16u(const std::uint16_t* src, std::int32_t src_step, WarpRegion src_roi,
             const RemapTables& maps, std::uint16_t* dst, std::int32_t dst_step,
             WarpRegion dst_roi, Resampling mode) noexcept
{
  if (const int status =
          checkArguments(src, dst, src_roi, dst_roi, mode, true, maps.x_map, maps.y_map, true);
      status != kStatusOk)
    return status;
  // 16-bit images have one channel and no fixed-point variant, so linear mode uses sampleLinear.
  resample<std::uint16_t, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, mode,
                                    TablePosition{maps});
  return kStatusOk;
}

int remap32f(const float* src, std::int32_t src_step, WarpRegion src_roi, const RemapTables& maps,
             float* dst, std::int32_t dst_step, WarpRegion dst_roi, Resampling mode) noexcept
{
  if (const int status =
          checkArguments(src, dst, src_roi, dst_roi, mode, true, maps.x_map, maps.y_map, true);
      status != kStatusOk)
    return status;
  resample<float, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, mode,
                            TablePosition{maps});
  return kStatusOk;
}

int undistortRadial8u(const std::uint8_t* src, std::int32_t src_step, WarpRegion src_roi,
                      std::uint8_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                      const RadialLens& lens, int channels) noexcept
{
  // The mode is a constant here, so the interpolation status cannot occur; a null pointer, an
  // empty region or a bad channel count still can.
  if (const int status = checkArguments(src, dst, src_roi, dst_roi, Resampling::kLinear,
                                        byteChannels(channels));
      status != kStatusOk)
    return status;
  // The false argument selects the exact blend for one channel too, unlike remap8u, so the two can
  // differ slightly for equal positions.
  resample8u<false>(src, src_step, src_roi, dst, dst_step, dst_roi, channels, Resampling::kLinear,
                    RadialPosition{lens});
  return kStatusOk;
}

int undistortRadial16u(const std::uint16_t* src, std::int32_t src_step, WarpRegion src_roi,
                       std::uint16_t* dst, std::int32_t dst_step, WarpRegion dst_roi,
                       const RadialLens& lens) noexcept
{
  if (const int status = checkArguments(src, dst, src_roi, dst_roi, Resampling::kLinear, true);
      status != kStatusOk)
    return status;
  resample<std::uint16_t, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi,
                                    Resampling::kLinear, RadialPosition{lens});
  return kStatusOk;
}

int undistortRadial32f(const float* src, std::int32_t src_step, WarpRegion src_roi, float* dst,
                       std::int32_t dst_step, WarpRegion dst_roi, const RadialLens& lens) noexcept
{
  if (const int status = checkArguments(src, dst, src_roi, dst_roi, Resampling::kLinear, true);
      status != kStatusOk)
    return status;
  // The lens is not checked: a zero focal length makes the division yield infinities or NaN, which
  // fail the range test and leave zeros.
  resample<float, 1, false>(src, src_step, src_roi, dst, dst_step, dst_roi, Resampling::kLinear,
                            RadialPosition{lens});
  return kStatusOk;
}

} // namespace ov::image::primitives
