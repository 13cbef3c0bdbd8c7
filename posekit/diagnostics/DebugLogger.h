#pragma once
// The process-wide debug logger behind Debug::logMessage: formats one line per
// call and hands it to its two signals, to the debugger output and (once the
// run log is switched on) to the run-log file.
//
// Line: "(" + seconds since the logger was made, three decimals + ")" +
// "<" + thread name + ">" + function [+ " : " + message], ending in exactly one
// line feed.
//
// Thread-safe. One recursive lock guards everything: formatting, both signals,
// the debugger output and the file, so lines never interleave. Listeners run on
// the logging thread under that lock and may log again themselves; they must
// not wait for another thread that logs.

#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/Signal.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

class QString;

namespace Debug::Private {

class RunLogFile;

class DebugLogger {
public:
  using LineSignal = ov::pattern::signalslot::Signal<void(const std::string&)>;
  using QtLineSignal = ov::pattern::signalslot::Signal<void(const QString&)>;

  DebugLogger();
  virtual ~DebugLogger();
  DebugLogger(const DebugLogger&) = delete;
  DebugLogger& operator=(const DebugLogger&) = delete;

  /// Formats and delivers one line.
  void log(const QString& message, const CodeLocation& location);

  /// Carries each line as 8-bit (Latin-1) text; the copy is made only while a
  /// slot is connected.
  LineSignal& lineSignal() { return _lineSignal; }
  /// Carries each line as a Qt string.
  QtLineSignal& qtLineSignal() { return _qtLineSignal; }

  /// The logger's recursive lock; held while a line is delivered.
  std::recursive_mutex& mutex() { return _mutex; }

  /// The line of a message, as `log` builds it.
  static QString formatLine(double seconds, const QString& message, const CodeLocation& location);

  // The run-log file (written while logging to file is on). Each takes the
  // logger's lock.

  /// Writes text unchanged to the run log, opening it when needed. Never throws:
  /// a failure switches logging to file off and is reported once.
  void writeToFile(const QString& text);
  /// 8-bit text taken as Latin-1.
  void writeToFile(const char* text);
  /// Ends the run log with "LOGFILE END" (no line feed) and closes it.
  void closeLogFile();
  /// Moves the open run log into folder; see setLogfilePath.
  bool moveLogfile(const QString& folder);
  /// folder + "/" + prefix + time stamp + ".txt", for the time now.
  QString makeLogFileName();
  /// Takes the run-log folder, file-name prefix and time-stamp format (1:
  /// "2026-12-14-03_16_25", 0: the text date, other: none). With logging to
  /// file off only the folder is taken. An open run log is moved there. False
  /// when the folder cannot be made (the old one stays) or the move fails
  /// (the old file stays in use). Opening the moved file can raise
  /// Debug::FatalProgramError "Cannot open logfile. Check permissions. The
  /// program will exit."; logging to file is then off.
  bool setLogfilePath(const QString& folder, const QString& prefix, int format);
  /// setLogfilePath of <per-user data folder>/Orvane/<name>/Run Logs with the
  /// current prefix and format.
  bool setProductFolder(const QString& name);
  /// The run-log folder; until one is set, the one of the product "Temp".
  /// Raises Debug::Error<Platform::FileSystem> when the per-user data folder
  /// cannot be had.
  QString logFileDirectory();
  /// The error of a run log that could not be opened by a line, taken once.
  std::exception_ptr takeOpenFailure();

private:
  std::recursive_mutex _mutex;
  std::unique_ptr<RunLogFile> _runLog;
  const ov::timer::PreciseTimeValue _startTime;
  LineSignal _lineSignal;
  QtLineSignal _qtLineSignal;
};

/// Passes lines to the debugger output. Thread-safe; outlives the logger.
class DebugPrinter {
public:
  void print(const QString& line);

private:
  std::mutex _mutex;
};

using DebugLoggerHolder = Pattern::Singleton::SingletonHolder<DebugLogger, Pattern::Singleton::Critical>;
using DebugPrinterHolder = Pattern::Singleton::SingletonHolder<DebugPrinter, Pattern::Singleton::AfterCritical>;

/// Whether lines also go to the run-log file (initially false). The run log's
/// switch sets it; a failing run log clears it.
bool isLoggingToFile();
void setLoggingToFile(bool on);

/// The logger, made on first use; null while it is being made or after it
/// went at exit.
DebugLogger* availableLogger();

} // namespace Debug::Private
