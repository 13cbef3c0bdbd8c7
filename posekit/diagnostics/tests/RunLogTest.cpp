/*
 * Takes the process-wide run log through opening, writing, moving to another folder, removal of
 * old files and switching off on failure, and reads the results back from disk. The logger is one
 * shared instance, so the fixture gives each test a temporary folder and puts the logger's
 * settings back afterwards. A typical test names a folder, enables logging to file, finds the new
 * file by its stamped name and compares its lines with the expected messages. Tests that need a
 * file name of their own set the flag through Debug::Private first, because enableLoggingToFile()
 * opens the file at once.
 */
#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/DebugStartup.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/RunLog.h"
#include "platform/crashreport/CrashReport.h"
#include "LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace run_log_test {

using Debug::Private::DebugLogger;
using Debug::Private::DebugLoggerHolder;

// The holder's one instance: path, name rules and the open file carry over from test to test.
DebugLogger& logger() { return DebugLoggerHolder::instance(); }

// Anchored and case sensitive: runlog_2026-01-05-10_00_00.txt fits, while runlog_notes.txt or a
// name that begins with Runlog_ does not.
const QRegularExpression runLogName(QStringLiteral("^runlog_\\d{4}-\\d\\d-\\d\\d-\\d\\d_\\d\\d_\\d\\d\\.txt$"));

// The run log is one per process: every test gets a folder of its own, and
// the logger is left with logging to file off and the usual name rules.
class RunLog : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(_dir.isValid());
    ASSERT_FALSE(Debug::isLoggingToFileEnabled());
    // With logging to file off only the folder is taken.
    ASSERT_TRUE(logger().setLogfilePath(path("logs"), QStringLiteral("runlog_"), 1));
  }
  void TearDown() override
  {
    // Closes the run log while the temporary folder still exists; _dir removes itself with the
    // fixture, after this.
    if (Debug::isLoggingToFileEnabled())
      Debug::disableLoggingToFile();
    // Name rules are taken only while logging to file is on and no file is
    // open; the folder exists, so that no line is logged (which would open one).
    ASSERT_TRUE(QDir().mkpath(path("reset")));
    Debug::Private::setLoggingToFile(true);
    // Undoes a prefix such as "full" or the format 2 that a test has set. The folder named here
    // soon disappears with _dir, and the next SetUp gives another.
    logger().setLogfilePath(path("reset"), QStringLiteral("runlog_"), 1);
    Debug::Private::setLoggingToFile(false);
  }

  QString path(const QString& name) const { return _dir.path() + QLatin1Char('/') + name; }
  QString path(const char* name) const { return path(QString::fromLatin1(name)); }

  static QStringList runLogs(const QString& folder)
  {
    // The name filter lets other text files and links to files through. The pattern below makes
    // the choice, so a link with a fitting name is counted.
    QStringList names = QDir(folder).entryList(QStringList{QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) { return !runLogName.match(name).hasMatch(); }),
                names.end());
    return names;
  }
  /// The folder's one new run log (the one whose name is not in `old`).
  static QString newRunLog(const QString& folder, const QStringList& old = {})
  {
    QStringList names = runLogs(folder);
    for (const QString& name : old)
      names.removeAll(name);
    // Empty for two new logs as well as for none, so a test's check for an empty name also shows
    // that exactly one file was made.
    return names.size() == 1 ? folder + QLatin1Char('/') + names.front() : QString();
  }
  static QByteArray contents(const QString& file)
  {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  static QStringList lines(const QString& file)
  {
    // Text that ends in a line feed gives an empty last entry: two finished lines make three
    // entries. After LOGFILE END there is no such entry.
    return QString::fromLocal8Bit(contents(file)).split(QLatin1Char('\n'));
  }
  /// The message part of each line (after " : "), the header lines as they are.
  static QStringList messages(const QString& file)
  {
    QStringList result;
    for (const QString& line : lines(file)) {
      // The first " : " counts, and 3 is its length. "Removing old logfile: x" has no blank before
      // its colon, so it stays whole.
      const int separator = line.indexOf(QStringLiteral(" : "));
      result.push_back(separator < 0 ? line : line.mid(separator + 3));
    }
    return result;
  }
  static void makeFile(const QString& file, int ageInMinutes)
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old\n");
    ASSERT_TRUE(f.flush()); // written before the time is set, or the write sets it
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * ageInMinutes),
                              QFileDevice::FileModificationTime));
  }
  /// The FatalProgramError that call raises, if any.
  template <class F>
  static std::optional<Debug::FatalProgramError> fatalError(F call)
  {
    // Another kind of exception passes through and fails the test; the error is returned by value
    // so that it can be examined after the handler.
    try {
      call();
    } catch (const Debug::FatalProgramError& error) {
      return error;
    }
    return std::nullopt;
  }
  // Day 3 gives runlog_2026-01-03-10_00_00.txt, which fits runLogName, so these files count as run
  // logs.
  static QString stampedName(int day) { return QString::asprintf("runlog_2026-01-%02d-10_00_00.txt", day); }

  QTemporaryDir _dir;
};

