/*
 * Reverses the order of rows, of the pixels within a row, or both, in place or into a second
 * region. The byte forms check their arguments, then turn the run-time pixel size into a template
 * argument, so a pixel moves as one std::array value and its size is known at compile time. The
 * float form does the half turn alone, with its own loop. In place, rows are exchanged in pairs
 * from the outside in, which leaves a middle row to handle when the row count is odd.
 */
#include "posekit/image/primitives/Mirror.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

int mirrorBothAxesInPlace32f(float* data, std::int32_t step, std::int32_t cols,
                             std::int32_t rows) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, data); status != kStatusOk)
    return status;
  // Swapping t[x] with b[cols - 1 - x] over the full width finishes both rows in one pass: with 3
  // columns, t[0] meets b[2], t[1] meets b[1] and t[2] meets b[0].
  for (std::int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    float* t = rowOf(data, step, top);
    float* b = rowOf(data, step, bottom);
    for (std::int32_t x = 0; x < cols; ++x)
      std::swap(t[x], b[cols - 1 - x]);
  }
  // The middle row is its own partner. The loop above would swap its pixels twice and so restore
  // them, hence the separate reverse. With 5 rows the pairs are (0, 4) and (1, 3), and row 2 is
  // left.
  if (rows % 2 != 0) {
    float* middle = rowOf(data, step, rows / 2);
    std::reverse(middle, middle + cols);
  }
  return kStatusOk;
}

namespace {

// An array of bytes needs no alignment beyond a byte's, so a 3-byte pixel may start at any address
// in a row.
template <int N> using PixelOfBytes = std::array<std::uint8_t, N>;

template <int N>
void mirrorInPlaceOf(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                     int axis) noexcept
{
  using P = PixelOfBytes<N>;
  const auto row = [&](std::int32_t y) { return reinterpret_cast<P*>(rowOf(data, step, y)); };
  if (axis == 1) {
    for (std::int32_t y = 0; y < rows; ++y)
      std::reverse(row(y), row(y) + cols);
    return;
  }
  for (std::int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    P* t = row(top);
    P* b = row(bottom);
    if (axis == 0)
      std::swap_ranges(t, t + cols, b);
    else
      for (std::int32_t x = 0; x < cols; ++x)
        std::swap(t[x], b[cols - 1 - x]);
  }
  // For axis 0 the middle row keeps its place and its order, so just the half turn has work left
  // here.
  if (axis == 2 && rows % 2 != 0)
    std::reverse(row(rows / 2), row(rows / 2) + cols);
}

template <int N>
void mirrorOf(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
              std::int32_t dst_step, std::int32_t cols, std::int32_t rows, int axis) noexcept
{
  using P = PixelOfBytes<N>;
  for (std::int32_t y = 0; y < rows; ++y) {
    // Rows are written top down while axes 0 and 2 read them bottom up, so with a shared buffer
    // the later reads would meet rows already replaced.
    const P* in = reinterpret_cast<const P*>(rowOf(src, src_step, axis == 1 ? y : rows - 1 - y));
    P* out = reinterpret_cast<P*>(rowOf(dst, dst_step, y));
    if (axis == 0)
      std::copy(in, in + cols, out);
    else
      std::reverse_copy(in, in + cols, out);
  }
}

int mirrorStatus(std::int32_t cols, std::int32_t rows, int pixel_bytes, int axis,
                 const std::uint8_t* a, const std::uint8_t* b) noexcept
{
  if (const int status = ov::image::detail::regionStatus(cols, rows, a, b); status != kStatusOk)
    return status;
  // These are the sizes withPixelBytes can tell apart. Its default case stands for 8, so a size
  // let through here without a case there would be moved as 8-byte pixels.
  const bool known_size = pixel_bytes == 1 || pixel_bytes == 2 || pixel_bytes == 3 ||
                          pixel_bytes == 4 || pixel_bytes == 8;
  return known_size && axis >= 0 && axis <= 2 ? kStatusOk : kStatusBadArgument;
}

// Calls f with std::integral_constant<int, N> for the pixel size (1, 2, 3, 4 or 8 bytes).
template <class F> void withPixelBytes(int pixel_bytes, F&& f)
{
  switch (pixel_bytes) {
  case 1:
    return f(std::integral_constant<int, 1>{});
  case 2:
    return f(std::integral_constant<int, 2>{});
  case 3:
    return f(std::integral_constant<int, 3>{});
  case 4:
    return f(std::integral_constant<int, 4>{});
  default:
    return f(std::integral_constant<int, 8>{});
  }
}

} // namespace

int mirrorInPlace(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                  int pixel_bytes, int axis) noexcept
{
  // The single region fills both pointer parameters of the check.
  if (const int status = mirrorStatus(cols, rows, pixel_bytes, axis, data, data);
      status != kStatusOk)
    return status;
  // The size travels in the type of n, so decltype(n)::value is a constant expression even though
  // n is a function parameter.
  withPixelBytes(pixel_bytes, [&](auto n) {
    mirrorInPlaceOf<decltype(n)::value>(data, step, cols, rows, axis);
  });
  return kStatusOk;
}

int mirror(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
           std::int32_t dst_step, std::int32_t cols, std::int32_t rows, int pixel_bytes,
           int axis) noexcept
{
  if (const int status = mirrorStatus(cols, rows, pixel_bytes, axis, src, dst);
      status != kStatusOk)
    return status;
  withPixelBytes(pixel_bytes, [&](auto n) {
    mirrorOf<decltype(n)::value>(src, src_step, dst, dst_step, cols, rows, axis);
  });
  return kStatusOk;
}

} // namespace ov::image::primitives
