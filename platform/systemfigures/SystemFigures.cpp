/*
 * Asks the system for free disk space and available memory, in bytes; the memory figure comes from
 * /proc/meminfo, or from sysinfo when no line there parses.
 */
#include "platform/systemfigures/SystemFigures.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

namespace platform::systemfigures {

std::optional<std::uint64_t> freeDiskBytes(const std::string& path)
{
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0)
    return std::nullopt;
  // Widened before multiplying, so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(figures.f_bavail) *
         static_cast<std::uint64_t>(figures.f_frsize);
}

std::optional<std::uint64_t> parseMemAvailable(const std::string& meminfo)
{
  std::istringstream lines(meminfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::uint64_t kib = 0;
    // The blank in the format matches any run of spaces: "MemAvailable:   2048 kB" gives 2048 and
    // returns 2097152.
    if (std::sscanf(line.c_str(), "MemAvailable: %" SCNu64 " kB", &kib) == 1)
      return kib * 1024u;
  }
  return std::nullopt;
}

std::uint64_t availableMemoryBytes()
{
  std::ifstream file("/proc/meminfo");
  std::stringstream text;
  text << file.rdbuf();
  if (const auto parsed = parseMemAvailable(text.str()))
    return *parsed;
  struct sysinfo info {};
  if (::sysinfo(&info) != 0)
    return 0;
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

} // namespace platform::systemfigures