TEST_F(RunLog, OffMeansNoFileAndNoFolder)
{
  Debug::logMessage("a line", DEBUG_CODE_LOCATION);
  EXPECT_FALSE(QFileInfo::exists(path("logs")));
  EXPECT_EQ(Debug::logFileDirectory(), path("logs"));
  const QString name = logger().makeLogFileName();
  EXPECT_TRUE(name.startsWith(path("logs") + QStringLiteral("/"))) << name.toStdString();
  EXPECT_TRUE(runLogName.match(QFileInfo(name).fileName()).hasMatch()) << name.toStdString();
}

TEST_F(RunLog, AFileFromBeginToEnd)
{
  // With the folder there already no "Created path: " line is logged, which the count of seven
  // lines below depends on.
  ASSERT_TRUE(QDir().mkpath(path("logs")));
  Debug::enableLoggingToFile();
  ASSERT_TRUE(Debug::isLoggingToFileEnabled());
  const QString file = newRunLog(path("logs"));
  ASSERT_FALSE(file.isEmpty());

  // Each line is in the file when the logging call returns.
  Debug::logMessage("first line", DEBUG_CODE_LOCATION);
  EXPECT_TRUE(contents(file).endsWith(" : first line\n"));
  // writeToFile adds neither a time stamp nor a line feed, so the two calls make one line.
  logger().writeToFile("raw text, ");
  logger().writeToFile(QStringLiteral("as it is\n"));
  EXPECT_TRUE(contents(file).endsWith("raw text, as it is\n"));

  Debug::disableLoggingToFile();
  EXPECT_FALSE(Debug::isLoggingToFileEnabled());
  Debug::logMessage("not in the file", DEBUG_CODE_LOCATION);

  const QStringList text = lines(file);
  // The header, three timed lines, the raw line, the line about switching off, and LOGFILE END;
  // the message logged afterwards is not among them.
  ASSERT_EQ(text.size(), 7);
  const QRegularExpression begin(QStringLiteral("^LOGFILE BEGIN: \\w+ \\w+ \\d+ \\d\\d:\\d\\d:\\d\\d \\d{4}$"));
  EXPECT_TRUE(begin.match(text[0]).hasMatch()) << text[0].toStdString();
  const QRegularExpression timed(QStringLiteral("^\\(\\d+\\.\\d{3}\\)<Main\\(\\d+\\)>.*? : (.*)$"));
  const QStringList expected{QStringLiteral("Build mode is: RELEASE"), QStringLiteral("Logging to file is enabled"),
                             QStringLiteral("first line")};
  for (int i = 0; i < expected.size(); ++i) {
    const auto match = timed.match(text[i + 1]);
    ASSERT_TRUE(match.hasMatch()) << text[i + 1].toStdString();
    EXPECT_EQ(match.captured(1), expected[i]);
  }
  EXPECT_EQ(text[4], QStringLiteral("raw text, as it is"));
  EXPECT_TRUE(text[5].endsWith(QStringLiteral(" : Logging to file is disabled")));
  EXPECT_EQ(text[6], QStringLiteral("LOGFILE END")); // and no line feed after it
}

TEST_F(RunLog, TheFolderIsMadeWhenTheFileOpens)
{
  // SetUp only named the folder; opening the file creates it and logs that between the build mode
  // and the line about enabling.
  Debug::enableLoggingToFile();
  EXPECT_TRUE(QFileInfo(path("logs")).isDir());
  const QString file = newRunLog(path("logs"));
  ASSERT_FALSE(file.isEmpty());
  const QStringList text = messages(file);
  ASSERT_GE(text.size(), 4);
  EXPECT_EQ(text[1], QStringLiteral("Build mode is: RELEASE"));
  EXPECT_TRUE(text[2].startsWith(QStringLiteral("Created path: "))) << text[2].toStdString();
  EXPECT_EQ(text[3], QStringLiteral("Logging to file is enabled"));
}

