#include "posekit/diagnostics/PlatformInfo.h"

#include "platform/processinfo/ProcessInfo.h"
#include "platform/processorload/ProcessorLoad.h"
#include "platform/userfolders/UserFolders.h"
#include "platform/systemfigures/SystemFigures.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {
namespace {

std::mutex g_folderLock;

QString makerFolder(platform::userfolders::Folder which, bool withMaker)
{
  static std::map<platform::userfolders::Folder, QString> kept;
  QString folder;
  {
    std::lock_guard<std::mutex> guard(g_folderLock);
    QString& slot = kept[which];
    if (slot.isEmpty()) {
      const auto found = platform::userfolders::folderPath(which);
      if (!found)
        throw Debug::Error<FileSystem>("FileSystem", "Path not found",
                                       Debug::Private::systemErrorString(errno), DEBUG_CODE_LOCATION);
      slot = QDir::fromNativeSeparators(QString::fromLocal8Bit(found->c_str()));
    }
    folder = slot;
  }
  if (!withMaker)
    return folder;
  const QString maker = IO::FileUtils::joinPath(folder, QStringLiteral("Orvane"));
  IO::FileUtils::checkPath(maker, true);
  return maker;
}

platform::processorload::LoadSampler& sampler()
{
  static const auto source = platform::processorload::makeSystemSource();
  static platform::processorload::LoadSampler instance(*source);
  return instance;
}

} // namespace

QString FileSystem::applicationPath()
{
  static const QString path = [] {
    if (QCoreApplication::instance())
      return QCoreApplication::applicationDirPath();
    return QFileInfo(QString::fromLocal8Bit(platform::processinfo::executablePath().c_str()))
        .absolutePath();
  }();
  return path;
}

QString FileSystem::resourceFilePath(const QString& name)
{
  return IO::FileUtils::joinPath(applicationPath() + QStringLiteral("/resources"), name);
}

QString FileSystem::embeddedResourceFilePath(const QString& prefix, const QString& name)
{
  DEBUG_PRECONDITION(prefix.startsWith(QLatin1Char('/')));
  return QLatin1Char(':') + prefix + QLatin1Char('/') + name;
}

QString FileSystem::commonAppDataPath(bool withMaker)
{
  return makerFolder(platform::userfolders::Folder::CommonAppData, withMaker);
}

QString FileSystem::appDataPath(bool withMaker)
{
  return makerFolder(platform::userfolders::Folder::UserAppData, withMaker);
}

QString FileSystem::userDataPath(bool withMaker)
{
  return makerFolder(platform::userfolders::Folder::Documents, withMaker);
}

std::uint64_t DriveInfo::freeSpaceMb(const QString& path)
{
  const auto bytes = platform::systemfigures::freeDiskBytes(path.toLocal8Bit().toStdString());
  if (!bytes) {
    const std::string text = Debug::Private::systemErrorString(errno).toStdString();
    throw Debug::Error<DriveInfo>("DriveInfo", text.c_str(), DEBUG_CODE_LOCATION);
  }
  return *bytes / (1024u * 1024u);
}

std::uint64_t MemoryInfo::availablePhysicalMemory()
{
  return platform::systemfigures::availableMemoryBytes();
}

float cpuLoad(unsigned option)
{
  using platform::processorload::Counter;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  switch (option) {
  case 0: return static_cast<float>(sampler().value(Counter::MachineTotalPercent));
  case 1: return static_cast<float>(sampler().value(Counter::MachineUserPercent));
  case 2: return static_cast<float>(sampler().value(Counter::ProcessTotalPercent)) / processors;
  case 3: return static_cast<float>(sampler().value(Counter::ProcessUserPercent)) / processors;
  default:
    throw Debug::FatalProgramError("Fatal Error", "Unknown CPU load option", DEBUG_CODE_LOCATION);
  }
}

std::uint64_t memoryUsage()
{
  return static_cast<std::uint64_t>(
      sampler().value(platform::processorload::Counter::ProcessPrivateBytes));
}

} // namespace Platform
