/*
 * Convolves images with float kernels, either along one axis or with a full two-dimensional
 * kernel. Both forms cut a destination row into blocks, clear a stack accumulator, add one shifted
 * source run per coefficient, and then store the block. The four separable entry points share one
 * template, in which the axis changes nothing but the byte distance between taps. The destination
 * pixel type picks the store overload, and with it whether sums are rounded and clamped.
 */
#include "posekit/image/primitives/LinearFilters.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

namespace {

// Sums are formed a block of a row at a time in this stack buffer, one coefficient over
// the whole block per pass, so the inner loop is contiguous and vectorised while each
// pixel still adds its terms in coefficient order.
constexpr std::int32_t kBlock = 512;

// The region check comes first and its status is passed on as it is, so an empty region or a null
// pointer is reported ahead of a bad anchor.
int checkArguments(const void* src, const void* dst, std::int32_t cols, std::int32_t rows,
                   const float* kernel, std::int32_t n, std::int32_t anchor) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, src, dst, kernel);
      status != kStatusOk)
    return status;
  if (n < 1 || anchor < 0 || anchor >= n)
    return kStatusBadArgument;
  return kStatusOk;
}

inline void store(float v, float& out) noexcept
{
  out = v;
}

// Clamping comes before the cast because converting an out-of-range float to an 8-bit integer is
// undefined. As examples, 2.5 gives 2, 3.5 gives 4 and 300 gives 255.
inline void store(float v, std::uint8_t& out) noexcept
{
  // NaN and everything not above 0 give 0.
  if (!(v > 0.0f))
    out = 0;
  else if (v >= 255.0f)
    out = 255;
  else
    out = static_cast<std::uint8_t>(std::nearbyint(v)); // the default mode: ties to even
}

// The __restrict qualifiers promise that acc and src do not overlap, which lets the compiler
// vectorise without run-time checks. It holds because acc is a local array of the calling filter.
template <class T>
void accumulate(float* __restrict acc, const T* __restrict src, float k, std::int32_t len) noexcept
{
  for (std::int32_t x = 0; x < len; ++x)
    acc[x] += k * static_cast<float>(src[x]);
}

template <class T> void storeBlock(const float* acc, T* dst, std::int32_t len) noexcept
{
  for (std::int32_t x = 0; x < len; ++x)
    store(acc[x], dst[x]);
}

enum class Axis {
  kRow,
  kColumn,
};

template <class T>
int filter(Axis axis, const T* src, std::int32_t src_step, T* dst, std::int32_t dst_step,
           std::int32_t cols, std::int32_t rows, const float* kernel, std::int32_t n,
           std::int32_t anchor) noexcept
{
  if (const int status = checkArguments(src, dst, cols, rows, kernel, n, anchor);
      status != kStatusOk)
    return status;
  // Tap i lies anchor - i pixels along the axis from the output pixel.
  const std::ptrdiff_t tap_bytes = axis == Axis::kRow ? std::ptrdiff_t{sizeof(T)} : src_step;
  float acc[kBlock];
  for (std::int32_t y = 0; y < rows; ++y) {
    // The row is held as a byte pointer so that one offset formula serves both axes: a tap moves
    // by the pixel size along a row and by src_step along a column.
    const auto* s = reinterpret_cast<const std::uint8_t*>(rowOf(src, src_step, y));
    T* d = rowOf(dst, dst_step, y);
    // A row of 1300 pixels is done in blocks of 512, 512 and 276.
    for (std::int32_t x0 = 0; x0 < cols; x0 += kBlock) {
      const std::int32_t len = std::min(kBlock, cols - x0);
      std::fill_n(acc, len, 0.0f);
      // With n = 3 and anchor = 1 the coefficients 0, 1 and 2 read the source at offsets +1, 0 and
      // -1, which is the reversal that makes this a convolution and not a correlation.
      for (std::int32_t i = 0; i < n; ++i)
        accumulate(acc, reinterpret_cast<const T*>(s + (anchor - i) * tap_bytes) + x0, kernel[i],
                   len);
      storeBlock(acc, d + x0, len);
    }
  }
  return kStatusOk;
}

} // namespace

int convValid32f(const float* src, std::int32_t src_step, std::int32_t src_cols,
                 std::int32_t src_rows, const float* kernel, std::int32_t kernel_step,
                 std::int32_t k_cols, std::int32_t k_rows, float* dst,
                 std::int32_t dst_step) noexcept
{
  if (src == nullptr || kernel == nullptr || dst == nullptr)
    return kStatusNullPointer;
  // Refusing a kernel larger than the source keeps both output sizes below at 1 or more.
  if (src_cols <= 0 || src_rows <= 0 || k_cols <= 0 || k_rows <= 0 || k_cols > src_cols ||
      k_rows > src_rows)
    return kStatusSizeError;
  // A source 10 wide and a kernel 3 wide leave 8 positions with full overlap.
  const std::int32_t cols = src_cols - k_cols + 1;
  const std::int32_t rows = src_rows - k_rows + 1;
  float acc[kBlock];
  for (std::int32_t y = 0; y < rows; ++y) {
    float* d = rowOf(dst, dst_step, y);
    for (std::int32_t x0 = 0; x0 < cols; x0 += kBlock) {
      const std::int32_t len = std::min(kBlock, cols - x0);
      std::fill_n(acc, len, 0.0f);
      for (std::int32_t i = 0; i < k_rows; ++i) {
        // The first kernel row meets the bottom row of the window, and s starts at its right edge.
        // For y = 0 and three kernel rows, the source rows are read in the order 2, 1, 0.
        const float* s = rowOf(src, src_step, y + k_rows - 1 - i) + x0 + k_cols - 1;
        const float* k = rowOf(kernel, kernel_step, i);
        // Stepping left by j ends at column x0 for the last coefficient, so reads stay inside the
        // source row.
        for (std::int32_t j = 0; j < k_cols; ++j)
          accumulate(acc, s - j, k[j], len);
      }
      storeBlock(acc, d + x0, len);
    }
  }
  return kStatusOk;
}

int filterRow32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
                 std::int32_t cols, std::int32_t rows, const float* kernel, std::int32_t n,
                 std::int32_t anchor) noexcept
{
  return filter(Axis::kRow, src, src_step, dst, dst_step, cols, rows, kernel, n, anchor);
}

// T is deduced as std::uint8_t from both pointers, so sums stay in float and are rounded once,
// when the finished block is stored.
int filterRow32f8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                   std::int32_t dst_step, std::int32_t cols, std::int32_t rows, const float* kernel,
                   std::int32_t n, std::int32_t anchor) noexcept
{
  return filter(Axis::kRow, src, src_step, dst, dst_step, cols, rows, kernel, n, anchor);
}

int filterColumn32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
                    std::int32_t cols, std::int32_t rows, const float* kernel, std::int32_t n,
                    std::int32_t anchor) noexcept
{
  return filter(Axis::kColumn, src, src_step, dst, dst_step, cols, rows, kernel, n, anchor);
}

// The taps are whole rows apart here, yet each pass still runs along a contiguous piece of one
// source row, so columns need no transposing.
int filterColumn32f8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                      std::int32_t dst_step, std::int32_t cols, std::int32_t rows,
                      const float* kernel, std::int32_t n, std::int32_t anchor) noexcept
{
  return filter(Axis::kColumn, src, src_step, dst, dst_step, cols, rows, kernel, n, anchor);
}

} // namespace ov::image::primitives
