#include "posekit/engines/FaceSearcherEngineControls.h"
#include "posekit/engines/HeadTrackerEngineControls.h"

namespace ov::engine {

EngineControls::~EngineControls() = default;
HeadTrackerEngineControls::~HeadTrackerEngineControls() = default;
FaceSearcherEngineControls::~FaceSearcherEngineControls() = default;

} // namespace ov::engine
