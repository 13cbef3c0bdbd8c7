#include "posekit/diagnostics/DebugStartup.h"

#include "posekit/diagnostics/CrashHandler.h"
#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/RunLog.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/OpenMpDefaults.h"

#include <QString>
#include <QTextCodec>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Debug {

namespace {

using ov::debug::log::Context;
using ov::string::String;

std::atomic<bool> g_initialized{false};
std::mutex g_nameLock;
String g_productName;

/// Collects the newer layers' log messages while the start-up runs, before
/// anything else listens to them.
class KeelBaseLogBuffer {
public:
  KeelBaseLogBuffer() : _slot(this, &KeelBaseLogBuffer::onMessage) { ov::debug::log::connectToLogSignal(_slot); }
  KeelBaseLogBuffer(const KeelBaseLogBuffer&) = delete;
  KeelBaseLogBuffer& operator=(const KeelBaseLogBuffer&) = delete;

  ~KeelBaseLogBuffer()
  {
    try {
      ov::debug::log::logSignal().disconnect(_slot);
      // Messages after the redirector took over were passed on by it too;
      // these copies only go to the standard error stream.
      std::lock_guard<std::mutex> lock(_mutex);
      for (const Record& record : _records) {
        const std::string text = std::string(record.context.function ? record.context.function : "") + ": " +
                                 record.message.toStdString() + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
      }
      std::fflush(stderr);
    } catch (...) {
    }
  }

  struct Record {
    Context context;
    String message;
  };

  /// The records so far, in arrival order; the buffer starts empty again.
  std::vector<Record> take()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Record> taken;
    taken.swap(_records);
    return taken;
  }

private:
  void onMessage(const Context& context, const String& message)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _records.push_back(Record{context, message});
  }

  std::mutex _mutex;
  std::vector<Record> _records;
  ov::debug::log::LogSlot _slot;
};

/// Passes every newer-layer log message to the debug logger, for the rest of
/// the process. The level is not shown; warnings carry "WARNING: " in their text.
class KeelbaseLogRedirector {
public:
  KeelbaseLogRedirector() : _slot(this, &KeelbaseLogRedirector::onMessage) {}

  void connect() { ov::debug::log::connectToLogSignal(_slot); }
  void onMessage(const Context& context, const String& message)
  {
    // One fixed line number marks the lines that came this way.
    Debug::logMessage(message.toStdString(), CodeLocation(83, __FILE__, context.function));
  }

private:
  ov::debug::log::LogSlot _slot;
};

} // namespace

bool initialize(const String& productName, bool interactive, bool disableFileLogging, const LineSlot* lineSlot,
                const QtLineSlot* qtLineSlot)
{
  if (g_initialized.load())
    return true;

  QTextCodec::codecForLocale();
  // Qt 5 widgets always paint with the raster engine: there is no preferred
  // OpenGL paint engine to choose any more.

  {
    std::lock_guard<std::mutex> lock(g_nameLock);
    g_productName = productName;
  }

  static KeelbaseLogRedirector* redirector = nullptr;
  KeelBaseLogBuffer buffer;
  ov::initializeFoundation();

  const ov::platform::CpuInfo* cpu = ov::platform::cpuInfo();
  ov::thread::openmp::setDefaults(
      ov::thread::openmp::libraryDefaults(cpu->numberOfCores(), cpu->numberOfProcessors()));

  if (disableFileLogging)
    disableLoggingToFile();
  else
    enableLoggingToFile();

  Private::DebugLogger& logger = Private::DebugLoggerHolder::instance();
  const ov::pattern::signalslot::policy::DirectConnection direct;
  if (lineSlot)
    logger.lineSignal().connect(*lineSlot, direct);
  if (qtLineSlot)
    logger.qtLineSignal().connect(*qtLineSlot, direct);

  const std::vector<KeelBaseLogBuffer::Record> early = buffer.take();
  if (!redirector) {
    // Made once and never released: newer-layer messages go this way until exit.
    redirector = new KeelbaseLogRedirector;
    redirector->connect();
    for (const auto& record : early)
      redirector->onMessage(record.context, record.message);
  }
  // On a repeated call the redirector was listening all along: the buffered
  // messages have reached the logger already.

  Thread::ThreadRegistry& registry = Thread::ThreadRegistryHolder::instance();
  if (registry.hasMainThread()) {
    if (!registry.isMainThread())
      return false;
  } else {
    registry.registerMainThread();
  }

  setInteractive(interactive);

  const bool result = logger.setProductFolder(productName.qString()) &&
                      selectCrashDumpFolder(logger.logFileDirectory());
  g_initialized.store(result);
  return result;
}

bool isInitialized() { return g_initialized.load(); }

String productName()
{
  std::lock_guard<std::mutex> lock(g_nameLock);
  return g_productName;
}

bool setLogFileDirectory(const QString& folder, const QString& prefix, int format)
{
  Private::DebugLogger& logger = Private::DebugLoggerHolder::instance();
  if (!logger.setLogfilePath(folder, prefix, format))
    return false;
  return selectCrashDumpFolder(logger.logFileDirectory());
}

} // namespace Debug
