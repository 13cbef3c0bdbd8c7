/*
 * Finds where an 8 x 8 template fits best in a 16 x 16 window by filling a table with the score of
 * every placement, either in SSE2 or in plain loops, and then searching that one table, so both
 * ways share the same tie-breaking.
 */
#include "posekit/image/primitives/BlockDifference.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/BlockDifferenceSse2.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cstdlib>

namespace ov::image::primitives {

using ov::image::detail::rowOf;

int sad8x8In16x16(const std::uint8_t* tpl, std::int32_t tpl_step, const std::uint8_t* window,
                  std::int32_t window_step, BlockMatch& match, SimdLevel simd) noexcept
{
  if (tpl == nullptr || window == nullptr)
    return kStatusNullPointer;
  std::int32_t sums[9][9];
#if defined(__SSE2__)
  // The else takes the plain block below as its branch; without SSE2 that block stands alone and
  // always runs.
  if (simd >= SimdLevel::kSse2) {
    sse2::blockSads8x8In16x16(tpl, tpl_step, window, window_step, sums);
  } else
#endif
  {
    (void)simd;
    for (int dy = 0; dy <= 8; ++dy)
      for (int dx = 0; dx <= 8; ++dx) {
        std::int32_t sum = 0;
        for (int k = 0; k < 8; ++k) {
          const std::uint8_t* t = rowOf(tpl, tpl_step, k);
          const std::uint8_t* w = rowOf(window, window_step, dy + k) + dx;
          for (int i = 0; i < 8; ++i)
            sum += std::abs(int{t[i]} - int{w[i]});
        }
        sums[dy][dx] = sum;
      }
  }
  // The least of each row of placements, then the least of those; a later one wins only
  // when strictly less (a sum never exceeds 64 * 255 = 16320).
  BlockMatch best{32767, 0, 0};
  for (int dy = 0; dy <= 8; ++dy) {
    BlockMatch row{32767, 0, dy};
    for (int dx = 0; dx <= 8; ++dx)
      if (sums[dy][dx] < row.sad)
        row = BlockMatch{sums[dy][dx], dx, dy};
    if (row.sad < best.sad)
      best = row;
  }
  // Written only here, so a null pointer leaves the caller's match as it was.
  match = best;
  return kStatusOk;
}

} // namespace ov::image::primitives
