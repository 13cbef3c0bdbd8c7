#pragma once
// Folder-private: the process's performance counters over the system's
// processor and memory figures (platform/processorload), with the counter
// paths and warnings of the performance monitor.
//
// Counter ids: 0 processor time of the machine, 1 its user time, 2 processor
// time of this process, 3 its user time (both in percent of one processor),
// 4 private bytes of this process. Counters are added on first request and
// collected together at most every 500 ms; a rate reads 0 until two
// collections have seen it.
//
// Thread-safe: one lock serialises adding, collecting and reading.

#include "platform/processorload/ProcessorLoad.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform::Private {

/// The name of a performance object or counter by its standard index
/// ("Processor" for 238, "% Processor Time" for 6, "% User Time" for 142,
/// "Process" for 230, "Private Bytes" for 186); empty for any other index.
/// - requires: index >= 0.
std::string getCounterNameFromIndex(int index);

/// The counter's path, "\Processor(_Total)\% Processor Time" for 0 and
/// "\Process(<instance>)\..." for 2 to 4; empty for any other id.
std::string counterPath(int id, const std::string& processInstance);

/// The instance name of a process: the executable name, then "#" and the
/// index when the index is 1 or more.
std::string processInstanceName(const std::string& executableName, int instanceIndex);

class PerformanceMonitor
{
public:
  /// Static status values of a refused counter, as the warning shows them.
  static constexpr std::uint32_t kNoObject = 0xC0000BB8u;
  static constexpr std::uint32_t kBadCounterName = 0xC0000BC0u;

  /// Opens the monitor over the source (which must outlive it); when the
  /// source gives no figures at all it logs "WARNING: Failed to open real-time
  /// performance monitor query." and stays closed.
  PerformanceMonitor(::platform::processorload::FigureSource& source, std::string processInstance);
  PerformanceMonitor(const PerformanceMonitor&) = delete;
  PerformanceMonitor& operator=(const PerformanceMonitor&) = delete;

  /// The counter's value at the last collection; 0 when the monitor is
  /// closed, the counter was refused or the figures cannot be read. A counter
  /// the system cannot give is refused once, with a warning naming its path.
  std::int64_t value(int id);
  bool isOpen() const { return _open; }

  /// The process-wide monitor over the system's figures, made on first use
  /// and kept to the end of the process.
  static PerformanceMonitor& instance();

private:
  struct Entry
  {
    bool failed = false;
  };
  Entry addCounter(int id);

  ::platform::processorload::FigureSource& _source;
  const std::string _processInstance;
  bool _open = false;
  std::mutex _lock;
  std::map<int, Entry> _counters;
  ::platform::processorload::LoadSampler _sampler;
};

/// Platform::cpuLoad over a monitor and a count of logical processors.
float cpuLoad(PerformanceMonitor& monitor, unsigned option, int processors);

} // namespace Platform::Private
