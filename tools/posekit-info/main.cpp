// Prints what the tracking library can tell about itself.
#include "posekit/diagnostics/CrashHandler.h"
#include "posekit/diagnostics/DebugStartup.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/RunLog.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/FoundationVersion.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "platform/crashreport/CrashReport.h"

#include <QString>

#include <cstdio>

int main()
{
  // Taken before anything else, so that it marks the start of the program and not the end of its
  // set-up.
  const auto start = ov::timer::PreciseTimeValue::now();
  std::printf("posekit %s\n", ov::foundationVersion());
  std::printf("start time: %s (hours:minutes:seconds:microseconds since 1970 UTC)\n",
              start.toString().toStdString().c_str());
  std::printf("logging level: %d (from OV_LOGGING_LEVEL; 0 error, 1 warning, 2 information, "
              "3 debug)\n",
              ov::debug::log::loggingLevel());

  // As the library does when it is loaded and initialised, with the run log on.
  Debug::installCrashHandler();
  // Starting the diagnostics can fail in two ways, by returning false or by throwing
  // FatalProgramError. Both end in one line on stderr and exit code 1, with the version, start
  // time and logging level already printed.
  try {
    if (!Debug::initialize(ov::string::String("posekit-info"), false, false)) {
      std::fprintf(stderr, "posekit-info: the diagnostics could not be started\n");
      return 1;
    }
  } catch (const Debug::FatalProgramError& error) {
    std::fprintf(stderr, "posekit-info: %s\n", error.messageText().c_str());
    return 1;
  }
  // Asked only after the diagnostics have started, so that the folder and the state shown are
  // those of this run. The temporary byte array lives until printf returns, which keeps its
  // pointer valid.
  std::printf("run log: %s (%s)\n", Debug::logFileDirectory().toLocal8Bit().constData(),
              Debug::isLoggingToFileEnabled() ? "written" : "off");
  std::printf("crash reports: %s\n", platform::crashreport::folder().c_str());
  std::printf("processor:\n%s", ov::platform::cpuInfo()->description().c_str());
  return 0;
}
