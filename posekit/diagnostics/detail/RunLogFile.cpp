/*
 * Writes log text to a run log that is opened by the first write. While the file is being opened
 * or moved, _initializing makes writeToFile queue text in _initMessages, and the queue is flushed
 * once a file is open. Failures take two steps: fail keeps the first reason, closes the file and
 * switches file output off, and reportFailure announces it when no opening or move is in progress.
 * Old logs are removed at opening and after a move.
 */
#include "posekit/diagnostics/detail/RunLogFile.h"

#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cstdio>

namespace Debug::Private {

namespace {

void logLine(const QString& text, const CodeLocation& location) { Debug::logMessage(text, location); }

QString latin1(const std::string& text)
{
  return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

/// Whether name is prefix + a time stamp of format 1 + ".txt".
bool isStampedName(const QString& name, const QString& prefix)
{
  // Only the digit counts are checked, not whether they form a real date. The prefix must match in
  // case, but the extension may be in either case.
  static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}-\\d{2}_\\d{2}_\\d{2}\\.txt$"),
                                        QRegularExpression::CaseInsensitiveOption);
  return name.startsWith(prefix, Qt::CaseSensitive) && stamp.match(name.mid(prefix.size())).hasMatch();
}

} // namespace

RunLogFile::RunLogFile() = default;

RunLogFile::~RunLogFile()
{
  // The logger closes the file first; this only covers a logger that never did.
  if (_log_file.isOpen())
    _log_file.close();
}

QString RunLogFile::runLogFolder(const QString& name)
{
  return IO::FileUtils::joinPath(Platform::FileSystem::appDataPath(false),
                                 QStringLiteral("Orvane/") + name + QStringLiteral("/Run Logs"));
}

QString RunLogFile::folder()
{
  // Without a chosen folder the "Temp" one is used and remembered, so later calls give the same
  // path.
  if (_logFolder.isEmpty())
    _logFolder = runLogFolder(QStringLiteral("Temp"));
  return _logFolder;
}

QString RunLogFile::fileName() const
{
  // The name is built anew on each call, so the path of the open log is taken from _log_file and
  // not from here.
  return IO::FileUtils::ensureExtension(_filePrefix + IO::FileUtils::timeStamp(_timeStampFormat),
                                        QStringLiteral("txt"));
}

QString RunLogFile::makeLogFileName() { return IO::FileUtils::joinPath(folder(), fileName()); }

QString RunLogFile::logFileDirectory() { return folder(); }

std::exception_ptr RunLogFile::takeOpenFailure() noexcept
{
  std::exception_ptr failure;
  // The swap leaves the member null, so a failure is handed out once.
  failure.swap(_openFailure);
  return failure;
}

void RunLogFile::writeToFile(const QString& text) noexcept
{
  if (!isLoggingToFile())
    return;
  try {
    // This test must come before the one for an open file: initLogFile calls this method while the
    // file is still closed, and would otherwise start a second opening inside the first.
    if (_initializing) {
      _initMessages.push_back(text);
      return;
    }
    if (!_log_file.isOpen()) {
      try {
        initLogFile();
      } catch (const FatalProgramError&) {
        // Kept for Debug::enableLoggingToFile, whose opening this may be; an
        // ordinary logging call goes on without the file.
        _openFailure = std::current_exception();
        // A reason set where the error arose is more exact than the general text, so it is
        // preferred.
        fail(_failure.isEmpty() ? QStringLiteral("Could not open the run log") : _failure);
      }
    }
    if (_log_file.isOpen())
      writeRaw(text);
  } catch (const std::exception& error) {
    fail(QStringLiteral("Run log failed: ") + QString::fromLocal8Bit(error.what()));
  } catch (...) {
    fail(QStringLiteral("Run log failed"));
  }
  reportFailure();
}

void RunLogFile::initLogFile()
{
  DEBUG_PRECONDITION(!_log_file.isOpen());
  // Set before the first line is written, so that the begin line and the messages of the clean-up
  // wait in the queue and reach the file in order once it is open.
  _initializing = true;
  try {
    // The text date with the locale's short names, as run logs always began.
    writeToFile(QStringLiteral("LOGFILE BEGIN: ") +
                QLocale::system().toString(QDateTime::currentDateTime(), QStringLiteral("ddd MMM d HH:mm:ss yyyy")) +
                QLatin1Char('\n'));
    logBuildMode();
    cleanupLogfileDir();
    openLogFile(makeLogFileName());
    flushInitMessages();
  } catch (...) {
    // Without this reset later messages would be queued for good, and reportFailure would keep
    // silent.
    _initializing = false;
    _initMessages.clear();
    throw;
  }
  _initializing = false;
}

