#pragma once
// Halving of 8-bit gray regions, the fast path of the image pyramid's levels:
// each destination pixel is the floor of the mean of its source block, from
// exact integer sums,
//
//   halve2x2_8u  dst(x, y) = (s(2x, 2y) + s(2x + 1, 2y) + s(2x, 2y + 1) + s(2x + 1, 2y + 1)) >> 2
//   halve2x1_8u  dst(x, y) = (s(2x, y) + s(2x + 1, y)) >> 1            (the columns halved)
//   halve1x2_8u  dst(x, y) = (s(x, 2y) + s(x, 2y + 1)) >> 1            (the rows halved)
//
// for the dst_cols x dst_rows pixels of the destination region; the source
// region is that size doubled along the halved axes. src and dst point at the
// regions' first pixels; steps are in bytes.
//
// The SSE2 variant walks each row in blocks of 64, 32 and 16 source bytes and
// hands the last columns to the scalar row. With both regions on 16-byte
// boundaries and both steps multiples of 16 it uses aligned loads and
// non-temporal stores (the pyramid writes levels it reads only later), with a
// non-temporal prefetch of the next block; otherwise unaligned ones (camera
// memory shared with odd steps). Either way it reads and writes nothing outside
// the two regions and gives the scalar reference's bits.
//
// kStatusNullPointer; kStatusSizeError for an empty destination. Reentrant.

#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::primitives {

int halve2x2_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_cols, std::int32_t dst_rows,
                SimdLevel simd) noexcept;
int halve2x1_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_cols, std::int32_t dst_rows,
                SimdLevel simd) noexcept;
int halve1x2_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_cols, std::int32_t dst_rows,
                SimdLevel simd) noexcept;

} // namespace ov::image::primitives