TEST_F(RunLog, OpeningKeepsTheNewestTenRunLogs)
{
  const QString logs = path("logs");
  ASSERT_TRUE(QDir().mkpath(logs));
  QStringList old;
  for (int day = 1; day <= 12; ++day) {
    // Names and ages in opposite orders: age decides.
    old.push_back(stampedName(day));
    // Day 12 has the latest name but is twelve minutes old, the oldest of the twelve; day 1 is the
    // youngest.
    makeFile(logs + QLatin1Char('/') + old.back(), day);
  }
  // Older than the dated files, so they would be the first to go if they were taken for run logs.
  const QStringList others{QStringLiteral("notes.txt"), QStringLiteral("Runlog_2026-01-01-10_00_00.txt"),
                           QStringLiteral("runlog_notes.txt")};
  for (const QString& name : others)
    makeFile(logs + QLatin1Char('/') + name, 100);
  ASSERT_TRUE(QFile::link(logs + QStringLiteral("/notes.txt"), logs + QStringLiteral("/runlog_2000-01-01-00_00_00.txt")));

  Debug::enableLoggingToFile();
  // The link's name fits the pattern, so it is listed as old to leave the new file alone in the
  // result.
  const QString file = newRunLog(logs, old + QStringList{QStringLiteral("runlog_2000-01-01-00_00_00.txt")});
  ASSERT_FALSE(file.isEmpty());
  const QStringList text = messages(file);
  ASSERT_GE(text.size(), 6);
  EXPECT_EQ(text[1], QStringLiteral("Build mode is: RELEASE"));
  // Twelve old files and the new one make thirteen; keeping ten removes three, oldest first: 12,
  // 11, 10.
  EXPECT_EQ(text[2], QStringLiteral("Removing old logfile: ") + stampedName(12));
  EXPECT_EQ(text[3], QStringLiteral("Removing old logfile: ") + stampedName(11));
  EXPECT_EQ(text[4], QStringLiteral("Removing old logfile: ") + stampedName(10));
  EXPECT_EQ(text[5], QStringLiteral("Logging to file is enabled"));

  QStringList left = runLogs(logs);
  EXPECT_EQ(left.size(), 11); // ten run logs and the link, which is not one
  for (int day = 1; day <= 9; ++day)
    EXPECT_TRUE(left.contains(stampedName(day))) << day;
  for (const QString& name : others)
    EXPECT_TRUE(QFileInfo::exists(logs + QLatin1Char('/') + name)) << name.toStdString();
}

TEST_F(RunLog, AMoveCarriesTheWholeFileAlong)
{
  Debug::enableLoggingToFile();
  Debug::logMessage("before the move", DEBUG_CODE_LOCATION);
  const QString oldFile = newRunLog(path("logs"));
  ASSERT_FALSE(oldFile.isEmpty());
  // Ten old run logs there: after the move nine remain, the moved one among them.
  const QString target = path("moved/here");
  ASSERT_TRUE(QDir().mkpath(target));
  QStringList old;
  for (int day = 1; day <= 10; ++day) {
    old.push_back(stampedName(day));
    makeFile(target + QLatin1Char('/') + old.back(), day);
  }

  ASSERT_TRUE(logger().setLogfilePath(target, QStringLiteral("runlog_"), 1));
  Debug::logMessage("after the move", DEBUG_CODE_LOCATION);

  EXPECT_FALSE(QFileInfo::exists(oldFile));
  EXPECT_EQ(Debug::logFileDirectory(), target);
  const QString newFile = newRunLog(target, old);
  ASSERT_FALSE(newFile.isEmpty());
  const QStringList text = messages(newFile);
  // The index of the line that equals the message, -1 if there is none. Index 0 is the header. The
  // checks below form chains that begin above 0 and rise from line to line, so a missing line
  // fails one of them.
  const auto at = [&](const QString& message) { return text.indexOf(message); };
  EXPECT_GT(at(QStringLiteral("before the move")), 0);
  EXPECT_GT(at(QStringLiteral("Attempting to move logfile to the directory: ") + newFile),
            at(QStringLiteral("before the move")));
  EXPECT_GT(at(QStringLiteral("Moved logfile ok")),
            at(QStringLiteral("Attempting to move logfile to the directory: ") + newFile));
  EXPECT_GT(at(QStringLiteral("Removing old logfile: ") + stampedName(10)), at(QStringLiteral("Moved logfile ok")));
  EXPECT_GT(at(QStringLiteral("Removing old logfile: ") + stampedName(9)), 0);
  EXPECT_GT(at(QStringLiteral("after the move")), at(QStringLiteral("Moved logfile ok")));
  // Days 10 and 9 are removed, which leaves eight old files and the moved one.
  EXPECT_EQ(runLogs(target).size(), 9) << contents(newFile).toStdString();
}

