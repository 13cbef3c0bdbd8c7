/*
 * Answers questions about this and other processes from the links in /proc and from the dynamic
 * loader. readLink is the base of both executablePath and runningProcesses, so both treat a
 * replaced executable alike. The list from runningProcesses is meant for instanceIndex, which
 * numbers the processes that share a base name. Failures show as empty strings, skipped entries or
 * index 0, not as exceptions of their own.
 */
#include "platform/processinfo/ProcessInfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace platform::processinfo {
namespace {

std::string readLink(const std::string& link)
{
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without telling, so a result that fills the buffer may be
  // incomplete and is dropped; up to 4095 bytes pass.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
    return {};
  buffer.resize(static_cast<std::size_t>(n));
  // A replaced executable reads as "<path> (deleted)"; the name still counts.
  static const std::string deleted = " (deleted)";
  if (buffer.size() > deleted.size() &&
      buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0)
    buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

int addModule(dl_phdr_info* info, std::size_t, void* data)
{
  auto* modules = static_cast<std::vector<std::string>*>(data);
  // The executable comes first with an empty name; the kernel's vDSO has a
  // name that is no file.
  if (modules->empty()) {
    // An empty list marks the first call, so the caller must hand in an empty vector. The path is
    // added even when it is empty, or the next module would be taken for the executable.
    modules->push_back(executablePath());
    return 0;
  }
  if (info->dlpi_name && info->dlpi_name[0] == '/') {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(info->dlpi_name, error);
    modules->push_back(error ? std::string(info->dlpi_name) : canonical.string());
  }
  // Any other answer than 0 would end the walk through the modules.
  return 0;
}

} // namespace

std::string executablePath() { return readLink("/proc/self/exe"); }

std::string modulePathOf(const void* address)
{
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0])
    return {};
  std::error_code error;
  const auto path = std::filesystem::weakly_canonical(info.dli_fname, error);
  // The loader may know the main program only by the name it was started with. Such a name can
  // stay relative, and the executable's own path answers instead.
  if (error || !path.is_absolute())
    return executablePath();
  return path.string();
}

std::vector<std::string> loadedModules()
{
  std::vector<std::string> modules;
  ::dl_iterate_phdr(&addModule, &modules);
  return modules;
}

std::string completeBaseName(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The folder is cut off first, so a dot in a folder name does not count. ".profile" gives an
  // empty name.
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos)
    name.resize(dot);
  return name;
}

std::vector<ProcessEntry> runningProcesses(const std::string& procRoot)
{
  std::vector<ProcessEntry> processes;
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir)
    return processes;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!*name || !std::all_of(name, name + std::strlen(name),
                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    std::string exe = readLink(procRoot + "/" + name + "/exe");
    // The link is also unreadable when the process ended after its folder was listed.
    if (exe.empty())
      continue;
    processes.push_back({static_cast<pid_t>(std::strtol(name, nullptr, 10)), std::move(exe)});
  }
  ::closedir(dir);
  std::sort(processes.begin(), processes.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.id < b.id; });
  return processes;
}

int instanceIndex(const std::vector<ProcessEntry>& processes, pid_t self,
                  const std::string& executableBaseName)
{
  std::vector<pid_t> same;
  for (const ProcessEntry& process : processes)
    if (completeBaseName(process.executable) == executableBaseName)
      same.push_back(process.id);
  // Sorted here so that the caller's order does not matter: ids 310, 120 and 205 with self 205
  // give index 1.
  std::sort(same.begin(), same.end());
  const auto found = std::find(same.begin(), same.end(), self);
  return found == same.end() ? 0 : static_cast<int>(found - same.begin());
}

} // namespace platform::processinfo
