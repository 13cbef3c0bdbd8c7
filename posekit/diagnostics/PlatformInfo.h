#pragma once
// Questions about the machine and the process: the maker's data folders, free
// disk space, available memory and processor load.
//
// Linux forms: the per-user data folder is the XDG data home, the common one
// the first XDG data directory, documents the XDG documents folder.
//
// Thread-safe: the folders are found once, under a lock, and kept.

#include <cstdint>

class QString;

namespace Platform {

class FileSystem {
public:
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

/// Processor load in percent: 0 the machine's processor time, 1 its user
/// time, 2 and 3 the same of this process as a share of all logical
/// processors. Raises Debug::FatalProgramError "Unknown CPU load option" for
/// any other option.
float cpuLoad(unsigned option);

/// The process's private memory in bytes.
std::uint64_t memoryUsage();

} // namespace Platform
