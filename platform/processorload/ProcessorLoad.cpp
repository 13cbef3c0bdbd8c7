/*
 * Turns running totals of processor time into load percentages and reads the process's private
 * memory. LoadSampler::value registers the counter and, when the last collection is old enough,
 * has collect() read a FigureSource and compare its figures with those kept from the collection
 * before. SystemSource is the source for the real machine: it reads the /proc files and passes
 * their text to the parse functions, which touch no files themselves. The entries and the previous
 * figures are shared by all callers, so collect() must run with the sampler's lock held.
 */
#include "platform/processorload/ProcessorLoad.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

namespace platform::processorload {
namespace {

std::string readFile(const char* path)
{
  // A file that cannot be opened gives an empty text, for which each of the parse functions
  // answers nullopt.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class SystemSource final : public FigureSource {
public:
  std::optional<MachineTimes> machineTimes() override { return parseProcStat(readFile("/proc/stat")); }
  std::optional<ProcessTimes> processTimes() override
  {
    return parseProcSelfStat(readFile("/proc/self/stat"));
  }
  std::optional<std::uint64_t> privateBytes() override
  {
    return parsePrivateBytes(readFile("/proc/self/status"));
  }
  std::uint64_t ticksPerSecond() override
  {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // sysconf answers -1 on failure; 100 is then used.
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100u;
  }
  std::int64_t nowMilliseconds() override
  {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
};

std::int64_t percent(std::uint64_t part, std::uint64_t whole)
{
  // Rounds down: 1 of 3 gives 33. An empty whole gives 0 instead of a division by zero.
  return whole == 0 ? 0 : static_cast<std::int64_t>(100.0 * double(part) / double(whole));
}

} // namespace

std::optional<MachineTimes> parseProcStat(const std::string& text)
{
  // Only eight fields are read: the guest times that newer kernels append are already part of user
  // and nice and would count twice. "cpu 100 5 45 800 50 0 0 0" gives total 1000, idle 850 and
  // user 105.
  std::uint64_t f[8] = {};
  const int read = std::sscanf(text.c_str(),
                               "cpu %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                               " %" SCNu64 " %" SCNu64 " %" SCNu64,
                               &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
  if (read < 4) // kernels before 2.6 had four fields; the rest read as 0
    return std::nullopt;
  MachineTimes times;
  for (std::uint64_t v : f)
    times.total += v;
  times.idle = f[3] + f[4];
  times.user = f[0] + f[1];
  return times;
}

std::optional<ProcessTimes> parseProcSelfStat(const std::string& text)
{
  // The command name in parentheses may hold blanks and ')'; fields are
  // counted after the last ')'. utime and stime are fields 14 and 15, i.e. the
  // 12th and 13th after the state field.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string skipped;
  // Skips fields 3 to 13, from the state to the one just before utime.
  for (int i = 0; i < 11; ++i)
    if (!(fields >> skipped))
      return std::nullopt;
  ProcessTimes times;
  if (!(fields >> times.user >> times.system))
    return std::nullopt;
  return times;
}

std::optional<std::uint64_t> parsePrivateBytes(const std::string& text)
{
  std::istringstream lines(text);
  std::string line;
  std::optional<std::uint64_t> anonymous;
  std::uint64_t swap = 0;
  while (std::getline(lines, line)) {
    std::uint64_t kib = 0;
    if (std::sscanf(line.c_str(), "RssAnon: %" SCNu64 " kB", &kib) == 1)
      anonymous = kib;
    else if (std::sscanf(line.c_str(), "VmSwap: %" SCNu64 " kB", &kib) == 1)
      swap = kib;
  }
  // RssAnon is required, while a missing VmSwap counts as 0. With 2000 kB and 48 kB the result is
  // 2048 * 1024 = 2097152 bytes.
  if (!anonymous)
    return std::nullopt;
  return (*anonymous + swap) * 1024u;
}

std::unique_ptr<FigureSource> makeSystemSource() { return std::make_unique<SystemSource>(); }

LoadSampler::LoadSampler(FigureSource& source) : _source(source) {}

std::int64_t LoadSampler::value(Counter counter)
{
  std::lock_guard<std::mutex> guard(_lock);
  // Registered before collecting, because collect() updates only counters that have an entry. A
  // load counter first asked for between two collections reads 0 and uses the next collection for
  // its baseline.
  _entries.try_emplace(counter);
  const std::int64_t now = _source.nowMilliseconds();
  if (!_lastCollection || now - *_lastCollection >= kMinimumIntervalMs) {
    if (!collect())
      return 0;
  }
  return _entries[counter].value;
}

bool LoadSampler::collect()
{
  const std::int64_t now = _source.nowMilliseconds();
  const std::optional<std::int64_t> previousTime = _lastCollection;
  // Set before the figures are read, so a collection that fails also counts for the interval and
  // is not repeated at each call. The old time is saved first, as the rates below need it.
  _lastCollection = now;
  const auto machine = _source.machineTimes();
  const auto process = _source.processTimes();
  const auto memory = _source.privateBytes();

  // A figure that steps back (the kernel's iowait count may) counts as no change.
  const auto delta = [](std::uint64_t after, std::uint64_t before) -> std::uint64_t {
    return after > before ? after - before : 0;
  };
  const std::uint64_t ticks = _source.ticksPerSecond();
  for (auto& [counter, entry] : _entries) {
    if (counter == Counter::ProcessPrivateBytes) {
      entry.value = memory ? static_cast<std::int64_t>(*memory) : 0;
      // Memory is a level and no rate, so it is valid from the first collection on.
      entry.hasBaseline = memory.has_value();
      continue;
    }
    // Each counter depends on its own figure only: one that cannot be read
    // reads 0 and starts again from a baseline once it can.
    const bool ofMachine = counter == Counter::MachineTotalPercent || counter == Counter::MachineUserPercent;
    if (ofMachine ? !machine : !process) {
      entry.value = 0;
      entry.hasBaseline = false;
      continue;
    }
    // Past this check both the current and the previous figures exist, which the dereferences in
    // the switch rely on.
    if (!entry.hasBaseline || (ofMachine ? !_machine : !_process) || !previousTime) {
      entry.value = 0;
      entry.hasBaseline = true;
      continue;
    }
    const std::int64_t elapsedMs = now - *previousTime;
    // Process ticks over elapsed wall time, in percent of one processor.
    // A jump of the figure beyond any real one (a damaged file) saturates: the cast of a
    // larger double is undefined.
    const auto processPercent = [&](std::uint64_t used) -> std::int64_t {
      if (elapsedMs <= 0 || ticks == 0)
        return 0;
      // At 100 ticks per second, 75 ticks used in 500 ms give 100 * 75 * 1000 / (100 * 500) = 150,
      // one and a half processors.
      const double value = 100.0 * double(used) * 1000.0 / (double(ticks) * double(elapsedMs));
      constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
      return value < static_cast<double>(kMost) ? static_cast<std::int64_t>(value) : kMost;
    };
    switch (counter) {
    case Counter::MachineTotalPercent: {
      const std::uint64_t total = delta(machine->total, _machine->total);
      // Idle can grow by more than the total when another field steps back; the limit keeps the
      // load from going below 0. A total up by 200 with idle up by 150 gives 100 - 75 = 25.
      const std::uint64_t idle = std::min(delta(machine->idle, _machine->idle), total);
      entry.value = total == 0 ? 0 : 100 - percent(idle, total);
      break;
    }
    case Counter::MachineUserPercent: {
      const std::uint64_t total = delta(machine->total, _machine->total);
      entry.value = percent(std::min(delta(machine->user, _machine->user), total), total);
      break;
    }
    case Counter::ProcessTotalPercent:
      entry.value = processPercent(delta(process->user + process->system, _process->user + _process->system));
      break;
    case Counter::ProcessUserPercent: entry.value = processPercent(delta(process->user, _process->user)); break;
    case Counter::ProcessPrivateBytes: break;
    }
  }
  // Replaced only after the loop has compared against the old figures. An unreadable figure is
  // stored as empty, so no rate is taken across the gap.
  _machine = machine;
  _process = process;
  // One readable figure is enough; the counters of the others were set to 0 above.
  return machine || process || memory;
}

} // namespace platform::processorload
