#pragma once
// Processor load of the machine and of the process and the process's private
// memory, the stand-in for the Windows performance data query.
//
// Figures come from /proc/stat (the "cpu" line), /proc/self/stat (utime,
// stime) and /proc/self/status (RssAnon + VmSwap). Load figures are rates:
// each is the change between two collections, so a figure asked for the first
// time reads 0 until the next collection. Collections happen at most every
// 500 ms of monotonic time (never the process's CPU time, which hardly moves
// while the process idles); calls in between return the last values.
//
// `LoadSampler` is thread-safe (one lock around collection and reading). The
// source it reads is given to the constructor and must outlive it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::processorload {

/// Jiffies of the whole machine since boot, summed over all processors.
struct MachineTimes {
  std::uint64_t total = 0; ///< user+nice+system+idle+iowait+irq+softirq+steal
  std::uint64_t idle = 0;  ///< idle+iowait
  std::uint64_t user = 0;  ///< user+nice
};

/// Clock ticks the process has run since it started.
struct ProcessTimes {
  std::uint64_t user = 0;
  std::uint64_t system = 0;
};

std::optional<MachineTimes> parseProcStat(const std::string& text);
std::optional<ProcessTimes> parseProcSelfStat(const std::string& text);
/// RssAnon + VmSwap of /proc/self/status in bytes.
std::optional<std::uint64_t> parsePrivateBytes(const std::string& text);

/// Where the figures come from; the system's or a test's.
class FigureSource {
public:
  virtual ~FigureSource() = default;
  virtual std::optional<MachineTimes> machineTimes() = 0;
  virtual std::optional<ProcessTimes> processTimes() = 0;
  virtual std::optional<std::uint64_t> privateBytes() = 0;
  /// Clock ticks per second of the process times.
  virtual std::uint64_t ticksPerSecond() = 0;
  /// Monotonic milliseconds.
  virtual std::int64_t nowMilliseconds() = 0;
};

/// The system's figures from /proc and CLOCK_MONOTONIC.
std::unique_ptr<FigureSource> makeSystemSource();

/// The figures a `LoadSampler` hands out.
enum class Counter {
  MachineTotalPercent = 0,
  MachineUserPercent = 1,
  ProcessTotalPercent = 2, ///< Of one processor: can exceed 100.
  ProcessUserPercent = 3,
  ProcessPrivateBytes = 4,
};

class LoadSampler {
public:
  static constexpr std::int64_t kMinimumIntervalMs = 500;

  explicit LoadSampler(FigureSource& source);

  /// The counter's value at the last collection, collecting first when the
  /// last collection is 500 ms old or more; 0 when its own figure cannot be read.
  std::int64_t value(Counter counter);

private:
  struct Entry {
    std::int64_t value = 0;
    bool hasBaseline = false; ///< Existed at the previous collection.
  };
  bool collect();

  FigureSource& _source;
  std::mutex _lock;
  std::map<Counter, Entry> _entries;
  std::optional<std::int64_t> _lastCollection;
  std::optional<MachineTimes> _machine;
  std::optional<ProcessTimes> _process;
};

} // namespace platform::processorload
