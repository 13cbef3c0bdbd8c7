#include "posekit/engines/HeadTrackerStateFactory.h"

namespace ov::engine {

GpuTrackingState GpuTrackingState::built()
{
  // The GPU tracking state is not part of this build yet: no GPU tracking.
  return {};
}

} // namespace ov::engine
