/*
 * Answers CPUID queries from the processor or from a prepared table, and counts processors from
 * what the system reports. Both sources implement the same two calls, so a caller works through a
 * CpuidSource reference either way. The table source changes with each query, because a read
 * counter per leaf picks the next answer. The core count does not use CPUID: it parses
 * /proc/cpuinfo and walks sysfs only when that yields nothing positive.
 */
#include "platform/cpuid/CpuidSource.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform::cpuid {
namespace {

class SystemCpuid final : public CpuidSource
{
public:
  Registers query(std::uint32_t leaf) override
  {
    Registers r;
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_count refuses leaves above the highest of their range, so
    // out-of-range leaves read as zeros instead of the processor's
    // highest-leaf data.
    if (!__get_cpuid_count(leaf, 0, &r.eax, &r.ebx, &r.ecx, &r.edx))
      r = Registers{};
#else
    (void)leaf;
#endif
    return r;
  }

  std::uint64_t extendedControl(std::uint32_t index) override
  {
#if defined(__i386__) || defined(__x86_64__)
    // Encoded by hand so the file needs no XSAVE target option.
    std::uint32_t low = 0, high = 0;
    // Takes the index in ECX and returns the value split over EDX and EAX, joined below: high 1
    // and low 7 give 0x100000007. The instruction faults unless the operating system has enabled
    // it.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(index));
    return (static_cast<std::uint64_t>(high) << 32) | low;
#else
    (void)index;
    return 0;
#endif
  }
};

std::string readFile(const char* path)
{
  std::ifstream in(path);
  // A file that cannot be opened reads as an empty string, which the callers take as "no data".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int coresFromSysfs()
{
  // Distinct core ids of the first package, over the processors listed.
  std::set<std::string> cores;
  std::string firstPackage;
  for (int cpu = 0;; ++cpu) {
    const std::string folder = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
    if (::access(folder.c_str(), F_OK) != 0)
      break;
    const std::string package = readFile((folder + "/topology/physical_package_id").c_str());
    const std::string core = readFile((folder + "/topology/core_id").c_str());
    if (package.empty() || core.empty())
      continue; // offline
    if (firstPackage.empty())
      firstPackage = package;
    // Core ids can repeat between packages, so only one package is counted. Four processors with
    // core ids 0, 0, 1, 1 give 2.
    if (package == firstPackage)
      cores.insert(core);
  }
  return static_cast<int>(cores.size());
}

} // namespace

CpuidSource::~CpuidSource() = default;

CpuidSource& systemCpuid()
{
  static SystemCpuid source;
  return source;
}

CannedCpuid& CannedCpuid::set(std::uint32_t leaf, Registers registers)
{
  return set(leaf, std::vector<Registers>{registers});
}

CannedCpuid& CannedCpuid::set(std::uint32_t leaf, std::vector<Registers> successiveReads)
{
  // Replaces the whole entry, so the read count of this leaf restarts at 0 too.
  m_leaves[leaf] = Entry{std::move(successiveReads), 0};
  return *this;
}

Registers CannedCpuid::query(std::uint32_t leaf)
{
  auto found = m_leaves.find(leaf);
  if (found == m_leaves.end()) {
    // Creates an entry without answers, so that reads() also counts leaves that were never set.
    m_leaves[leaf].reads = 1;
    return Registers{};
  }
  Entry& entry = found->second;
  // The index is the number of earlier reads: with two answers, three reads give sets 0, 1 and 1.
  const std::size_t index = static_cast<std::size_t>(entry.reads++);
  if (entry.answers.empty())
    return Registers{};
  return entry.answers[index < entry.answers.size() ? index : entry.answers.size() - 1];
}

CannedCpuid& CannedCpuid::setExtendedControl(std::uint64_t xcr0)
{
  m_xcr0 = xcr0;
  return *this;
}

std::uint64_t CannedCpuid::extendedControl(std::uint32_t index)
{
  return index == 0 ? m_xcr0 : 0;
}

int CannedCpuid::reads(std::uint32_t leaf) const
{
  auto found = m_leaves.find(leaf);
  return found == m_leaves.end() ? 0 : found->second.reads;
}

int logicalProcessorCount()
{
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

int coresFromCpuinfo(std::string_view text)
{
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
      lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    // After a last line without a newline this is one past the size, which ends the loop.
    lineStart = lineEnd + 1;
    if (line.substr(0, 9) != "cpu cores")
      continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return 0;
    int value = 0;
    bool digits = false;
    for (char c : line.substr(colon + 1)) {
      if (c == ' ' || c == '\t') {
        if (digits)
          break;
        continue;
      }
      // Checking before multiplying keeps the value at 1000009 or less, so it cannot overflow. "12
      // x" gives 12, but "12x" gives 0.
      if (c < '0' || c > '9' || value > 100000)
        return 0;
      value = value * 10 + (c - '0');
      digits = true;
    }
    return digits ? value : 0;
  }
  return 0;
}

int physicalCoreCount()
{
  int cores = coresFromCpuinfo(readFile("/proc/cpuinfo"));
  if (cores <= 0)
    cores = coresFromSysfs();
  return cores > 0 ? cores : 1;
}

} // namespace platform::cpuid
