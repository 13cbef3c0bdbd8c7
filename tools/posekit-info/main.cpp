// Prints what the tracking library can tell about itself.
#include "posekit/foundation/FoundationVersion.h"
#include "platform/clock/WallClock.h"

#include <cstdio>

int main()
{
  std::printf("posekit %s\n", ov::foundationVersion());
  std::printf("start time: %lld ms since 1970 UTC\n",
              static_cast<long long>(platform::clock::wallClockMilliseconds()));
  return 0;
}
