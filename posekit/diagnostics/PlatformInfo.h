#pragma once
// Questions about the machine and the process: the maker's data folders, free
// disk space, available memory and processor load.
//
// Linux forms: the per-user data folder is the XDG data home, the common one
// the first XDG data directory, documents the XDG documents folder.
//
// Each class is one process-wide object held by a longevity singleton
// (FileSystem comes back when used after its destruction); their functions
// are static and reach that object themselves, so they may be called through
// the holder or directly.
//
// Thread-safe: the folders are found once, under a lock, and kept.

#include "posekit/diagnostics/SingletonHolder.h"

#include <QString>

#include <cstdint>
#include <mutex>

namespace ov::platform {
class CpuInfo;
}

namespace Platform {

class FileSystem {
public:
  FileSystem();
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  /// The folder of the host program.
  static QString applicationPath();
  /// applicationPath() + "/resources" joined with the name.
  static QString resourceFilePath(const QString& name);
  /// ":" + prefix + "/" + name.
  /// - requires: prefix begins with "/".
  static QString embeddedResourceFilePath(const QString& prefix, const QString& name);
  /// Each folder plain, or with `withMaker` joined with "Orvane", which is
  /// then created. Raises Debug::Error<FileSystem> "Path not found" when the
  /// folder can neither be found nor made.
  static QString commonAppDataPath(bool withMaker);
  static QString appDataPath(bool withMaker);
  static QString userDataPath(bool withMaker);

private:
  enum class Which { Common, User, Documents };
  QString kept(Which which);

  std::mutex _lock;
  QString _applicationPath;
  QString _commonAppDataPath;
  QString _appDataPath;
  QString _userDataPath;
};

class DriveInfo {
public:
  /// Whole mebibytes free for the caller on the file system of the path.
  /// Raises Debug::Error<DriveInfo> with the system's error text on failure.
  static std::uint64_t freeSpaceMb(const QString& path);
};

class MemoryInfo {
public:
  static std::uint64_t availablePhysicalMemory();
};

using FileSystemHolder =
    Pattern::Singleton::SingletonHolder<FileSystem, Pattern::Singleton::Phoenix>;
using DriveInfoHolder =
    Pattern::Singleton::SingletonHolder<DriveInfo, Pattern::Singleton::Lifetime>;
using MemoryInfoHolder =
    Pattern::Singleton::SingletonHolder<MemoryInfo, Pattern::Singleton::Lifetime>;

/// Processor load in percent: 0 the machine's processor time, 1 its user
/// time, 2 and 3 the same of this process as a share of all logical
/// processors (the processor description's count). A figure reads 0 until
/// two collections, at least 500 ms apart, have seen it. Raises Debug::FatalProgramError "Unknown
/// CPU load option" for any other option.
float cpuLoad(unsigned option);

/// The process's private memory in bytes (ProcessInfo::memoryUsage).
std::uint64_t memoryUsage();

/// The process-wide processor description of the foundation.
const ov::platform::CpuInfo* cpuInfo();

} // namespace Platform
