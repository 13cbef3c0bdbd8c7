/*
 * Filters a source region in two passes, along x into rows of intermediate values and then along y
 * as a blend of those rows. The public functions check both regions, then use linearFixed8u for
 * one-channel 8-bit kLinear and resample for the rest. Both paths take their tap tables from
 * samplePosition and keep filtered source rows in a small cache tagged by row number, so
 * neighbouring destination rows share work. Destination rows are written while later source rows
 * are still unread, so the two regions must not overlap.
 */
#include "posekit/image/primitives/Resize.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/detail/ResamplingKernels.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/ResizeAvx2.h"
#include "posekit/image/primitives/SimdLevel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov::image::primitives {

using ov::image::detail::regionStatus;
using ov::image::detail::rowOf;

namespace {

// The corner-aligned source position of destination index i, an axis of n onto one of w.
double samplePosition(std::int32_t i, std::int32_t w, std::int32_t n) noexcept
{
  // One destination pixel would make n - 1 zero, so it takes the middle instead: w = 4 gives 1.5.
  if (n == 1)
    return 0.5 * (w - 1);
  // The product is formed in 64 bits, as it can pass 32, and the division comes last, so whole
  // positions carry no stray fraction: w = 5, n = 3, i = 1 gives 4 / 2 = 2. The t == 0.0 case of
  // axisTaps relies on this.
  return static_cast<double>(std::int64_t{i} * (w - 1)) / (n - 1);
}

// The taps of every destination index of one axis: source indices, clamped into the axis,
// and their weights, from start[i] to start[i + 1].
struct AxisTaps
{
  std::vector<std::int32_t> start;
  std::vector<std::int32_t> index;
  std::vector<double> weight;
  // The longest tap list of the axis, clamped repeats included, and so an upper bound on the
  // distinct source indices one destination index needs.
  std::int32_t maxTaps = 0;
};

AxisTaps axisTaps(std::int32_t w, std::int32_t n, Resampling mode)
{
  AxisTaps a;
  a.start.reserve(std::size_t(n) + 1);
  // Clamping moves an outside tap onto the edge pixel but keeps its weight, so an index may appear
  // more than once in a list while the sum of the weights stays the same.
  const auto add = [&a, w](std::int64_t i, double weight) {
    a.index.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, w - 1)));
    a.weight.push_back(weight);
  };
  const bool area = mode == Resampling::kSuper && w > n;
  const double half_footprint = 0.5 * static_cast<double>(w) / n;
  for (std::int32_t i = 0; i < n; ++i) {
    const auto first = static_cast<std::int32_t>(a.index.size());
    a.start.push_back(first);
    const double u = samplePosition(i, w, n);
    const double floor_u = std::floor(u);
    const auto i0 = static_cast<std::int64_t>(floor_u);
    const double t = u - floor_u;
    if (mode == Resampling::kNearest) {
      add(ov::image::detail::roundToEven(u), 1.0);
    } else if (area) {
      // Pixel k covers k - 0.5 to k + 0.5, so the footprint is cut at the outer edges of the first
      // and last pixel. With w = 4, n = 2, i = 0, u is 0 and the span is -0.5 to 1: pixel 0
      // overlaps by 1 and pixel 1 by 0.5.
      const double lo = std::max(u - half_footprint, -0.5);
      const double hi = std::min(u + half_footprint, w - 0.5);
      double sum = 0.0;
      for (auto k = static_cast<std::int64_t>(std::floor(lo + 0.5)); k < w && k - 0.5 < hi; ++k) {
        const double overlap = std::min(hi, k + 0.5) - std::max(lo, k - 0.5);
        if (overlap > 0.0) {
          add(k, overlap);
          sum += overlap;
        }
      }
      // Clipped footprints are narrower than w / n, so the overlaps are divided by their actual
      // sum: 1 and 0.5 become 2/3 and 1/3.
      for (std::size_t k = std::size_t(first); k < a.weight.size(); ++k)
        a.weight[k] /= sum;
    } else if (t == 0.0) {
      // With w == n every u equals i, so all modes end up with one tap of weight 1 per index.
      add(i0, 1.0);
    } else if (mode == Resampling::kCubic) {
      // Two taps lie on each side of u: u = 0.5 asks for -1, 0, 1 and 2, and add turns the -1 into
      // 0.
      double wt[4];
      ov::image::detail::catmullRomWeights(t, wt);
      for (int k = 0; k < 4; ++k)
        add(i0 - 1 + k, wt[k]);
    } else if (mode == Resampling::kLanczos) {
      double wt[6];
      ov::image::detail::lanczos3Weights(t, wt);
      for (int k = 0; k < 6; ++k)
        add(i0 - 2 + k, wt[k]);
    } else { // kLinear, and kSuper on an axis that does not shrink
      add(i0, 1.0 - t);
      add(i0 + 1, t);
    }
    a.maxTaps = std::max(a.maxTaps, static_cast<std::int32_t>(a.index.size()) - first);
  }
  a.start.push_back(static_cast<std::int32_t>(a.index.size()));
  return a;
}