TEST_F(RunLog, AFailedCopyKeepsTheOldFile)
{
  Debug::enableLoggingToFile();
  const QString file = newRunLog(path("logs"));
  ASSERT_FALSE(file.isEmpty());
  // Format 2 has no time stamp: the target name is known, and taken.
  ASSERT_TRUE(QDir().mkpath(path("taken")));
  // The folder exists and only the file name is taken, so the failure comes from the copy and must
  // leave this file as it is.
  makeFile(path("taken/runlog_.txt"), 0);

  EXPECT_FALSE(logger().setLogfilePath(path("taken"), QStringLiteral("runlog_"), 2));
  Debug::logMessage("still here", DEBUG_CODE_LOCATION);

  EXPECT_EQ(Debug::logFileDirectory(), path("logs"));
  EXPECT_EQ(contents(path("taken/runlog_.txt")), QByteArray("old\n"));
  const QStringList text = messages(file);
  const int copy = text.indexOf(QStringLiteral("Could not copy ") + file + QStringLiteral(" to ") +
                                path("taken/runlog_.txt"));
  ASSERT_GT(copy, 0) << contents(file).toStdString();
  EXPECT_EQ(text[copy - 1], QStringLiteral("Attempting to move logfile to the directory: ") + path("taken/runlog_.txt"));
  EXPECT_TRUE(contents(file).contains("File copy failed: ")); // the copy error's own text
  // The last line of the open file, because the line feed after it adds an empty entry at size() -
  // 1.
  EXPECT_EQ(text.indexOf(QStringLiteral("still here")), text.size() - 2);
}

