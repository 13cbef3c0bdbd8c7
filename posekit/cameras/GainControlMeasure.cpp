/*
 * Ties the end of a measure's life to its removal from every gain controller still holding it.
 */
#include "posekit/cameras/GainControlMeasure.h"

#include "posekit/cameras/GainControllerBase.h"

namespace GainControllerPack {

GainControlMeasure::~GainControlMeasure()
{
  detachFromGainControllers();
}

void GainControlMeasure::detachFromGainControllers() noexcept
{
  GainControllerBase::detachEverywhere(*this);
}

} // namespace GainControllerPack