void RunLogFile::logBuildMode()
{
  logLine(QStringLiteral("Build mode is: ") + QStringLiteral("RELEASE"), DEBUG_CODE_LOCATION);
}

void RunLogFile::checkLogfileDir()
{
  const QString path = folder();
  if (!IO::FileUtils::checkPath(path, true)) {
    // Set before the throw, so that the handler that catches the error reports this reason.
    _failure = QStringLiteral("Could not create the run-log folder ") + path;
    throw FatalProgramError("Fatal Error", "Logging directory does not exist and could not be created", path,
                            DEBUG_CODE_LOCATION);
  }
}

void RunLogFile::cleanupLogfileDir()
{
  checkLogfileDir();
  const QString path = folder();
  // Oldest first.
  QStringList names = IO::FileUtils::fileList(path, QStringList{QStringLiteral("*.txt")}, QDir::Time | QDir::Reversed);
  QStringList runLogs;
  for (const QString& name : names) {
    // The folder may be one the client chose: with the stamped names in use,
    // a file is taken for an old run log only when its whole name says so.
    const bool ours = _timeStampFormat == 1 ? isStampedName(name, _filePrefix)
                                            : name.startsWith(_filePrefix, Qt::CaseSensitive);
    if (ours)
      runLogs.push_back(name);
  }
  // The extra 1 makes room for the file initLogFile is about to open: with a limit of 10 and 12
  // old logs, 3 are removed and 9 stay. A negative result removes nothing.
  const int excess = static_cast<int>(runLogs.size()) - maxLogFiles + 1;
  for (int i = 0; i < excess; ++i) {
    logLine(QStringLiteral("Removing old logfile: ") + runLogs[i], DEBUG_CODE_LOCATION);
    // A log that cannot be deleted costs only a warning; the loop goes on with the next one.
    try {
      IO::FileUtils::deleteFile(IO::FileUtils::joinPath(path, runLogs[i]));
    } catch (const Error<IO::IOError>& error) {
      logLine(QStringLiteral("WARNING: ") + latin1(error.messageText()), DEBUG_CODE_LOCATION);
    }
  }
}

void RunLogFile::openLogFile(const QString& path)
{
  DEBUG_PRECONDITION(_initializing);
  DEBUG_PRECONDITION(!_log_file.isOpen());
  // The absolute path is kept because moveLogfile later reads it back as the source of its copy.
  _log_file.setFileName(QFileInfo(path).absoluteFilePath());
  // Append keeps existing content, which matters when moveLogfile reopens the old file or opens
  // the copy.
  if (!_log_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    _failure = QStringLiteral("Could not open the run log ") + _log_file.fileName() + QStringLiteral(": ") +
               _log_file.errorString();
    throw FatalProgramError("Fatal Error", "Cannot open logfile. Check permissions. The program will exit.",
                            _log_file.fileName(), DEBUG_CODE_LOCATION);
  }
}

void RunLogFile::flushInitMessages()
{
  DEBUG_PRECONDITION(_initializing);
  QString text;
  for (const QString& message : _initMessages)
    text += message;
  // Emptied in any case: when no file is open, the collected text is dropped.
  _initMessages.clear();
  if (_log_file.isOpen())
    writeRaw(text);
}

void RunLogFile::writeRaw(const QString& text)
{
  // The local 8-bit encoding, as the run logs always had it.
  const QByteArray bytes = text.toLocal8Bit();
  // Flushed after each write, so text does not linger in the file object's buffer. A short write
  // or failed flush ends in fail, which closes the file; callers must therefore test isOpen again
  // afterwards.
  if (_log_file.write(bytes) != bytes.size() || !_log_file.flush())
    fail(QStringLiteral("Could not write to the run log ") + _log_file.fileName() + QStringLiteral(": ") +
         _log_file.errorString());
}

void RunLogFile::closeLogFile()
{
  if (!_log_file.isOpen())
    return;
  DEBUG_PRECONDITION(!_initializing);
  writeRaw(QStringLiteral("LOGFILE END"));
  if (_log_file.isOpen())
    _log_file.close();
  reportFailure();
}

void RunLogFile::closeAtExit() noexcept
{
  // From here on a failure goes to stderr only and no longer through the logger.
  _reportByLog = false;
  try {
    // An interrupted opening or move skips the end line, since closeLogFile requires that none is
    // in progress; the file is still closed below.
    if (!_initializing)
      closeLogFile();
  } catch (...) {
  }
  if (_log_file.isOpen())
    _log_file.close();
  reportFailure();
}

