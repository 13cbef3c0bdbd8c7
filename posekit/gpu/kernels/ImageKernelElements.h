/*
 * Does the pixel work on pitched images: copies, channel picks, masking, blending, statistics,
 * integral images, window variance and rescaling. Work that treats pixels independently is split
 * by forEachPixel or forEachIndex, while the integral functions give whole columns to a thread
 * because their sums run from top to bottom. For the statistics, the results of meanThreadSums
 * have to be added together before meanStore turns the total into a mean and deviation. Pitches
 * count elements of the type being accessed, not bytes.
 */
#pragma once
// The arithmetic of the image kernel's entries, shared by the device code and
// its host emulation: each function is the work of one thread of the entry's
// grid (or, for the statistics, of one thread of its single block).

#include "posekit/gpu/kernels/HostDevice.h"
#include "posekit/gpu/kernels/ImageKernelParams.h"
#include "posekit/gpu/kernels/Sampler.h"

namespace ov::cuda::kernels::image {

PK_HD void copyToFloat(const CopyToFloatParams& p, const GridThread& t)
{
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    *pixelAt<float>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) =
        static_cast<float>(*pixelAt<const std::uint8_t>(p.src, p.src_pitch, p.x + i, p.y + j));
  });
}

PK_HD void copyToByte(const CopyToByteParams& p, const GridThread& t)
{
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    // The scale is applied before the offset: with scale 255 and offset 0, a pixel of 0.5 becomes
    // 127.5 and is stored as 128.
    const float v = *pixelAt<const float>(p.src, p.src_pitch, p.x + i, p.y + j);
    *pixelAt<std::uint8_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) =
        saturateToByte(v * p.scale + p.offset);
  });
}

PK_HD void copyChannel(const CopyChannelParams& p, const GridThread& t)
{
  if (t.y != 0)
    return;
  // The channel counts turn pixel columns into byte columns: pixel 5 of a four-channel row starts
  // at byte 20. One byte per destination pixel is written, so its other channels keep their
  // values.
  for (int i = static_cast<int>(t.x); i < p.w; i += static_cast<int>(t.nx))
    for (int j = 0; j < p.h; ++j)
      pixelAt<std::uint8_t>(p.dst, p.dst_pitch, (p.dst_x + i) * p.dst_channels,
                            p.dst_y + j)[p.dst_channel] =
          pixelAt<const std::uint8_t>(p.src, p.src_pitch, (p.x + i) * p.src_channels,
                                      p.y + j)[p.src_channel];
}

PK_HD void copyRgbChannel(const CopyRgbChannelParams& p, const GridThread& t)
{
  // The source is packed at three bytes a pixel, so src_channel must be 0 to 2; a larger number
  // would read from the next pixel.
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    *pixelAt<std::uint8_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) =
        pixelAt<const std::uint8_t>(p.src, p.src_pitch, (p.x + i) * 3, p.y + j)[p.src_channel];
  });
}

PK_HD void copyArrayChannel(const CopyArrayChannelParams& p, const GridThread& t)
{
  // The source is a texture object, so it is addressed by texel coordinates and has no pitch.
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    *pixelAt<std::uint8_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) =
        arrayTexel4(p.src_texture, p.x + i, p.y + j).c[p.src_channel];
  });
}

PK_HD void copyRgbChannels2(const CopyRgbChannels2Params& p, const GridThread& t)
{
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    // One source pixel feeds both planes, which have their own pitches and origins, so they need
    // not share a layout.
    const std::uint8_t* s = pixelAt<const std::uint8_t>(p.src, p.src_pitch, (p.x + i) * 3, p.y + j);
    *pixelAt<std::uint8_t>(p.dst1, p.dst1_pitch, p.dst1_x + i, p.dst1_y + j) = s[p.channel1];
    *pixelAt<std::uint8_t>(p.dst2, p.dst2_pitch, p.dst2_x + i, p.dst2_y + j) = s[p.channel2];
  });
}

/// Src is std::uint8_t or float; `with_value` selects the _val entries.
template <class Src>
PK_HD void copyMasked(const CopyMaskedParams& p, bool with_value, const GridThread& t)
{
  forEachIndex(t, p.w, p.h, 4, [&](int i, int j) {
    const std::uint8_t m =
        *pixelAt<const std::uint8_t>(p.mask, p.mask_pitch, p.mask_x + i, p.mask_y + j);
    // With a value, a pixel is copied when its mask byte equals that value; without one, any
    // nonzero mask byte will do. The return leaves the lambda for this pixel alone, so the
    // destination keeps its old byte and the thread goes on.
    if (with_value ? m != p.value : m == 0)
      return;
    const Src v = *pixelAt<const Src>(p.src, p.src_pitch, p.x + i, p.y + j);
    std::uint8_t* d = pixelAt<std::uint8_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j);
    if constexpr (sizeof(Src) == 1)
      *d = v;
    else
      *d = saturateToByte(v);
  });
}