// Separable resampling in double: the filtered source rows are kept in a cache of as many
// rows as the vertical filter's widest tap list, which always holds the rows one
// destination row needs.
template <class T, int Ch, int Resized>
void resample(const T* src, std::int32_t src_step, std::int32_t src_cols, std::int32_t src_rows,
              T* dst, std::int32_t dst_step, std::int32_t dst_cols, std::int32_t dst_rows,
              Resampling mode)
{
  const AxisTaps ax = axisTaps(src_cols, dst_cols, mode);
  const AxisTaps ay = axisTaps(src_rows, dst_rows, mode);
  const std::ptrdiff_t width = std::ptrdiff_t{dst_cols} * Resized;
  const std::int32_t slots = ay.maxTaps;
  std::vector<double> cache(std::size_t(slots) * std::size_t(width));
  // -1 marks an empty slot; tap indices are clamped to 0 or more, so it never matches a wanted
  // row.
  std::vector<std::int32_t> tags(std::size_t(slots), -1);
  std::vector<const double*> taps(static_cast<std::size_t>(slots));

  // Filters source row r along x into out, Resized values per destination pixel. Ch is only the
  // stride in the source, so with Ch = 4 and Resized = 3 the fourth byte is not read.
  const auto filterRow = [&](std::int32_t r, double* out) {
    const T* s = rowOf(src, src_step, r);
    for (std::int32_t x = 0; x < dst_cols; ++x) {
      const std::int32_t b = ax.start[std::size_t(x)];
      const std::int32_t e = ax.start[std::size_t(x) + 1];
      for (int c = 0; c < Resized; ++c) {
        double acc = 0.0;
        for (std::int32_t k = b; k < e; ++k)
          acc += ax.weight[std::size_t(k)] * s[std::ptrdiff_t{ax.index[std::size_t(k)]} * Ch + c];
        out[std::ptrdiff_t{x} * Resized + c] = acc;
      }
    }
  };

  for (std::int32_t j = 0; j < dst_rows; ++j) {
    const std::int32_t b = ay.start[std::size_t(j)];
    const std::int32_t e = ay.start[std::size_t(j) + 1];
    const auto needed = [&](std::int32_t tag) {
      return std::find(ay.index.begin() + b, ay.index.begin() + e, tag) != ay.index.begin() + e;
    };
    for (std::int32_t k = b; k < e; ++k) {
      const std::int32_t r = ay.index[std::size_t(k)];
      auto slot = std::find(tags.begin(), tags.end(), r);
      if (slot == tags.end()) {
        // Row r is needed but not cached, so the needed rows already held are fewer than the slots
        // and a slot to reuse must exist. Taking a needed one would overwrite a row that taps may
        // already point to.
        slot = std::find_if_not(tags.begin(), tags.end(), needed);
        *slot = r;
        filterRow(r, cache.data() + (slot - tags.begin()) * width);
      }
      taps[std::size_t(k - b)] = cache.data() + (slot - tags.begin()) * width;
    }
    T* out = rowOf(dst, dst_step, j);
    for (std::int32_t x = 0; x < dst_cols; ++x) {
      for (int c = 0; c < Resized; ++c) {
        const std::ptrdiff_t i = std::ptrdiff_t{x} * Resized + c;
        double acc = 0.0;
        for (std::int32_t k = b; k < e; ++k)
          acc += ay.weight[std::size_t(k)] * taps[std::size_t(k - b)][i];
        out[std::ptrdiff_t{x} * Ch + c] = ov::image::detail::pixelFromSample<T>(acc);
      }
      if constexpr (Resized < Ch)
        out[std::ptrdiff_t{x} * Ch + Resized] = 255;
    }
  }
}

