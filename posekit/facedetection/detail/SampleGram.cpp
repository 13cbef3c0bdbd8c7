/*
 * Chooses at run time between the kernels built with fused multiply-add instructions and those
 * built for this file's own instruction set; both come from one kernel source, so the choice
 * affects speed and not bits.
 */
#include "posekit/facedetection/detail/SampleGram.h"

#include "posekit/foundation/CpuInfo.h"

#include "posekit/facedetection/detail/SampleGramKernel.h"

namespace ov_ks_fsv2::stats::detail {

// In detail/SampleGramFma.cpp.
TwoColumnGram twoColumnGramFma(const float* w, unsigned m) noexcept;
float sampleSquaredNormFma(const float* w) noexcept;

namespace {

bool hasFma()
{
  // The processor is asked once, on the first call; later calls reuse the stored answer.
  static const bool fma = ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::FMA);
  return fma;
}

} // namespace

TwoColumnGram twoColumnGramPortable(const float* w, unsigned m) noexcept
{
  return gramKernel(w, m);
}

float sampleSquaredNormPortable(const float* w) noexcept
{
  return squaredNormKernel(w);
}

TwoColumnGram twoColumnGram(const float* w, unsigned m) noexcept
{
  return hasFma() ? twoColumnGramFma(w, m) : twoColumnGramPortable(w, m);
}

float sampleSquaredNorm(const float* w) noexcept
{
  return hasFma() ? sampleSquaredNormFma(w) : sampleSquaredNormPortable(w);
}

} // namespace ov_ks_fsv2::stats::detail
