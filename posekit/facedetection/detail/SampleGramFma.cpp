// The sample Gram of detail/SampleGram.h with the fused multiply-add
// instructions, for processors that have them (the caller checks).

#include "posekit/facedetection/detail/SampleGram.h"

#include <immintrin.h>

#include "posekit/foundation/detail/FmaRegionBegin.h"

#include "posekit/facedetection/detail/SampleGramKernel.h"

namespace ov_ks_fsv2::stats::detail {

// Both end with the upper register halves cleared: the callers go on in SSE code, which
// measurably slowed down after these few VEX instructions without it.

TwoColumnGram twoColumnGramFma(const float* w, unsigned m) noexcept
{
  const TwoColumnGram g = gramKernel(w, m);
  _mm256_zeroupper();
  return g;
}

float sampleSquaredNormFma(const float* w) noexcept
{
  const float norm = squaredNormKernel(w);
  _mm256_zeroupper();
  return norm;
}

} // namespace ov_ks_fsv2::stats::detail

#include "posekit/foundation/detail/FmaRegionEnd.h"