TEST_F(RunLog, FolderRulesOfSetLogfilePath)
{
  // A plain file in the place of a folder: blocker/below can then not be created.
  QFile blocker(path("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  // Off: the folder is only taken, whatever it is.
  EXPECT_TRUE(logger().setLogfilePath(path("blocker/below"), QStringLiteral("runlog_"), 1));
  EXPECT_EQ(Debug::logFileDirectory(), path("blocker/below"));
  ASSERT_TRUE(logger().setLogfilePath(path("logs"), QStringLiteral("runlog_"), 1));

  Debug::enableLoggingToFile();
  const QString file = newRunLog(path("logs"));
  ASSERT_FALSE(file.isEmpty());
  const QByteArray before = contents(file);

  // The same folder, prefix and format: the folder is only checked.
  EXPECT_TRUE(logger().setLogfilePath(path("logs"), QStringLiteral("runlog_"), 1));
  EXPECT_EQ(contents(file), before);

  // A folder that cannot be made is refused; the old folder and names stay.
  EXPECT_FALSE(logger().setLogfilePath(path("blocker/below"), QStringLiteral("other_"), 1));
  EXPECT_EQ(Debug::logFileDirectory(), path("logs"));
  // The refused call brought the prefix other_, so a new name shows whether it was dropped
  // together with the folder.
  EXPECT_TRUE(QFileInfo(logger().makeLogFileName()).fileName().startsWith(QStringLiteral("runlog_")));
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_FALSE(Debug::setLogFileDirectory(path("blocker/below"), QStringLiteral("runlog_"), 1));

  // The crash reports follow the run log.
  EXPECT_TRUE(Debug::setLogFileDirectory(path("logs"), QStringLiteral("runlog_"), 1));
  EXPECT_EQ(QString::fromLocal8Bit(platform::crashreport::folder().c_str()), path("logs") + QLatin1Char('/'));
}

// Logging never fails because the run log does: the file output goes off and
// says so once.
TEST_F(RunLog, AFullDiskSwitchesFileOutputOff)
{
  ASSERT_TRUE(QDir().mkpath(path("full")));
  // /dev/full can be opened, but writing to it fails as on a full disk. Prefix full with format 2
  // gives the name full.txt, so the logger opens this link.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path("full/full.txt")));
  // Only sets the flag; the file is opened by the first message, so the failure falls inside
  // logMessage() below.
  Debug::Private::setLoggingToFile(true);
  ASSERT_TRUE(logger().setLogfilePath(path("full"), QStringLiteral("full"), 2));

  testing_support::LogCapture capture;
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Debug::logMessage("lost in the file", DEBUG_CODE_LOCATION));
  EXPECT_NO_THROW(Debug::logMessage("next line", DEBUG_CODE_LOCATION));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(Debug::isLoggingToFileEnabled());
  const std::string warning = "WARNING: Could not write to the run log " + path("full/full.txt").toStdString() + ": ";
  // Once (Qt may add a warning of its own about the device).
  const auto at = err.find(warning);
  EXPECT_NE(at, std::string::npos) << err;
  // Searching from at + 1 skips the warning just found; a second one, for the next line, would be
  // a repeat.
  EXPECT_EQ(err.find("WARNING: ", at + 1), std::string::npos) << err;
  int warnings = 0;
  for (const std::string& message : capture.messages())
    warnings += message.rfind(warning, 0) == 0 && message.find("Logging to file is switched off.") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(capture.contains("next line"));
}

TEST_F(RunLog, AVanishedFolderSwitchesFileOutputOff)
{
  // Made first: a "Created path: " line would open the run log at once.
  ASSERT_TRUE(QDir().mkpath(path("gone")));
  Debug::Private::setLoggingToFile(true);
  ASSERT_TRUE(logger().setLogfilePath(path("gone"), QStringLiteral("runlog_"), 1));
  ASSERT_TRUE(QDir(path("gone")).removeRecursively());
  // Without this file the folder would simply be made again when the run log opens.
  QFile blocker(path("gone"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  testing_support::LogCapture capture;
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Debug::logMessage("a line", DEBUG_CODE_LOCATION));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Debug::isLoggingToFileEnabled());
  EXPECT_EQ(err, "WARNING: Could not create the run-log folder " + path("gone").toStdString() +
                     ". Logging to file is switched off.\n");
  // The same warning also goes through the log, without the line feed that ends it on stderr.
  EXPECT_TRUE(capture.contains(err.substr(0, err.size() - 1)));

  // Switching it on again is where the failure is raised.
  ::testing::internal::CaptureStderr();
  // logMessage() turned this same obstacle into a warning; the explicit request for a file raises
  // it.
  const auto error = fatalError([] { Debug::enableLoggingToFile(); });
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->title(), "Fatal Error");
  EXPECT_EQ(error->message(), "Logging directory does not exist and could not be created");
  EXPECT_EQ(error->details(), path("gone").toStdString());
  EXPECT_FALSE(Debug::isLoggingToFileEnabled());
}

TEST_F(RunLog, AFileThatCannotBeOpenedIsRaisedByEnabling)
{
  // Prefix and format are taken while logging to file is on.
  ASSERT_TRUE(QDir().mkpath(path("logs")));
  Debug::Private::setLoggingToFile(true);
  ASSERT_TRUE(logger().setLogfilePath(path("logs"), QStringLiteral("folder"), 2));
  // Off again before the test proper, so that enableLoggingToFile() is the call that opens the
  // file.
  Debug::Private::setLoggingToFile(false);
  // A folder with the run log's own name: it exists, but cannot be opened as a file for writing.
  ASSERT_TRUE(QDir().mkpath(path("logs/folder.txt")));

  ::testing::internal::CaptureStderr();
  const auto error = fatalError([] { Debug::enableLoggingToFile(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Cannot open logfile. Check permissions. The program will exit.");
  EXPECT_EQ(error->details(), path("logs/folder.txt").toStdString());
  EXPECT_EQ(err.find("WARNING: Could not open the run log " + path("logs/folder.txt").toStdString()), 0u) << err;
  EXPECT_FALSE(Debug::isLoggingToFileEnabled());
  EXPECT_NO_THROW(Debug::logMessage("logging goes on", DEBUG_CODE_LOCATION));
}

} // namespace run_log_test
