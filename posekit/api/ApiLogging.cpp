// The ovLogging family: the run log's folder, its file output and the client's
// logging callback.
//
// The record of the callback is one process-wide object whose slot receives
// every line of the debug logger (connected directly, so the forwarder runs on
// the logging thread under the logger's lock). The forwarder holds the
// record's lock while the client's callback runs; registration changes the
// callback under the same lock, so once it has returned the previous callback
// is no longer called. The slot stays connected once connected: a null
// callback only stops the forwarding, so a callback that clears and registers
// itself again from inside a line (where a disconnection would take effect
// only after the line, and undo the new registration) keeps its lines.
// Connecting the slot and the registration's log line happen after that lock
// is released: the logger's lock is always taken before the record's.
#include "posekit/api/ApiLogging.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiLibrary.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/api/KeptObjects.h"
#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/DebugStartup.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/RunLog.h"
#include "posekit/foundation/String.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace ov::miravue {

namespace {

class LoggingSlotAndCallback
{
public:
  LoggingSlotAndCallback() : slot(this, &LoggingSlotAndCallback::forward) {}

  /// Hands one logger line to the client's callback. Whatever the callback
  /// throws stays here: the first exception of a registration is reported on
  /// standard error (never through the logger, which is sending this line).
  void forward(const std::string& line)
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!callback)
      return;
    try {
      ClientCallbackScope scope;
      callback(userData, line.c_str(), static_cast<std::int32_t>(line.size() + 1));
    } catch (...) {
      if (!failureReported) {
        failureReported = true;
        std::fprintf(stderr, "The logging callback threw an exception; its later exceptions are ignored: %s\n",
                     describe(std::current_exception()).c_str());
      }
    }
  }

  static std::string describe(std::exception_ptr failure)
  {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "an exception of unknown type";
    }
  }

  std::recursive_mutex lock;
  void* userData = nullptr;              // guarded by lock
  ovLoggingCallback callback = nullptr;  // guarded by lock
  bool failureReported = false;          // guarded by lock
  Debug::LineSlot slot;
};

LoggingSlotAndCallback& record()
{
  // Kept until unload (KeptObjects.h): the logger's lines may come until the last exit handler.
  static auto& made = keptUntilUnload(new LoggingSlotAndCallback);
  return made;
}

Debug::Private::DebugLogger::LineSignal& lineSignal()
{
  return Debug::Private::DebugLoggerHolder::instance().lineSignal();
}

QString absoluteLogFolder() { return QDir(Debug::logFileDirectory()).absolutePath(); }

} // namespace

const Debug::LineSlot* loggingCallbackSlot() noexcept { return &record().slot; }

void resetLoggingCallback()
{
  LoggingSlotAndCallback& r = record();
  std::lock_guard<std::recursive_mutex> hold(r.lock);
  r.callback = nullptr;
  r.userData = nullptr;
}

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovLoggingSetPath(ovStringHandle folder)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<ov::string::String> folder_text;
    if (ovReturnCode rc = checkString(site, folder, folder_text))
      return rc;
    const QString given = folder_text->qString();
    const std::string shown = given.toLatin1().toStdString();
    if (QFileInfo(given).isFile()) {
      site.note("Path parameter contains an existing filename:" + shown);
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // A relative folder is taken from the working folder of this call.
    const QString path = QFileInfo(given).absoluteFilePath();
    if (!IO::FileUtils::checkPath(path, true)) {
      site.note("Failed to create path:" + shown);
      return OV_API_RC_INVALID_ARGUMENT;
    }
    if (!Debug::setLogFileDirectory(path, QStringLiteral("runlog_"), 1))
      return OV_API_RC_UNKNOWN_ERROR;
    site.note("OK. Logging path set to: " + absoluteLogFolder().toLatin1().toStdString());
    return OV_API_RC_OK;
  });
}

ovReturnCode ovLoggingGetPath(ovStringHandle folder)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, stringRegistry(), folder))
      return rc;
    assign(folder, ov::string::String(absoluteLogFolder()));
    return OV_API_RC_OK;
  });
}

ovReturnCode ovLoggingGetFileOutputEnable(int32_t* enabled)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    initialiseDebug();
    if (!enabled)
      return OV_API_RC_INVALID_ARGUMENT;
    *enabled = Debug::isLoggingToFileEnabled() ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovLoggingSetFileOutputEnable(int32_t enable)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    initialiseDebug();
    if (enable)
      Debug::enableLoggingToFile();
    else
      Debug::disableLoggingToFile();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovLoggingRegisterCallback(void* user_data, ovLoggingCallback callback)
{
  const ApiSite site = OV_API_SITE;
  return lockedFrame(site, [&]() -> ovReturnCode {
    initialiseDebug();
    LoggingSlotAndCallback& r = record();
    {
      std::lock_guard<std::recursive_mutex> hold(r.lock);
      r.callback = callback;
      r.userData = user_data;
      r.failureReported = false;
    }
    if (!callback) {
      site.note("Logging callback unregistered");
      return OV_API_RC_OK;
    }
    // Connected when the diagnostics came up; again after a logger of a later start.
    if (!lineSignal().isConnected(r.slot))
      lineSignal().connect(r.slot, ov::pattern::signalslot::policy::DirectConnection());
    return OV_API_RC_OK;
  });
}

} // extern "C"
