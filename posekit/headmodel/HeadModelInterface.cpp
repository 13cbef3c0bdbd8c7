/*
 * Gives the abstract head model type its out-of-line virtual destructor.
 */
#include "posekit/headmodel/HeadModelInterface.h"

namespace HeadTrackerPack {

HeadModelInterface::~HeadModelInterface() = default;

} // namespace HeadTrackerPack
