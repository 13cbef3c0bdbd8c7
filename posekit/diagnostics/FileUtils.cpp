/*
 * Builds and checks paths, stamps file names, and copies, deletes, reads and lists files.
 * checkPath reports trouble through its result and the log and fileList through an empty list,
 * while copyFile, deleteFile and readAsciiFile throw IOErrorType. Nothing is kept between calls,
 * so they need no particular order.
 */
#include "posekit/diagnostics/FileUtils.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "platform/filecopy/FileCopy.h"
#include "platform/systemerror/SystemError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTextStream>

namespace IO::FileUtils {

namespace {

using IOErrorType = Debug::Error<IO::IOError>;

std::string latin1(const QString& text) { return text.toLatin1().toStdString(); }

} // namespace

QString joinPath(const QString& folder, const QString& name)
{
  // An empty folder adds no "/", which would turn the relative name "a.txt" into the absolute
  // "/a.txt".
  QString joined = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
  // QDir::cleanPath turns "\" into "/" only on Windows.
  joined.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Cleaning comes after the replacement so that a ".." next to a "\" counts too: "data\x\..\y/"
  // becomes "data/x/../y/" and then "data/y".
  return QDir::cleanPath(joined);
}

bool checkPath(const QString& path, bool create)
{
  if (QFileInfo(path).isDir())
    return true;
  if (QDir(path).exists())
    return true;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (!create) {
    Debug::logMessage(QStringLiteral("Path does not exist: ") + absolute, DEBUG_CODE_LOCATION);
    return false;
  }
  // Success of mkpath is not enough: a fresh QFileInfo must also see a folder there.
  if (QDir().mkpath(absolute) && QFileInfo(absolute).isDir()) {
    Debug::logMessage(QStringLiteral("Created path: ") + absolute, DEBUG_CODE_LOCATION);
    return true;
  }
  Debug::logMessage(QStringLiteral("Failed to create path: ") + absolute + QStringLiteral("\n-> current directory: ") +
                        QDir::currentPath(),
                    DEBUG_CODE_LOCATION);
  return false;
}

QString timeStamp(int format)
{
  // One clock reading gives both date and time, so a call at midnight cannot mix two days.
  const QDateTime now = QDateTime::currentDateTime();
  if (format == 1) {
    const QDate date = now.date();
    const QTime time = now.time();
    return QString::asprintf("%04d-%02d-%02d-%02d_%02d_%02d", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second());
  }
  if (format == 0) {
    // The text date with the locale's short names, as the run logs always had it.
    QString text = QLocale::system().toString(now.date(), QStringLiteral("ddd MMM d yyyy")) + QLatin1Char('_') +
                   now.time().toString(QStringLiteral("HH:mm:ss"));
    // This must run before the blanks are replaced: "Mo. Dez. 14 2026" ends as "Mo_Dez_14_2026",
    // while blanks first would leave "Mo._Dez._14_2026".
    text.replace(QStringLiteral(". "), QStringLiteral("_"));
    text.replace(QLatin1Char(':'), QLatin1Char('_'));
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    return text;
  }
  return QString();
}

QString ensureExtension(const QString& path, const QString& extension)
{
  if (extension.isEmpty())
    return path;
  const QString wanted = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
  // The search covers folder names too, but text holding a "/" cannot equal a plain extension:
  // with "txt", "run.d/log" yields "d/log" and becomes "run.d/log.txt".
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  const QString last = dot < 0 ? QString() : path.mid(dot + 1);
  if (dot >= 0 && last == wanted)
    return path;
  return path + QLatin1Char('.') + wanted;
}

void copyFile(const QString& from, const QString& to, bool overwrite)
{
  // The encoded temporaries live until the call returns, which keeps both constData pointers
  // valid.
  const int error = ::platform::filecopy::copyFile(QFile::encodeName(from).constData(),
                                                   QFile::encodeName(to).constData(), overwrite);
  if (error != 0)
    throw IOErrorType("IOError", "File copy failed: ",
                      latin1(from) + " -> " + latin1(to) + ": " +
                          ::platform::systemerror::errorText(error),
                      DEBUG_CODE_LOCATION);
}

void deleteFile(const QString& path)
{
  const QFileInfo info(path);
  // exists follows links, so a link whose target is gone needs the isSymLink test to be deletable.
  if (!info.exists() && !info.isSymLink())
    throw IOErrorType("IOError", "File not found: ", path, DEBUG_CODE_LOCATION);
  if (!QFile::remove(path))
    throw IOErrorType("IOError", "Could not delete file: ", path, DEBUG_CODE_LOCATION);
}

void readAsciiFile(const QString& path, std::string& out)
{
  QFile file(path);
  if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw IOErrorType("IOError", "Unable to open file: ", path, DEBUG_CODE_LOCATION);
  QTextStream stream(&file);
  // Assigned only after a successful open, so out keeps its old text when opening throws.
  out = latin1(stream.readAll());
}

QStringList fileList(const QString& folder, const QStringList& nameFilters, QDir::SortFlags sort)
{
  const QDir dir(folder);
  if (!dir.exists())
    return QStringList();
  return dir.entryList(nameFilters, QDir::Files | QDir::NoSymLinks, sort);
}

} // namespace IO::FileUtils