/// T is the pixel type; `per_thread` elements of a row per thread.
template <class T>
PK_HD void transpose(const TransposeParams& p, int per_thread, const GridThread& t)
{
  // i and j run over the source, and column i, row j lands at column j, row i, so the destination
  // needs src_rows columns and src_cols rows. The two images must not overlap, or threads could
  // read elements that others have already overwritten.
  forEachPixel(t, p.src_cols, p.src_rows, per_thread, [&](int i, int j) {
    *pixelAt<T>(p.dst, p.dst_pitch, j, i) = *pixelAt<const T>(p.src, p.src_pitch, i, j);
  });
}

PK_HD void compareEquals(const CompareEqualsParams& p, const GridThread& t)
{
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    // The byte is widened for the comparison instead of the value being narrowed, so a value of
    // 256 matches nothing rather than wrapping to 0.
    const std::uint8_t v = *pixelAt<const std::uint8_t>(p.src, p.src_pitch, p.x + i, p.y + j);
    *pixelAt<std::uint8_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) =
        static_cast<int>(v) == p.value ? 255 : 0;
  });
}

/// dst = (1 - rate) dst + rate src, rounded and saturated for a byte destination.
template <class Dst> PK_HD void blend(Dst* dst, float src, float rate)
{
  // With rate 0.25, a destination of 100 and a source of 200 give 75 + 50 = 125. A byte
  // destination loses small steps to rounding: at rate 0.01, 100 moving towards 140 gives 100.4
  // and stays 100.
  const float v = (1.0f - rate) * static_cast<float>(*dst) + rate * src;
  if constexpr (sizeof(Dst) == 1)
    *dst = saturateToByte(v);
  else
    *dst = v;
}

template <class Dst> PK_HD void addWeighted(const AddWeightedParams& p, const GridThread& t)
{
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    blend(pixelAt<Dst>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j),
          static_cast<float>(*pixelAt<const std::uint8_t>(p.src, p.src_pitch, p.x + i, p.y + j)),
          p.alpha);
  });
}

template <class Dst>
PK_HD void addWeightedMasked(const AddWeightedMaskedParams& p, const GridThread& t)
{
  forEachPixel(t, p.w, p.h, 4, [&](int i, int j) {
    const float weight = static_cast<float>(
        *pixelAt<const std::uint8_t>(p.weight, p.weight_pitch, p.weight_x + i, p.weight_y + j));
    // The weight is divided by 256, so 128 halves alpha and 255 gives slightly less than the full
    // alpha. A weight of 0 leaves the destination as it was.
    blend(pixelAt<Dst>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j),
          static_cast<float>(*pixelAt<const std::uint8_t>(p.src, p.src_pitch, p.x + i, p.y + j)),
          p.alpha * weight / 256.0f);
  });
}

PK_HD void clear(const ClearParams& p, const GridThread& t)
{
  // The fill value is converted once, before the loop: 300 becomes 255 and -5 becomes 0.
  const std::uint8_t v = saturateToByte(p.values[0]);
  forEachIndex(t, p.w, p.h, 4, [&](int i, int j) {
    *pixelAt<std::uint8_t>(p.image, p.pitch, p.x + i, p.y + j) = v;
  });
}

/// The sums one thread of the statistics block gathers.
struct PixelSums
{
  // The totals are 64 bits wide because a squared byte reaches 65025, and a 32-bit sum of such
  // squares would wrap after about 66,000 pixels.
  std::uint64_t n = 0, sum = 0, sq = 0;
};

/// Thread `tid` of `threads` adds up its share of the region (mask 0: all pixels).
PK_HD PixelSums meanThreadSums(std::uint64_t image, int pitch, int x, int y, int w, int h,
                               std::uint64_t mask, int mask_pitch, int mask_x, int mask_y,
                               unsigned tid, unsigned threads)
{
  PixelSums s;
  const std::int64_t n = static_cast<std::int64_t>(w) * h;
  // Threads take interleaved pixels: of four threads, number 1 takes indices 1, 5, 9 and so on.
  // With tid running over 0 to threads - 1, no pixel is missed or counted twice. An empty region
  // ends the loop before the divisions by w.
  for (std::int64_t k = tid; k < n; k += threads) {
    const int i = static_cast<int>(k % w);
    const int j = static_cast<int>(k / w);
    if (mask != 0 && *pixelAt<const std::uint8_t>(mask, mask_pitch, mask_x + i, mask_y + j) == 0)
      continue;
    const std::uint64_t v = *pixelAt<const std::uint8_t>(image, pitch, x + i, y + j);
    ++s.n;
    s.sum += v;
    s.sq += v * v;
  }
  return s;
}

