/*
 * Holds the shared tracking state in one plain variable, without any locking.
 */
#include "presenceprobe/TrackingState.h"

namespace presenceprobe {

namespace {

int g_trackState = TS_UNTRACKED;

} // namespace

int trackingState()
{
  return g_trackState;
}

void setTrackingState(int state)
{
  g_trackState = state;
}

} // namespace presenceprobe
