#pragma once
// Private to posekit/diagnostics: the debug logger's run-log file. One text
// file per run, "runlog_2026-12-14-03_16_25.txt", in
// <XDG data home>/Orvane/<product>/Run Logs; it begins with a
// "LOGFILE BEGIN: " line and the build mode, every line is flushed at once,
// the newest ten run logs are kept, and it ends with "LOGFILE END".
//
// Bound to the debug logger: every call is made with the logger's recursive
// lock held. Its own work logs through Debug::logMessage, which comes back
// here under the same lock; lines that arrive while the file is being opened
// or moved are queued and written once it is open.
//
// Writing never throws. When the folder cannot be made, the file cannot be
// opened or a write or flush fails, logging to file is switched off and the
// failure is reported once (standard error and a warning line). Only the
// opening that `Debug::enableLoggingToFile` asks for, and moves, raise
// Debug::FatalProgramError for a file that cannot be opened.

#include <QFile>
#include <QString>

#include <deque>
#include <exception>

namespace Debug::Private {

class RunLogFile {
public:
  RunLogFile();
  ~RunLogFile();
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  /// Writes text as it is (no time, no added line end) and flushes it;
  /// opens the file first when needed. Nothing while logging to file is off.
  void writeToFile(const QString& text) noexcept;
  /// Ends the open file with "LOGFILE END" (no line feed) and closes it.
  /// - requires: no opening or move is under way, when a file is open.
  void closeLogFile();
  /// closeLogFile for the logger's destructor: never throws, and reports a
  /// failure on standard error alone.
  void closeAtExit() noexcept;
  /// Moves the open run log into the folder (copy, then the old file is
  /// deleted); without an open file only the folder is taken. False while
  /// the file is being opened or moved, or when the copy fails (the old file
  /// stays in use).
  bool moveLogfile(const QString& folder);
  /// folder + "/" + prefix + time stamp + ".txt".
  QString makeLogFileName();
  /// Takes folder, prefix and time-stamp format (see FileUtils::timeStamp).
  /// With logging to file off only the folder is taken. False, with the old
  /// folder kept, when the folder cannot be made or the move fails.
  bool setLogfilePath(const QString& folder, const QString& prefix, int format);
  /// setLogfilePath of runLogFolder(name) with the current prefix and format.
  /// False also when the per-user data folder cannot be found.
  bool setProductFolder(const QString& name);
  QString logFileDirectory();

  /// The error of an opening that failed inside a write, taken once.
  std::exception_ptr takeOpenFailure() noexcept;

  /// <per-user data folder>/Orvane/<name>/Run Logs.
  static QString runLogFolder(const QString& name);

  static constexpr int maxLogFiles = 10;

private:
  void initLogFile();
  void logBuildMode();
  void checkLogfileDir();
  void cleanupLogfileDir();
  void openLogFile(const QString& path);
  void flushInitMessages();
  // Writes and flushes; a failure switches file output off.
  void writeRaw(const QString& text);
  QString folder();
  QString fileName() const;
  // Switches file output off and keeps the reason for reportFailure.
  void fail(const QString& reason) noexcept;
  // Reports a kept failure: standard error and a warning line.
  void reportFailure() noexcept;

  QString _logFolder; // empty until first needed: then the "Temp" product folder
  QFile _log_file;
  bool _initializing = false;
  std::deque<QString> _initMessages;
  QString _filePrefix = QStringLiteral("runlog_");
  int _timeStampFormat = 1;
  QString _failure;
  bool _reportByLog = true;
  std::exception_ptr _openFailure;
};

} // namespace Debug::Private