/// The block's total into the requested result words: sum, mean, standard
/// deviation (population); an empty set gives zeros.
PK_HD void meanStore(const DeviceAddress (&results)[3], const PixelSums& s)
{
  // s must already hold the total of all threads. Pixels 2 and 4 give n = 2, sum = 6 and sq = 20,
  // hence mean 3, variance 20 / 2 - 9 = 1 and deviation 1.
  float out[3] = {static_cast<float>(s.sum), 0.0f, 0.0f};
  if (s.n != 0) {
    const double mean = static_cast<double>(s.sum) / static_cast<double>(s.n);
    double var = static_cast<double>(s.sq) / static_cast<double>(s.n) - mean * mean;
    // Rounding can leave a tiny negative variance for a uniform region, and its square root would
    // be NaN.
    if (var < 0.0)
      var = 0.0;
    out[1] = static_cast<float>(mean);
    out[2] = static_cast<float>(sqrt(var));
  }
  // A zero address marks a result that was not asked for.
  for (int k = 0; k < 3; ++k)
    if (results[k] != 0)
      *reinterpret_cast<float*>(static_cast<std::uintptr_t>(results[k])) = out[k];
}

/// Running sums down the columns of the region, `per_thread` columns per thread
/// in a grid of one row.
template <class Src>
PK_HD void integralColumns(const IntegralColumnsParams& p, int per_thread, const GridThread& t)
{
  if (t.y != 0)
    return;
  for (int i0 = static_cast<int>(t.x) * per_thread; i0 < p.w;
       i0 += static_cast<int>(t.nx) * per_thread)
    for (int i = i0; i < i0 + per_thread && i < p.w; ++i) {
      // The sum restarts for each column, so nothing is added across a row here: a column of 10,
      // 20, 30 with value 0 becomes 10, 30, 60. Unsigned overflow wraps, which still leaves
      // differences between two entries correct modulo 2^32.
      std::uint32_t acc = 0;
      for (int j = 0; j < p.h; ++j) {
        acc += *pixelAt<const Src>(p.src, p.src_pitch, p.x + i, p.y + j);
        *pixelAt<std::uint32_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) = acc + p.value;
      }
    }
}

PK_HD void sqrIntegralFirst(const SqrIntegralFirstParams& p, const GridThread& t)
{
  if (t.y != 0)
    return;
  for (int i = static_cast<int>(t.x); i < p.w; i += static_cast<int>(t.nx)) {
    std::uint32_t acc = 0;
    std::uint64_t acc_sq = 0;
    for (int j = 0; j < p.h; ++j) {
      const std::uint32_t v = *pixelAt<const std::uint8_t>(p.src, p.src_pitch, p.x + i, p.y + j);
      acc += v;
      // The product is formed in 32 bits, which is enough for 255 * 255 = 65025; the running sum
      // is what needs 64.
      acc_sq += v * v;
      *pixelAt<std::uint32_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) = acc + p.value;
      *pixelAt<std::uint64_t>(p.dst_sq, p.dst_sq_pitch, p.dst_sq_x + i, p.dst_sq_y + j) =
          acc_sq + p.sq_value;
    }
  }
}

PK_HD void sqrIntegralSecond(const SqrIntegralSecondParams& p, const GridThread& t)
{
  if (t.y != 0)
    return;
  for (int i = static_cast<int>(t.x); i < p.w; i += static_cast<int>(t.nx)) {
    std::uint32_t acc = 0;
    std::uint64_t acc_sq = 0;
    for (int j = 0; j < p.h; ++j) {
      // The inputs are sums already, one image of values and one of squares, so both are
      // accumulated as they are and nothing is squared again.
      acc += *pixelAt<const std::uint32_t>(p.src, p.src_pitch, p.x + i, p.y + j);
      acc_sq += *pixelAt<const std::uint64_t>(p.src_sq, p.src_sq_pitch, p.x + i, p.y + j);
      *pixelAt<std::uint32_t>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j) = acc + p.value;
      *pixelAt<std::uint64_t>(p.dst_sq, p.dst_sq_pitch, p.dst_sq_x + i, p.dst_sq_y + j) =
          acc_sq + p.sq_value;
    }
  }
}

