/*
 * Finds the vector level of the processor and lets it be overridden. simdLevel settles on the
 * highest level once and afterwards only reads g_forcedScalar, which ForceScalarSimdLevel objects
 * raise and lower; hasSimdLevel ignores that counter.
 */
#include "posekit/image/primitives/SimdLevel.h"

#include "posekit/foundation/CpuInfo.h"

#include <atomic>

namespace ov::image::primitives {

namespace {

// A count and not a flag, so that with nested or overlapping objects the override ends only when
// the last one is gone.
std::atomic<int> g_forcedScalar{0};

} // namespace

bool hasSimdLevel(SimdLevel level)
{
  switch (level) {
  case SimdLevel::kScalar:
    return true;
  case SimdLevel::kSse2:
#if defined(__SSE2__)
    return ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::SSE2);
#else
    return false;
#endif
  case SimdLevel::kSsse3:
    // Each vector level also asks for the one below it, so a build without __SSE2__ has none of
    // them.
    return hasSimdLevel(SimdLevel::kSse2) &&
           ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::SSSE3);
  case SimdLevel::kAvx2:
    return hasSimdLevel(SimdLevel::kSsse3) &&
           ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::AVX2);
  }
  return false;
}

SimdLevel simdLevel()
{
  static const SimdLevel level = hasSimdLevel(SimdLevel::kAvx2)    ? SimdLevel::kAvx2
                                 : hasSimdLevel(SimdLevel::kSsse3) ? SimdLevel::kSsse3
                                 : hasSimdLevel(SimdLevel::kSse2) ? SimdLevel::kSse2
                                                                  : SimdLevel::kScalar;
  return g_forcedScalar.load(std::memory_order_relaxed) > 0 ? SimdLevel::kScalar : level;
}

ForceScalarSimdLevel::ForceScalarSimdLevel() noexcept
{
  g_forcedScalar.fetch_add(1, std::memory_order_relaxed);
}

ForceScalarSimdLevel::~ForceScalarSimdLevel()
{
  g_forcedScalar.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace ov::image::primitives
