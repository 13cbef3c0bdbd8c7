#pragma once
// The process, its executable and loaded modules, the stand-in for the
// Windows process and module enumeration.
//
// Linux forms: the executable is /proc/self/exe, modules are listed by
// dl_iterate_phdr in load order (the executable first), the folder of the
// module holding an address comes from dladdr, and other processes are the
// numeric entries of /proc whose "exe" link can be read (processes of other
// users are skipped, as the Windows form skips those it cannot open).
//
// Reentrant. Paths are absolute, with "/" separators.

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::processinfo {

/// Absolute path of the running executable; empty when it cannot be read.
std::string executablePath();

/// Absolute path of the loaded file (executable or shared library) that holds
/// the address; empty when no loaded file holds it.
std::string modulePathOf(const void* address);

/// Paths of the loaded modules in load order, the executable first.
std::vector<std::string> loadedModules();

/// The complete base name of a path: the file name without its last
/// extension ("/usr/lib/libz.so.1" -> "libz.so").
std::string completeBaseName(const std::string& path);

/// A running process as far as /proc shows it.
struct ProcessEntry {
  pid_t id = 0;
  std::string executable; ///< Absolute path of its executable.
};

/// The processes whose executable can be read, in ascending id order.
/// `procRoot` is the /proc folder (tests hand a folder of their own).
std::vector<ProcessEntry> runningProcesses(const std::string& procRoot = "/proc");

/// The position of `self` among the processes whose executable has the same
/// complete base name (case-sensitive), ordered by id; 0 when not listed.
int instanceIndex(const std::vector<ProcessEntry>& processes, pid_t self,
                  const std::string& executableBaseName);

} // namespace platform::processinfo