/// The window variance of the integral images' corners, as the CPU rule forms
/// it: S in wrapping 32-bit arithmetic, mean and variance through float and double.
PK_HD void variance(const VarianceParams& p, const GridThread& t)
{
  // The window's area is multiplied out in 64 bits, so a large window cannot overflow it.
  const float inv = static_cast<float>(
      1.0 / static_cast<double>(static_cast<float>(static_cast<std::int64_t>(p.win_w) * p.win_h)));
  forEachPixel(t, p.w, p.h, 1, [&](int i, int j) {
    // The corners lie one pixel above and to the left of the window, so the region has to start
    // where that row and column can still be read.
    const int ax = p.x + i - 1, ay = p.y + j - 1;
    const int qx = p.sq_x + i - 1, qy = p.sq_y + j - 1;
    const std::uint32_t* a = pixelAt<const std::uint32_t>(p.integral, p.int_pitch, ax, ay);
    const std::uint32_t* b =
        pixelAt<const std::uint32_t>(p.integral, p.int_pitch, ax, ay + p.win_h);
    const std::uint64_t* qa = pixelAt<const std::uint64_t>(p.sq, p.sq_pitch, qx, qy);
    const std::uint64_t* qb = pixelAt<const std::uint64_t>(p.sq, p.sq_pitch, qx, qy + p.win_h);
    // The window sum is top-left plus bottom-right less top-right and bottom-left: corners 5, 30,
    // 12 and 9 give 14. Corners that have wrapped cancel out, provided the true sum fits in a
    // signed 32-bit integer.
    const auto s = static_cast<std::int32_t>(a[0] + b[p.win_w] - a[p.win_w] - b[0]);
    const float q = static_cast<float>(qa[0] + qb[p.win_w] - qa[p.win_w] - qb[0]);
    const float mean = static_cast<float>(double(static_cast<float>(s)) * double(inv));
    *pixelAt<float>(p.variance, p.var_pitch, p.var_x + i, p.var_y + j) =
        static_cast<float>(double(q) * double(inv) - double(mean) * double(mean));
  });
}

/// T: std::uint8_t, std::uint32_t or std::uint64_t; `per_thread` pixels of a row.
template <class T> PK_HD void scale(const ScaleParams& p, int per_thread, const GridThread& t)
{
  // Reads are clamped to the whole source image, not to the source rectangle, so blending at the
  // rectangle's edge can take in pixels just outside it.
  const ClampedSampler<T> src{p.src, p.src_pitch, 0, 0, p.src_cols, p.src_rows};
  const float sx = static_cast<float>(p.src_w) / static_cast<float>(p.dst_w);
  const float sy = static_cast<float>(p.src_h) / static_cast<float>(p.dst_h);
  forEachPixel(t, p.dst_w, p.dst_h, per_thread, [&](int i, int j) {
    // The destination pixel's centre in source pixels.
    const float u = static_cast<float>(p.src_x) + (static_cast<float>(i) + 0.5f) * sx;
    const float v = static_cast<float>(p.src_y) + (static_cast<float>(j) + 0.5f) * sy;
    T* d = pixelAt<T>(p.dst, p.dst_pitch, p.dst_x + i, p.dst_y + j);
    if constexpr (sizeof(T) == 8) {
      // 64-bit words take the nearest pixel instead of a blend, as float arithmetic would lose
      // their low digits. A factor of 1 copies the word untouched; any other goes through double,
      // which is exact for integers up to 2^53.
      const T value = src(static_cast<int>(floorf(u)), static_cast<int>(floorf(v)));
      *d = p.factor == 1.0f ? value : static_cast<T>(rint(static_cast<double>(value) * p.factor));
    } else {
      // Taking off half a pixel puts source centres on whole numbers. Shrinking four columns to
      // two, pixel 0 has u = 1, so x = 0.5 and it averages columns 0 and 1.
      const float x = u - 0.5f, y = v - 0.5f;
      // floorf is needed for positions left of the first centre: x = -0.25 gives x0 = -1 and ax =
      // 0.75, and the sampler clamps column -1. A plain cast would truncate to 0 and make the
      // weight negative.
      const float fx = floorf(x), fy = floorf(y);
      const float ax = x - fx, ay = y - fy;
      const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
      const float top =
          (1.0f - ax) * static_cast<float>(src(x0, y0)) + ax * static_cast<float>(src(x0 + 1, y0));
      const float bottom = (1.0f - ax) * static_cast<float>(src(x0, y0 + 1)) +
                           ax * static_cast<float>(src(x0 + 1, y0 + 1));
      const float value = ((1.0f - ay) * top + ay * bottom) * p.factor;
      // Bytes are rounded and saturated. For 32-bit words, a negative or NaN value becomes 0
      // before the cast, since converting it to an unsigned type would be undefined.
      if constexpr (sizeof(T) == 1)
        *d = saturateToByte(value);
      else
        *d = value > 0.0f ? static_cast<T>(rint(static_cast<double>(value))) : 0;
    }
  });
}

} // namespace ov::cuda::kernels::image
