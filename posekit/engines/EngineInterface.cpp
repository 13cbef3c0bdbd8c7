/*
 * Derives the two yes-or-no state queries from state(), which each engine implements and which
 * both read afresh.
 */
#include "posekit/engines/EngineInterface.h"

#include "posekit/engines/EngineState.h"

namespace ov::engine {

EngineInterface::~EngineInterface() = default;

bool EngineInterface::isValid()
{
  return isValidEngineState(state());
}

bool EngineInterface::isRunning()
{
  return isRunningEngineState(state());
}

} // namespace ov::engine
