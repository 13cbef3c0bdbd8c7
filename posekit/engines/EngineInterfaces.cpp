/*
 * Defines the destructors of the two engine interfaces out of line, both with default behaviour.
 */
#include "posekit/engines/FaceSearcherEngineInterface.h"
#include "posekit/engines/HeadTrackerEngineInterface.h"

namespace ov::engine {

HeadTrackerEngineInterface::~HeadTrackerEngineInterface() = default;
FaceSearcherEngineInterface::~FaceSearcherEngineInterface() = default;

} // namespace ov::engine
