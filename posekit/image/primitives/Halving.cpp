/*
 * Halves 8-bit regions along both axes or one of them. The three public functions differ only in
 * the Kind they pass to one template, which checks the region and then runs either the SSE2 region
 * function or a loop over scalar rows.
 */
#include "posekit/image/primitives/Halving.h"

#include "posekit/image/detail/HalvingRows.h"
#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/HalvingSse2.h"

namespace ov::image::primitives {

using ov::image::detail::regionStatus;
using ov::image::detail::rowOf;

namespace {

// Names the halved axes as columns x rows: k2x1 joins two neighbours in a row, k1x2 joins two
// rows.
enum class Kind { k2x2, k2x1, k1x2 };

// K is a compile-time argument, so each instance holds just its own row call. cols and rows count
// destination pixels.
template <Kind K>
int halve(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
          std::int32_t dst_step, std::int32_t cols, std::int32_t rows, SimdLevel simd) noexcept
{
  if (const int status = regionStatus(cols, rows, src, dst); status != kStatusOk)
    return status;
#if defined(__SSE2__)
  // The SSE2 functions take the whole region, not a row, because the alignment choice and the
  // closing store fence apply once per call.
  if (simd >= SimdLevel::kSse2) {
    if constexpr (K == Kind::k2x2)
      sse2::halve2x2(src, src_step, dst, dst_step, cols, rows);
    else if constexpr (K == Kind::k2x1)
      sse2::halve2x1(src, src_step, dst, dst_step, cols, rows);
    else
      sse2::halve1x2(src, src_step, dst, dst_step, cols, rows);
    return kStatusOk;
  }
#endif
  (void)simd;
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint8_t* out = rowOf(dst, dst_step, y);
    // Destination row y reads source rows 2y and 2y + 1, so the last row read is 2 rows - 1; row 3
    // comes from rows 6 and 7.
    if constexpr (K == Kind::k2x2)
      detail::halveRow2x2(rowOf(src, src_step, 2 * y), rowOf(src, src_step, 2 * y + 1), out, 0,
                          cols);
    else if constexpr (K == Kind::k2x1)
      detail::halveRow2x1(rowOf(src, src_step, y), out, 0, cols);
    else
      detail::halveRow1x2(rowOf(src, src_step, 2 * y), rowOf(src, src_step, 2 * y + 1), out, 0,
                          cols);
  }
  return kStatusOk;
}

} // namespace

int halve2x2_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_cols, std::int32_t dst_rows,
                SimdLevel simd) noexcept
{
  return halve<Kind::k2x2>(src, src_step, dst, dst_step, dst_cols, dst_rows, simd);
}

int halve2x1_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_cols, std::int32_t dst_rows,
                SimdLevel simd) noexcept
{
  return halve<Kind::k2x1>(src, src_step, dst, dst_step, dst_cols, dst_rows, simd);
}

int halve1x2_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                std::int32_t dst_step, std::int32_t dst_cols, std::int32_t dst_rows,
                SimdLevel simd) noexcept
{
  return halve<Kind::k1x2>(src, src_step, dst, dst_step, dst_cols, dst_rows, simd);
}

} // namespace ov::image::primitives
