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
#include <mutex>
#include <string>

class QString;

namespace Debug::Private {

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

private:
  std::recursive_mutex _mutex;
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
/// switch sets it.
bool isLoggingToFile();
void setLoggingToFile(bool on);

} // namespace Debug::Private
