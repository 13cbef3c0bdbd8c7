#pragma once
// Free disk space and available memory, the stand-ins for
// GetDiskFreeSpaceEx and GlobalMemoryStatus.
//
// Reentrant.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::systemfigures {

/// Bytes free on the file system of the path for an unprivileged caller
/// (statvfs f_bavail * f_frsize); nullopt with errno set when it fails.
std::optional<std::uint64_t> freeDiskBytes(const std::string& path);

/// Available physical memory in bytes: "MemAvailable" of /proc/meminfo, else
/// the free memory sysinfo reports.
std::uint64_t availableMemoryBytes();

/// The "MemAvailable" figure of /proc/meminfo text in bytes; nullopt when the
/// text has no such line.
std::optional<std::uint64_t> parseMemAvailable(const std::string& meminfo);

} // namespace platform::systemfigures
