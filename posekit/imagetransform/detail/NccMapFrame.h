#pragma once
// Private to posekit/imagetransform: what a map kernel's loop works on, as raw
// memory, so that the loops of other instruction sets (built with their own
// compiler flags) need none of the image classes' inline code.

#include <cstddef>
#include <cstdint>

namespace ov::image::ops::stats::detail {

struct NccMapFrame
{
  // Source: the rectangle's top-left pixel and the row step in bytes.
  const std::uint8_t* src;
  std::ptrdiff_t src_step;
  std::int32_t src_cols;

  // Template.
  const std::int16_t* kernel; // kernel image row 0
  std::ptrdiff_t kernel_step;
  std::int32_t cols;
  std::int32_t rows;
  std::int32_t blocks;
  double n;     // cols * rows
  double sum_t; // Σt
  double var_t; // n·Σt² − (Σt)², exact

  // Map: W x H values, computed in groups of eight columns, of which the last may be partial.
  float* map;
  std::ptrdiff_t map_step;
  std::int32_t map_cols;
  std::int32_t map_rows;
  std::int32_t groups;      // ceil(W / 8)
  std::int32_t padded_cols; // 8 * groups: the window sums computed per row

  // Ring of ring_slots widened rows of ring_lanes lanes; lanes past src_cols hold 0.
  std::int16_t* ring;
  std::ptrdiff_t ring_step;
  std::int32_t ring_slots;
  std::int32_t ring_lanes;

  // Window sums: row i for ring slot i, row ring_slots the totals of the current window.
  std::int32_t* sums;
  std::ptrdiff_t sums_step;
  std::uint32_t* squares;
  std::ptrdiff_t squares_step;
};

/// The loop of ncc9xN_ssse3 (NccKernel9xNSsse3.cpp).
void ncc9xNSsse3Map(const NccMapFrame& frame);

} // namespace ov::image::ops::stats::detail