// Bilinear taps of one axis in 11-bit fixed point: the two source indices and the weight
// of the second in units of 1/2048.
using ov::image::detail::kFixedOne;

struct FixedTaps
{
  std::vector<std::int32_t> first;
  std::vector<std::int32_t> second;
  std::vector<std::int32_t> weight;
};

// Uses the same positions as axisTaps, with the fraction rounded to an integer weight. Both
// indices end up inside the axis and the weight lies between 0 and kFixedOne - 1.
FixedTaps fixedTaps(std::int32_t w, std::int32_t n)
{
  FixedTaps f;
  f.first.resize(std::size_t(n));
  f.second.resize(std::size_t(n));
  f.weight.resize(std::size_t(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const double u = samplePosition(i, w, n);
    auto i0 = static_cast<std::int32_t>(std::floor(u));
    auto a = static_cast<std::int32_t>(std::lround((u - i0) * kFixedOne));
    // Rounding can carry a fraction up to a whole pixel: 0.9999 * 2048 is about 2047.8 and becomes
    // 2048. The tap then moves on by one pixel with weight 0, like any other whole position.
    if (a == kFixedOne) {
      ++i0;
      a = 0;
    }
    f.first[std::size_t(i)] = std::min(i0, w - 1);
    f.second[std::size_t(i)] = std::min(i0 + 1, w - 1);
    f.weight[std::size_t(i)] = a;
  }
  return f;
}

// Follows the scheme of resample with two row slots, since a bilinear blend needs at most two
// source rows. Row values are integers scaled by 2048, and the blend along y scales by 2048 once
// more before rounding.
void linearFixed8u(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_cols,
                   std::int32_t src_rows, std::uint8_t* dst, std::int32_t dst_step,
                   std::int32_t dst_cols, std::int32_t dst_rows)
{
  const FixedTaps fx = fixedTaps(src_cols, dst_cols);
  const FixedTaps fy = fixedTaps(src_rows, dst_rows);
#if defined(__x86_64__) || defined(__i386__)
  const bool avx2 = simdLevel() >= SimdLevel::kAvx2;
#else
  constexpr bool avx2 = false;
#endif
  // The vector rows read both taps of a pixel at once: up to the first pixel whose right tap
  // is its left one (the last column's, clamped), and with the weights as 16-bit pairs.
  std::int32_t paired = 0;
  std::vector<std::uint32_t> pairs;
  if (avx2) {
    while (paired < dst_cols && fx.second[std::size_t(paired)] == fx.first[std::size_t(paired)] + 1)
      ++paired;
    pairs.resize(std::size_t(dst_cols));
    for (std::int32_t x = 0; x < dst_cols; ++x) {
      const auto a = static_cast<std::uint32_t>(fx.weight[std::size_t(x)]);
      // For a = 512 this packs 1536 in the low half and 512 in the high half, 0x02000600; both
      // halves fit a signed 16-bit lane.
      pairs[std::size_t(x)] = (static_cast<std::uint32_t>(kFixedOne) - a) | (a << 16);
    }
  }
  std::vector<std::int32_t> cache(2 * std::size_t(dst_cols));
  std::int32_t tags[2] = {-1, -1};
  // The slot of source row r, filtered into a slot other than the one holding avoid.
  const auto slotOf = [&](std::int32_t r, std::int32_t avoid) -> int {
    for (int s = 0; s < 2; ++s)
      if (tags[s] == r)
        return s;
    const int s = tags[0] == avoid ? 1 : 0;
    std::int32_t* h = cache.data() + s * std::ptrdiff_t{dst_cols};
    const std::uint8_t* p = rowOf(src, src_step, r);
    std::int32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (avx2) {
      // The vector call fills h up to paired, and the loop below finishes the columns from the
      // first clamped right tap onwards.
      avx2::fixedRowTaps(p, fx.first.data(), pairs.data(), paired, h);
      x = paired;
    }
#endif
    for (; x < dst_cols; ++x) {
      const std::int32_t a = fx.weight[std::size_t(x)];
      h[x] = ov::image::detail::fixedRow(p[fx.first[std::size_t(x)]], p[fx.second[std::size_t(x)]],
                                         a);
    }
    tags[s] = r;
    return s;
  };
  for (std::int32_t j = 0; j < dst_rows; ++j) {
    const std::int32_t b = fy.weight[std::size_t(j)];
    const std::int32_t r0 = fy.first[std::size_t(j)];
    // With b == 0 the second row has no weight, so r0 stands in for it and no extra row is
    // filtered.
    const std::int32_t r1 = b == 0 ? r0 : fy.second[std::size_t(j)];
    // The first call spares r1 if it is cached and the second spares r0, which is cached by then,
    // so s0 stays valid. Moving from rows 4 and 5 to rows 5 and 6 filters only row 6.
    const int s0 = slotOf(r0, r1);
    const int s1 = slotOf(r1, r0);
    const std::int32_t* h0 = cache.data() + s0 * std::ptrdiff_t{dst_cols};
    const std::int32_t* h1 = cache.data() + s1 * std::ptrdiff_t{dst_cols};
    std::uint8_t* out = rowOf(dst, dst_step, j);
#if defined(__x86_64__) || defined(__i386__)
    if (avx2) {
      avx2::fixedBlendRow(h0, h1, b, dst_cols, out);
      continue;
    }
#endif
    for (std::int32_t x = 0; x < dst_cols; ++x)
      out[x] = ov::image::detail::fixedBlend(h0[x], h1[x], b);
  }
}

// The source region is tested first, so its status is the one returned when both are bad.
template <class T>
int checkArguments(const T* src, const T* dst, std::int32_t src_cols, std::int32_t src_rows,
                   std::int32_t dst_cols, std::int32_t dst_rows) noexcept
{
  if (const int status = regionStatus(src_cols, src_rows, src); status != kStatusOk)
    return status;
  return regionStatus(dst_cols, dst_rows, dst);
}

} // namespace

