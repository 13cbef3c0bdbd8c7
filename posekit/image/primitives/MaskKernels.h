#pragma once
// Row kernels of the older 8-bit mask and blend operations, and the 16-bit to
// 8-bit rows of the display conversion:
//
//   maskBoundingRect8u  the bounding box of the non-zero pixels
//   copyMask8u          dst := src where mask == value, else dst kept
//   addWeighted8u       b := (w a + (256 - w) b) >> 8 (w = 0 keeps b; w = 255 does not give a)
//   highBytes16u8u      dst := src >> 8
//
// The SSE2 variants of the first three work on 16 pixels at a time with
// aligned loads and stores and run only where every row starts on a 16-byte
// boundary and every step is a multiple of 16 covering the columns rounded up
// to 16 (images that own their memory); they may then read and rewrite, with
// its own value, a row's bytes between its last column and that multiple. On
// any other rows the scalar form runs, touching only the columns. highBytes16u8u
// converts eight pixels per SSE2 step and reads and writes only the columns.
// Every variant gives the scalar form's bytes.
//
// kStatusNullPointer for a null pointer, kStatusSizeError for an empty region,
// before anything is read. Reentrant.

#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::primitives {

/// The box of the non-zero pixels: (x, y, cols, rows), (0, 0, 0, 0) when there are none.
struct MaskBounds
{
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t cols = 0;
  std::int32_t rows = 0;
};

int maskBoundingRect8u(const std::uint8_t* mask, std::int32_t step, std::int32_t cols,
                       std::int32_t rows, MaskBounds& bounds, SimdLevel simd) noexcept;

int copyMask8u(const std::uint8_t* src, std::int32_t src_step, const std::uint8_t* mask,
               std::int32_t mask_step, std::uint8_t value, std::uint8_t* dst, std::int32_t dst_step,
               std::int32_t cols, std::int32_t rows, SimdLevel simd) noexcept;

/// a: img0, w: weights, b: img1, which receives the blend.
int addWeighted8u(const std::uint8_t* a, std::int32_t a_step, const std::uint8_t* w,
                  std::int32_t w_step, std::uint8_t* b, std::int32_t b_step, std::int32_t cols,
                  std::int32_t rows, SimdLevel simd) noexcept;

int highBytes16u8u(const std::uint16_t* src, std::int32_t src_step, std::uint8_t* dst,
                   std::int32_t dst_step, std::int32_t cols, std::int32_t rows,
                   SimdLevel simd) noexcept;

} // namespace ov::image::primitives
