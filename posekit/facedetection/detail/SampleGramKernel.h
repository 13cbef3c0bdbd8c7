// Private to the two sample-Gram files (detail/SampleGram.cpp, the portable
// form, and detail/SampleGramFma.cpp, compiled with fused multiply-add): the
// kernels of detail/SampleGram.h, written once. Each file includes it last, so
// that everything here is compiled for that file's instruction set; all of it
// has internal linkage.

#include "posekit/facedetection/detail/SampleGram.h"

namespace ov_ks_fsv2::stats::detail {
namespace {

// Row k of w into the sums g.
[[gnu::always_inline]] inline void addRow(TwoColumnGram& g, const float* w, unsigned k) noexcept
{
  const float x = w[2 * k];
  const float y = w[2 * k + 1];
  g.xx = __builtin_fmaf(x, x, g.xx);
  g.xy = __builtin_fmaf(x, y, g.xy);
  g.yy = __builtin_fmaf(y, y, g.yy);
}

// The sums of the blocks wa (a rows) and wb (b rows, b <= a) at once, so that the chains of both
// are in flight.
inline void blockGrams(const float* wa, unsigned a, const float* wb, unsigned b,
                       TwoColumnGram& ga, TwoColumnGram& gb) noexcept
{
  unsigned k = 0;
  for (; k < b; ++k) {
    addRow(ga, wa, k);
    addRow(gb, wb, k);
  }
  for (; k < a; ++k)
    addRow(ga, wa, k);
}

inline void addBlock(TwoColumnGram& total, const TwoColumnGram& block) noexcept
{
  total.xx = total.xx + block.xx;
  total.xy = total.xy + block.xy;
  total.yy = total.yy + block.yy;
}

// The length of the block that starts with `left` rows remaining.
inline unsigned blockRows(unsigned left) noexcept
{
  if (left >= 2 * kGramBlockRows)
    return kGramBlockRows;
  return left > kGramBlockRows ? (left + 1) / 2 : left;
}

inline TwoColumnGram gramKernel(const float* w, unsigned m) noexcept
{
  TwoColumnGram total;
  unsigned done = 0;
  while (done < m) {
    const unsigned a = blockRows(m - done);
    const unsigned b = done + a < m ? blockRows(m - done - a) : 0;
    TwoColumnGram ga;
    TwoColumnGram gb;
    blockGrams(w + 2 * done, a, w + 2 * (done + a), b, ga, gb);
    addBlock(total, ga);
    if (b != 0)
      addBlock(total, gb);
    done += a + b;
  }
  return total;
}

inline float squaredNormKernel(const float* w) noexcept
{
  return __builtin_fmaf(w[1], w[1], __builtin_fmaf(w[0], w[0], 0.0f));
}

} // namespace
} // namespace ov_ks_fsv2::stats::detail
