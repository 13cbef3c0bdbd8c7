#include "posekit/diagnostics/RunLog.h"

#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/LogMessage.h"

#include <QString>

namespace Debug {

void enableLoggingToFile()
{
  Private::DebugLogger* logger = Private::availableLogger();
  if (!logger) {
    Private::setLoggingToFile(true);
    return;
  }
  // Under the logger's lock, so that this call's own line is the one that
  // opens the run log, and its failure is this call's.
  std::lock_guard<std::recursive_mutex> lock(logger->mutex());
  Private::setLoggingToFile(true);
  logger->takeOpenFailure();
  logMessage("Logging to file is enabled", DEBUG_CODE_LOCATION);
  if (const std::exception_ptr failure = logger->takeOpenFailure())
    std::rethrow_exception(failure);
}

void disableLoggingToFile()
{
  Private::DebugLogger* logger = Private::availableLogger();
  if (!logger) {
    Private::setLoggingToFile(false);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(logger->mutex());
  logMessage("Logging to file is disabled", DEBUG_CODE_LOCATION);
  logger->closeLogFile();
  Private::setLoggingToFile(false);
}

bool isLoggingToFileEnabled() { return Private::isLoggingToFile(); }

QString logFileDirectory() { return Private::DebugLoggerHolder::instance().logFileDirectory(); }

} // namespace Debug
