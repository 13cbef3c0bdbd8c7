/*
 * Serves processor and memory figures by counter id. The first request for an id probes the source
 * and stores an entry, whether or not the figure is available; later requests go straight to the
 * sampler or return 0. The map and the sampler are used under one lock, while warnings are logged
 * after it is released. cpuLoad scales the results to the whole machine.
 */
#include "posekit/diagnostics/detail/PerformanceMonitor.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProcessInfo.h"
#include "posekit/diagnostics/ProgramError.h"

#include <cstdio>
#include <utility>

namespace Platform::Private {

namespace pl = ::platform::processorload;

std::string getCounterNameFromIndex(int index)
{
  DEBUG_PRECONDITION(index >= 0);
  // The standard indices of the system's name table; the names are those of
  // an English system, where the figures come from /proc.
  switch (index) {
  case 6:
    return "% Processor Time";
  case 142:
    return "% User Time";
  case 186:
    return "Private Bytes";
  case 230:
    return "Process";
  case 238:
    return "Processor";
  default:
    return std::string();
  }
}

std::string counterPath(int id, const std::string& processInstance)
{
  const auto path = [](int object, const std::string& instance, int counter) {
    return "\\" + getCounterNameFromIndex(object) + "(" + instance + ")\\" +
           getCounterNameFromIndex(counter);
  };
  switch (id) {
  case 0:
    return path(238, "_Total", 6);
  case 1:
    return path(238, "_Total", 142);
  case 2:
    return path(230, processInstance, 6);
  case 3:
    return path(230, processInstance, 142);
  case 4:
    return path(230, processInstance, 186);
  default:
    return std::string();
  }
}

std::string processInstanceName(const std::string& executableName, int instanceIndex)
{
  // Index 0 gives the bare name, while index 2 of "app" gives "app#2".
  return instanceIndex >= 1 ? executableName + "#" + std::to_string(instanceIndex) : executableName;
}

PerformanceMonitor::PerformanceMonitor(pl::FigureSource& source, std::string processInstance)
    : _source(source), _processInstance(std::move(processInstance)), _sampler(source)
{
  // One readable kind of figure is enough to open. This is decided only here, so a monitor that
  // starts closed returns 0 for its whole life.
  _open = _source.machineTimes() || _source.processTimes() || _source.privateBytes();
  if (!_open)
    Debug::logMessage("WARNING: Failed to open real-time performance monitor query.",
                      DEBUG_CODE_LOCATION);
}

PerformanceMonitor::Entry PerformanceMonitor::addCounter(int id)
{
  // Only tests whether the source can deliver this kind of figure now; the value itself is read by
  // the sampler. Unknown ids match no case and so end up as failed.
  bool available = false;
  switch (id) {
  case 0:
  case 1:
    available = _source.machineTimes().has_value();
    break;
  case 2:
  case 3:
    available = _source.processTimes().has_value();
    break;
  case 4:
    available = _source.privateBytes().has_value();
    break;
  default:
    break;
  }
  Entry entry;
  entry.failed = !available;
  return entry;
}

std::int64_t PerformanceMonitor::value(int id)
{
  std::string warning;
  std::int64_t result = 0;
  {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_open)
      return 0;
    auto counter = _counters.find(id);
    if (counter == _counters.end()) {
      // The entry is stored even when it failed, which is what limits the warning to one per id.
      counter = _counters.emplace(id, addCounter(id)).first;
      if (counter->second.failed) {
        // A known id without figures gets kNoObject. An id outside 0 to 4 gets kBadCounterName,
        // and its path in the warning is empty.
        const std::uint32_t status = (id >= 0 && id <= 4) ? kNoObject : kBadCounterName;
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%X", status);
        warning = "WARNING: Failed to add counter: " + counterPath(id, _processInstance) +
                  ". PdhAddCounter() returned: 0x" + hex +
                  ". Performance information will be unavailable";
      }
    }
    if (!counter->second.failed)
      result = _sampler.value(static_cast<pl::Counter>(id));
  }
  // Logged outside the lock: the logger takes locks of its own.
  if (!warning.empty())
    Debug::logMessage(warning, DEBUG_CODE_LOCATION);
  return result;
}

float cpuLoad(PerformanceMonitor& monitor, unsigned option, int processors)
{
  // Option 4 would be a valid counter id, but it counts bytes and is no load, so it is refused
  // here.
  if (option > 3)
    throw Debug::FatalProgramError("Fatal Error", "Unknown CPU load option", DEBUG_CODE_LOCATION);
  // For options 2 and 3, a value of 150 on 4 processors becomes 37.5. A processor count of zero or
  // less divides by 1.
  const auto value = static_cast<float>(monitor.value(static_cast<int>(option)));
  // The process's figures are in percent of one processor.
  return option < 2 ? value : value / static_cast<float>(processors > 0 ? processors : 1);
}

PerformanceMonitor& PerformanceMonitor::instance()
{
  // Never destroyed: callers may ask for figures until the process ends.
  static PerformanceMonitor* const monitor = [] {
    // The monitor holds only a reference to the source, so ownership is given up on purpose: the
    // source must live as long as the monitor, to the end of the process.
    pl::FigureSource* const source = pl::makeSystemSource().release();
    const ProcessInfo& process = ProcessInfoHolder::instance();
    return new PerformanceMonitor(
        *source,
        processInstanceName(process.executableName().toStdString(), process.instanceIndex()));
  }();
  return *monitor;
}

} // namespace Platform::Private
