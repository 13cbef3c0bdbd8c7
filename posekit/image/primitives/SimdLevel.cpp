#include "posekit/image/primitives/SimdLevel.h"

#include "posekit/foundation/CpuInfo.h"

namespace ov::image::primitives {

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
  }
  return false;
}

SimdLevel simdLevel()
{
  static const SimdLevel level =
      hasSimdLevel(SimdLevel::kSse2) ? SimdLevel::kSse2 : SimdLevel::kScalar;
  return level;
}

} // namespace ov::image::primitives
