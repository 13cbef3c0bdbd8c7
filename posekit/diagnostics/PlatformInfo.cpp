/*
 * Answers questions about the host's folders, disk, memory and load. The folder functions are
 * static: they reach the one FileSystem object through its holder, fill an empty path member on
 * first use under its lock, and return a copy. makerFolder then optionally adds and creates the
 * maker's subfolder. The remaining functions forward to platform helpers or other process-wide
 * objects and keep no result here.
 */
#include "posekit/diagnostics/PlatformInfo.h"

#include "platform/processinfo/ProcessInfo.h"
#include "platform/userfolders/UserFolders.h"
#include "platform/systemfigures/SystemFigures.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProcessInfo.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/detail/PerformanceMonitor.h"
#include "posekit/foundation/CpuInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <mutex>

namespace Platform {

FileSystem::FileSystem() = default;

FileSystem::~FileSystem() = default;

QString FileSystem::kept(Which which)
{
  namespace uf = ::platform::userfolders;
  // This chain and the one that picks the folder below must map each Which alike, or a path would
  // be kept in the wrong member.
  QString* slot = which == Which::Common ? &_commonAppDataPath
                  : which == Which::User ? &_appDataPath
                                         : &_userDataPath;
  std::lock_guard<std::mutex> guard(_lock);
  // Empty means not found yet. A failed lookup throws before anything is stored, so the next call
  // tries again.
  if (slot->isEmpty()) {
    const uf::Folder folder = which == Which::Common ? uf::Folder::CommonAppData
                              : which == Which::User ? uf::Folder::UserAppData
                                                     : uf::Folder::Documents;
    const auto found = uf::folderPath(folder);
    if (!found)
      throw Debug::Error<FileSystem>("FileSystem", "Path not found",
                                     Debug::Private::systemErrorString(errno), DEBUG_CODE_LOCATION);
    *slot = QDir::fromNativeSeparators(QString::fromLocal8Bit(found->c_str()));
  }
  // The copy is made before the guard releases the lock, so callers never share the member itself.
  return *slot;
}

namespace {

// Runs outside the FileSystem lock, and with the maker it checks the folder on every call, not
// just the first.
QString makerFolder(const QString& folder, bool withMaker)
{
  if (!withMaker)
    return folder;
  const QString maker = IO::FileUtils::joinPath(folder, QStringLiteral("Orvane"));
  IO::FileUtils::checkPath(maker, true);
  return maker;
}

} // namespace

QString FileSystem::applicationPath()
{
  FileSystem& self = FileSystemHolder::instance();
  std::lock_guard<std::mutex> guard(self._lock);
  if (self._applicationPath.isEmpty()) {
    // Qt can give the directory only once an application object exists. Without one it is cut from
    // the executable's path: /opt/app/bin/tool gives /opt/app/bin. Whichever answer comes first is
    // kept, even if an application object appears later.
    if (QCoreApplication::instance())
      self._applicationPath = QCoreApplication::applicationDirPath();
    else
      self._applicationPath =
          QFileInfo(QString::fromLocal8Bit(::platform::processinfo::executablePath().c_str()))
              .absolutePath();
  }
  return self._applicationPath;
}

QString FileSystem::resourceFilePath(const QString& name)
{
  return IO::FileUtils::joinPath(applicationPath() + QStringLiteral("/resources"), name);
}

QString FileSystem::embeddedResourceFilePath(const QString& prefix, const QString& name)
{
  // Spelt out: the check's text names the character as callers know it.
  if (!prefix.startsWith(QLatin1Char('/')))
    Debug::Private::raiseContractFailure("Precondition failure: ", "prefix.startsWith('/')", DEBUG_CODE_LOCATION);
  // A leading colon marks a path in Qt's resource system: "/icons" and "a.png" give
  // ":/icons/a.png".
  return QLatin1Char(':') + prefix + QLatin1Char('/') + name;
}

QString FileSystem::commonAppDataPath(bool withMaker)
{
  return makerFolder(FileSystemHolder::instance().kept(Which::Common), withMaker);
}

QString FileSystem::appDataPath(bool withMaker)
{
  return makerFolder(FileSystemHolder::instance().kept(Which::User), withMaker);
}

QString FileSystem::userDataPath(bool withMaker)
{
  return makerFolder(FileSystemHolder::instance().kept(Which::Documents), withMaker);
}

std::uint64_t DriveInfo::freeSpaceMb(const QString& path)
{
  const auto bytes = ::platform::systemfigures::freeDiskBytes(path.toLocal8Bit().toStdString());
  if (!bytes) {
    const std::string text = Debug::Private::systemErrorString(errno).toStdString();
    throw Debug::Error<DriveInfo>("DriveInfo", text.c_str(), DEBUG_CODE_LOCATION);
  }
  // Integer division drops the remainder: 1,572,864 bytes, one and a half mebibytes, reports 1.
  return *bytes / (1024u * 1024u);
}

std::uint64_t MemoryInfo::availablePhysicalMemory()
{
  return ::platform::systemfigures::availableMemoryBytes();
}

float cpuLoad(unsigned option)
{
  // The option is unsigned, so the upper bound is the only one to check.
  if (option > 3)
    throw Debug::FatalProgramError("Fatal Error", "Unknown CPU load option", DEBUG_CODE_LOCATION);
  return Private::cpuLoad(Private::PerformanceMonitor::instance(), option,
                          cpuInfo()->numberOfProcessors());
}

std::uint64_t memoryUsage()
{
  return ProcessInfoHolder::instance().memoryUsage();
}

const ov::platform::CpuInfo* cpuInfo()
{
  // The qualification matters: an unqualified cpuInfo() here would call this function itself.
  return ov::platform::cpuInfo();
}

} // namespace Platform
