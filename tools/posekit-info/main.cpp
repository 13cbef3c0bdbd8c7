// Prints what the tracking library can tell about itself.
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/FoundationVersion.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdio>

int main()
{
  const auto start = ov::timer::PreciseTimeValue::now();
  std::printf("posekit %s\n", ov::foundationVersion());
  std::printf("start time: %s (hours:minutes:seconds:microseconds since 1970 UTC)\n",
              start.toString().toStdString().c_str());
  std::printf("logging level: %d (from OV_LOGGING_LEVEL; 0 error, 1 warning, 2 information, "
              "3 debug)\n",
              ov::debug::log::loggingLevel());
  ov::initializeFoundation();
  std::printf("processor:\n%s", ov::platform::cpuInfo()->description().c_str());
  return 0;
}
