#pragma once
// Exact sums of 8-bit regions, from which the statistics operations form their
// means and deviations in double: plain sums, sums of squares, masked sums and
// the per-channel sums of 3-channel pixels. Regions are cols x rows pixels
// whose first row starts at the pointer given; steps are in bytes.
//
// Every routine checks its arguments before it reads: kStatusNullPointer for
// a null pointer, kStatusSizeError for an empty or negative region.
// Reentrant: they write only their results.

#include <cstdint>

namespace ov::image::primitives {

/// sum := the sum of the pixels; sum_sq, when not null, := the sum of their squares.
int sums8u(const std::uint8_t* src, std::int32_t step, std::int32_t cols, std::int32_t rows,
           std::uint64_t& sum, std::uint64_t* sum_sq) noexcept;

/// sum := the sum of the pixels whose mask pixel is non-zero, count := how many they are;
/// sum_sq, when not null, := the sum of their squares.
int maskedSum8u(const std::uint8_t* src, std::int32_t src_step, const std::uint8_t* mask,
                std::int32_t mask_step, std::int32_t cols, std::int32_t rows, std::uint64_t& sum,
                std::uint64_t& count, std::uint64_t* sum_sq = nullptr) noexcept;

/// sums[k] := the sum of byte k of the 3-byte pixels, k = 0, 1, 2 in memory order.
int channelSums8uC3(const std::uint8_t* src, std::int32_t step, std::int32_t cols,
                    std::int32_t rows, std::uint64_t sums[3]) noexcept;

/// min_value, max_value := the least and the greatest pixel; (min_x, min_y), (max_x, max_y) :=
/// the first position of each in raster order.
int minMaxIndx16u(const std::uint16_t* src, std::int32_t step, std::int32_t cols,
                  std::int32_t rows, std::uint16_t& min_value, std::uint16_t& max_value,
                  std::int32_t& min_x, std::int32_t& min_y, std::int32_t& max_x,
                  std::int32_t& max_y) noexcept;

} // namespace ov::image::primitives
