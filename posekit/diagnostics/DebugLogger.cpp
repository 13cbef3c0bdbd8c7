#include "posekit/diagnostics/DebugLogger.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/detail/RunLogFile.h"
#include "posekit/foundation/String.h"
#include "platform/debugoutput/DebugOutput.h"
#include "platform/systemerror/SystemError.h"

#include <QString>

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace Debug {

namespace Private {

namespace {

std::atomic<bool> loggingToFile{false};

QString secondsText(double seconds)
{
  // Fixed notation whatever the C locale says (Qt sets it from the environment).
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
  return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

} // namespace

DebugLogger* availableLogger()
{
  // Once made, the logger is reached without the creation mutex: a line
  // logged under the logger's lock (the run log's own lines, listeners that
  // log) would otherwise wait for a thread that makes a singleton and logs,
  // while that thread waits for the logger's lock. Destruction at exit does
  // not take the mutex either, so the mutex guarded nothing more here.
  return DebugLoggerHolder::availableInstance();
}

bool isLoggingToFile() { return loggingToFile.load(); }
void setLoggingToFile(bool on) { loggingToFile.store(on); }

DebugLogger::DebugLogger()
    : _runLog(std::make_unique<RunLogFile>()), _startTime(ov::timer::PreciseTimeValue::now())
{
  // Made now, under the creation mutex, so that a line never has to take that
  // mutex while the logger's lock is held: the debugger output, and the data
  // folders the first run log is put in.
  DebugPrinterHolder::instance();
  Platform::FileSystemHolder::instance();
}

DebugLogger::~DebugLogger()
{
  try {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _runLog->closeAtExit();
    _lineSignal.disconnectAll();
    _qtLineSignal.disconnectAll();
  } catch (...) {
    // Nothing may leave a destructor that runs at exit; tell the debugger.
    ::platform::debugoutput::writeDebugOutput("Exception in ~DebugLogger(), check for any "
                                              "depedence on static variables in your code or any "
                                              "statically linked thirdparty library.\n");
    ::platform::debugoutput::breakIfDebuggerAttached();
  }
}

QString DebugLogger::formatLine(double seconds, const QString& message, const CodeLocation& location)
{
  QString line = QLatin1Char('(') + secondsText(seconds) + QLatin1Char(')') +
                 QString::fromLatin1(location.threadAndFunction().c_str());
  if (!message.isEmpty())
    line += QLatin1String(" : ") + message;
  int end = line.size();
  while (end > 0 && line[end - 1] == QLatin1Char('\n'))
    --end;
  line.truncate(end);
  line += QLatin1Char('\n');
  return line;
}

void DebugLogger::log(const QString& message, const CodeLocation& location)
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  const ov::timer::PreciseTimeValue elapsed = ov::timer::PreciseTimeValue::now() - _startTime;
  const QString line = formatLine(elapsed.toSeconds(), message, location);
  if (_lineSignal.hasSlots())
    _lineSignal.send(line.toLatin1().toStdString());
  _qtLineSignal.send(line);
  DebugPrinterHolder::instance().print(line);
  if (isLoggingToFile())
    _runLog->writeToFile(line);
}

void DebugLogger::writeToFile(const QString& text)
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _runLog->writeToFile(text);
}

void DebugLogger::writeToFile(const char* text)
{
  writeToFile(QString::fromLatin1(text ? text : ""));
}

void DebugLogger::closeLogFile()
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _runLog->closeLogFile();
}

bool DebugLogger::moveLogfile(const QString& folder)
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _runLog->moveLogfile(folder);
}

QString DebugLogger::makeLogFileName()
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _runLog->makeLogFileName();
}

bool DebugLogger::setLogfilePath(const QString& folder, const QString& prefix, int format)
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _runLog->setLogfilePath(folder, prefix, format);
}

bool DebugLogger::setProductFolder(const QString& name)
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _runLog->setProductFolder(name);
}

QString DebugLogger::logFileDirectory()
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _runLog->logFileDirectory();
}

std::exception_ptr DebugLogger::takeOpenFailure()
{
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _runLog->takeOpenFailure();
}

void DebugPrinter::print(const QString& line)
{
  std::lock_guard<std::mutex> lock(_mutex);
  const QByteArray utf8 = line.toUtf8();
  ::platform::debugoutput::writeDebugOutput(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString systemErrorString(int code)
{
  return QString::fromLocal8Bit(::platform::systemerror::errorText(code).c_str());
}

QString lastSystemErrorString()
{
  return systemErrorString(::platform::systemerror::lastErrorCode());
}

QString win32ErrorString(std::uint32_t code)
{
  constexpr std::uint32_t kErrnoBase = 0xA0000000u;
  constexpr std::uint32_t kWin32Facility = 0x80070000u;
  if ((code & 0xF0000000u) == kErrnoBase) {
    const std::uint32_t number = code & 0x0FFFFFFFu;
    return number == 0 ? QString() : systemErrorString(static_cast<int>(number));
  }
  if ((code & 0xFFFF0000u) == kWin32Facility)
    code &= 0xFFFFu;
  // The Win32 errors that the system's own numbers stand for.
  switch (code) {
  case 2:   // file not found
  case 3:   // path not found
    return systemErrorString(ENOENT);
  case 5:   // access denied
    return systemErrorString(EACCES);
  case 8:   // not enough memory
  case 14:  // out of memory
    return systemErrorString(ENOMEM);
  case 87:  // invalid parameter
    return systemErrorString(EINVAL);
  case 170: // resource busy
    return systemErrorString(EBUSY);
  default:
    return QString();
  }
}

} // namespace Private

void logMessage(const QString& message, const CodeLocation& location)
{
  if (Private::DebugLogger* logger = Private::availableLogger())
    logger->log(message, location);
}

void logMessage(const std::string& message, const CodeLocation& location)
{
  logMessage(QString::fromLatin1(message.data(), static_cast<int>(message.size())), location);
}

void logMessage(const ov::string::String& message, const CodeLocation& location)
{
  logMessage(message.qString(), location);
}

void logMessage(const char* message, const CodeLocation& location)
{
  logMessage(QString::fromLatin1(message ? message : ""), location);
}

void logMessageAndEcho(const std::string& message, const CodeLocation& location)
{
  Private::DebugLogger* logger = Private::availableLogger();
  if (!logger)
    return;
  std::lock_guard<std::recursive_mutex> lock(logger->mutex());
  logger->log(QString::fromLatin1(message.data(), static_cast<int>(message.size())), location);
  if (Private::isLoggingToFile()) {
    std::string echo = message;
    while (!echo.empty() && echo.back() == '\n')
      echo.pop_back();
    echo += '\n';
    std::fwrite(echo.data(), 1, echo.size(), stderr);
    std::fflush(stderr);
  }
}

} // namespace Debug
