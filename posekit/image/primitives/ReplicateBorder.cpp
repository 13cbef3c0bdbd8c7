/*
 * Copies a block into a larger one and fills the margin by repeating the block's edge pixels. One
 * template serves both pixel types, and the public functions just forward to it. It works row by
 * row: pick the source row, then write the left margin, the block's pixels and the right margin.
 */
#include "posekit/image/primitives/ReplicateBorder.h"

#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ov::image::primitives {

namespace {

template <class T>
int copyReplicateBorder(const T* src, std::int32_t src_step, std::int32_t src_cols,
                        std::int32_t src_rows, T* dst, std::int32_t dst_step,
                        std::int32_t dst_cols, std::int32_t dst_rows, std::int32_t top,
                        std::int32_t left) noexcept
{
  if (src == nullptr || dst == nullptr)
    return kStatusNullPointer;
  // The sums are formed in 64 bits, so a large offset cannot wrap around and pass the test.
  if (src_cols <= 0 || src_rows <= 0 || dst_cols <= 0 || dst_rows <= 0 || top < 0 || left < 0 ||
      std::int64_t{src_cols} + left > dst_cols || std::int64_t{src_rows} + top > dst_rows)
    return kStatusSizeError;
  // Not negative, since the check above guarantees that the block fits at this offset.
  const std::int32_t right = dst_cols - left - src_cols;
  for (std::int32_t y = 0; y < dst_rows; ++y) {
    // Rows above the block repeat its first row, rows below its last. With top = 2, 3 source rows
    // and 7 destination rows, sy runs 0, 0, 0, 1, 2, 2, 2.
    const std::int32_t sy = std::clamp(y - top, 0, src_rows - 1);
    // Steps count bytes, so the row offset is added to a byte pointer before the cast back.
    const T* s = reinterpret_cast<const T*>(reinterpret_cast<const std::uint8_t*>(src) +
                                            std::ptrdiff_t{sy} * src_step);
    T* d = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(dst) +
                                std::ptrdiff_t{y} * dst_step);
    // A margin of width 0 writes nothing, so a block flush with an edge needs no special case.
    std::fill_n(d, left, s[0]);
    std::memcpy(d + left, s, std::size_t(src_cols) * sizeof(T));
    std::fill_n(d + left + src_cols, right, s[src_cols - 1]);
  }
  return kStatusOk;
}

} // namespace

int copyReplicateBorder32f(const float* src, std::int32_t src_step, std::int32_t src_cols,
                           std::int32_t src_rows, float* dst, std::int32_t dst_step,
                           std::int32_t dst_cols, std::int32_t dst_rows, std::int32_t top,
                           std::int32_t left) noexcept
{
  return copyReplicateBorder(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols,
                             dst_rows, top, left);
}

int copyReplicateBorder8u(const std::uint8_t* src, std::int32_t src_step, std::int32_t src_cols,
                          std::int32_t src_rows, std::uint8_t* dst, std::int32_t dst_step,
                          std::int32_t dst_cols, std::int32_t dst_rows, std::int32_t top,
                          std::int32_t left) noexcept
{
  return copyReplicateBorder(src, src_step, src_cols, src_rows, dst, dst_step, dst_cols,
                             dst_rows, top, left);
}

} // namespace ov::image::primitives