bool RunLogFile::moveLogfile(const QString& target)
{
  if (_initializing)
    return false;
  // With no open file there is nothing to copy; the next opening uses the new folder.
  if (!_log_file.isOpen()) {
    _logFolder = target;
    return true;
  }
  const QString oldPath = _log_file.fileName();
  const QString newPath = IO::FileUtils::joinPath(target, fileName());
  logLine(QStringLiteral("Attempting to move logfile to the directory: ") + newPath, DEBUG_CODE_LOCATION);
  if (!_log_file.isOpen()) {
    // That line could not be written: file output is off, nothing to move.
    _logFolder = target;
    reportFailure();
    return true;
  }

  // The file is closed for the copy, so text arriving from here on is queued until one of the two
  // paths is open again.
  _initializing = true;
  bool moved = false;
  try {
    _log_file.close();
    try {
      IO::FileUtils::copyFile(oldPath, newPath, false);
      moved = true;
    } catch (const Error<IO::IOError>& error) {
      logLine(QStringLiteral("Could not copy ") + oldPath + QStringLiteral(" to ") + newPath, DEBUG_CODE_LOCATION);
      logLine(QString::fromLocal8Bit(error.what()), DEBUG_CODE_LOCATION);
      // After a failed copy, logging goes on in the old file and _logFolder keeps its value; the
      // method then returns false.
      openLogFile(oldPath);
    }
    if (moved) {
      logLine(QStringLiteral("Moved logfile ok"), DEBUG_CODE_LOCATION);
      // Must precede the clean-up below, which works on the folder given by folder().
      _logFolder = target;
      openLogFile(newPath);
      // The old file is deleted only after the copy has been opened, so a failure before that
      // leaves it in place.
      try {
        IO::FileUtils::deleteFile(oldPath);
      } catch (const Error<IO::IOError>& error) {
        logLine(QStringLiteral("WARNING: ") + latin1(error.messageText()), DEBUG_CODE_LOCATION);
      }
      cleanupLogfileDir();
    }
    flushInitMessages();
  } catch (...) {
    // Cleared before reportFailure, which returns at once while this flag is set.
    _initializing = false;
    fail(_failure.isEmpty() ? QStringLiteral("Could not move the run log to ") + newPath : _failure);
    reportFailure();
    throw;
  }
  _initializing = false;
  reportFailure();
  return moved;
}

bool RunLogFile::setLogfilePath(const QString& target, const QString& prefix, int format)
{
  if (!isLoggingToFile()) {
    _logFolder = target;
    return true;
  }
  // With nothing changed, only the folder is checked; going on would move the open log within its
  // own folder.
  if (!_logFolder.isEmpty() && QDir::cleanPath(target) == QDir::cleanPath(_logFolder) && prefix == _filePrefix &&
      format == _timeStampFormat)
    return IO::FileUtils::checkPath(target, true);

  const QString oldPrefix = _filePrefix;
  const int oldFormat = _timeStampFormat;
  _filePrefix = prefix;
  _timeStampFormat = format;
  if (!IO::FileUtils::checkPath(target, true)) {
    // The old values return together, so that names and clean-up still fit the folder that stays
    // in use.
    _filePrefix = oldPrefix;
    _timeStampFormat = oldFormat;
    return false;
  }
  if (_log_file.isOpen())
    return moveLogfile(target);
  _logFolder = target;
  return true;
}

bool RunLogFile::setProductFolder(const QString& name)
{
  QString target;
  // Only a failure to find the application data folder is turned into false here; the current
  // prefix and stamp format are passed on unchanged.
  try {
    target = runLogFolder(name);
  } catch (const Error<Platform::FileSystem>& error) {
    logLine(QStringLiteral("WARNING: No run-log folder for ") + name + QStringLiteral(": ") +
                latin1(error.messageText()),
            DEBUG_CODE_LOCATION);
    return false;
  }
  return setLogfilePath(target, _filePrefix, _timeStampFormat);
}

void RunLogFile::fail(const QString& reason) noexcept
{
  try {
    // The first reason wins, since later failures are often just its consequences.
    if (_failure.isEmpty())
      _failure = reason;
    if (_log_file.isOpen())
      _log_file.close();
    _initMessages.clear();
  } catch (...) {
  }
  // Outside the try block, so file output goes off even if recording the reason threw.
  setLoggingToFile(false);
}

void RunLogFile::reportFailure() noexcept
{
  // During an opening or move the reason stays stored, and a later call reports it.
  if (_failure.isEmpty() || _initializing)
    return;
  try {
    const QString text = QStringLiteral("WARNING: ") + _failure + QStringLiteral(". Logging to file is switched off.");
    // Cleared before logging, so that a call arriving here again through the logger finds nothing
    // to report.
    _failure.clear();
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
    if (_reportByLog)
      logLine(text, DEBUG_CODE_LOCATION);
  } catch (...) {
  }
}

} // namespace Debug::Private