// The channel count is looked at after the regions, so a bad count together with a bad region
// reports the region's status.
int resize8u(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_cols,
             std::int32_t src_rows, std::uint8_t* dst, std::int32_t dst_step,
             std::int32_t dst_cols, std::int32_t dst_rows, int channels, Resampling mode)
{
  if (const int status = checkArguments(src, dst, src_cols, src_rows, dst_cols, dst_rows);
      status != kStatusOk)
    return status;
  switch (channels) {
  case 1:
    if (mode == Resampling::kLinear)
      linearFixed8u(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols, dst_rows);
    else
      resample<std::uint8_t, 1, 1>(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols,
                                   dst_rows, mode);
    return kStatusOk;
  case 3:
    resample<std::uint8_t, 3, 3>(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols,
                                 dst_rows, mode);
    return kStatusOk;
  case 4:
    resample<std::uint8_t, 4, 3>(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols,
                                 dst_rows, mode);
    return kStatusOk;
  default:
    return kStatusBadArgument;
  }
}

int resize16u(const std::uint16_t* src, std::int32_t src_step, std::int32_t src_cols,
              std::int32_t src_rows, std::uint16_t* dst, std::int32_t dst_step,
              std::int32_t dst_cols, std::int32_t dst_rows, Resampling mode)
{
  if (const int status = checkArguments(src, dst, src_cols, src_rows, dst_cols, dst_rows);
      status != kStatusOk)
    return status;
  resample<std::uint16_t, 1, 1>(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols,
                                dst_rows, mode);
  return kStatusOk;
}

int resize32f(const float* src, std::int32_t src_step, std::int32_t src_cols,
              std::int32_t src_rows, float* dst, std::int32_t dst_step, std::int32_t dst_cols,
              std::int32_t dst_rows, Resampling mode)
{
  if (const int status = checkArguments(src, dst, src_cols, src_rows, dst_cols, dst_rows);
      status != kStatusOk)
    return status;
  resample<float, 1, 1>(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols, dst_rows,
                        mode);
  return kStatusOk;
}

} // namespace ov::image::primitives
