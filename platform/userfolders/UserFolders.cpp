/*
 * Finds a user or shared folder from the XDG settings, makes it absolute, creates it if needed and
 * returns it in the local 8-bit encoding. An empty location or a failed creation gives nullopt.
 */
#include "platform/userfolders/UserFolders.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstdlib>

namespace platform::userfolders {
namespace {

QString firstDataDirectory()
{
  // QStandardPaths lists the data home first; the shared folders follow in
  // $XDG_DATA_DIRS order, so the first shared one is read directly.
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  if (dirs && *dirs) {
    const QStringList entries =
        QString::fromLocal8Bit(dirs).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Relative entries are passed over: "share:/opt/share" gives "/opt/share". If none is
    // absolute, the default below applies.
    for (const QString& entry : entries)
      if (QDir::isAbsolutePath(entry))
        return entry;
  }
  return QStringLiteral("/usr/local/share");
}

QString locate(Folder folder)
{
  switch (folder) {
  case Folder::CommonAppData: return firstDataDirectory();
  case Folder::UserAppData:
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  case Folder::Documents: return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  case Folder::UserConfig:
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  }
  return {};
}

} // namespace

std::optional<std::string> folderPath(Folder folder)
{
  const QString found = locate(folder);
  if (found.isEmpty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  // Cleaning turns "/data//a/../b/" into "/data/b"; mkpath also succeeds when the folder already
  // exists.
  const QString path = QDir::cleanPath(QDir(found).absolutePath());
  if (!QDir().mkpath(path)) {
    // Makes sure errno is not 0 when nullopt is returned.
    if (errno == 0)
      errno = EACCES;
    return std::nullopt;
  }
  return path.toLocal8Bit().toStdString();
}

} // namespace platform::userfolders
