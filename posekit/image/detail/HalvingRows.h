#pragma once
// Private to posekit/image: the scalar rows of the 8-bit halving primitives (Halving.h),
// shared by the reference and by the SIMD variant, which hands them the last columns of
// each row so that both give the same bits.

#include <cstdint>

namespace ov::image::detail {

/// Destination columns begin to cols - 1 of one row: the floor of the mean of the 2 x 2
/// block of source rows a and b at columns 2x and 2x + 1.
inline void halveRow2x2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst,
                        std::int32_t begin, std::int32_t cols) noexcept
{
  for (std::int32_t x = begin; x < cols; ++x) {
    const unsigned sum = unsigned{a[2 * x]} + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
    dst[x] = static_cast<std::uint8_t>(sum >> 2);
  }
}

/// The floor of the mean of source columns 2x and 2x + 1 of one row.
inline void halveRow2x1(const std::uint8_t* a, std::uint8_t* dst, std::int32_t begin,
                        std::int32_t cols) noexcept
{
  for (std::int32_t x = begin; x < cols; ++x)
    dst[x] = static_cast<std::uint8_t>((unsigned{a[2 * x]} + a[2 * x + 1]) >> 1);
}

/// The floor of the mean of column x of source rows a and b.
inline void halveRow1x2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst,
                        std::int32_t begin, std::int32_t cols) noexcept
{
  for (std::int32_t x = begin; x < cols; ++x)
    dst[x] = static_cast<std::uint8_t>((unsigned{a[x]} + b[x]) >> 1);
}

} // namespace ov::image::detail
