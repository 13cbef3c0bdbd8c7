/*
 * Forwards event registration and region entries and exits to the process-wide logger, asking for
 * its instance on each call and doing nothing when that is null.
 */
#include "posekit/foundation/ProfileEvent.h"

#include "posekit/foundation/ProfileEventLogger.h"

namespace ov::debug::profiling {

void registerEvent(ProfileEvent* event)
{
  if (ProfileEventLogger* logger = ProfileEventLogger::instance())
    logger->registerEvent(event);
}

void beginCodeRegion(ProfileEvent* event)
{
  if (ProfileEventLogger* logger = ProfileEventLogger::instance())
    logger->beginCodeRegion(event);
}

void endCodeRegion(ProfileEvent* event)
{
  if (ProfileEventLogger* logger = ProfileEventLogger::instance())
    logger->endCodeRegion(event);
}

} // namespace ov::debug::profiling
