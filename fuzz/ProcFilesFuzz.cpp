// Feeds arbitrary text to the readers of the kernel's process files: the
// machine's and the process's times (/proc/stat, /proc/self/stat), the private
// bytes (/proc/self/status), the available memory (/proc/meminfo), the tracer
// (TracerPid) and the cores (/proc/cpuinfo); then drives the load sampler
// with the figures read from a run of such texts. Any text must end in a
// figure or none: never a crash, an overrun or undefined arithmetic, and the
// machine's load stays within 0 to 100 %.
//
// Input: texts separated by form feeds, one for each collection of the
// sampler; the first byte of each also sets how far its clock moved on.
//
// Seeds: ProcFilesSeeds/ (this machine's files, shortened).

#include "platform/cpuid/CpuidSource.h"
#include "platform/debugoutput/DebugOutput.h"
#include "platform/processorload/ProcessorLoad.h"
#include "platform/systemfigures/SystemFigures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace platform::processorload;

// The figures of one text at each collection, the clock moved on by at least the sampler's
// interval.
class TextSource final : public FigureSource
{
public:
  explicit TextSource(std::uint64_t ticks) : _ticks(ticks) {}
  void next(const std::string& text, std::int64_t step)
  {
    _text = text;
    _now += step;
  }
  std::optional<MachineTimes> machineTimes() override { return parseProcStat(_text); }
  std::optional<ProcessTimes> processTimes() override { return parseProcSelfStat(_text); }
  std::optional<std::uint64_t> privateBytes() override { return parsePrivateBytes(_text); }
  std::uint64_t ticksPerSecond() override { return _ticks; }
  std::int64_t nowMilliseconds() override { return _now; }

private:
  std::string _text;
  std::uint64_t _ticks;
  std::int64_t _now = 0;
};

void readOnce(const std::string& text)
{
  (void)parseProcStat(text);
  (void)parseProcSelfStat(text);
  (void)parsePrivateBytes(text);
  (void)platform::systemfigures::parseMemAvailable(text);
  if (platform::debugoutput::tracerPidFromStatus(text) < 0)
    std::abort();
  if (platform::cpuid::coresFromCpuinfo(text) < 0)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  for (std::size_t at = 0; at <= input.size() && texts.size() < 16;) {
    std::size_t end = input.find('\f', at);
    if (end == std::string_view::npos)
      end = input.size();
    texts.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  for (const std::string& text : texts)
    readOnce(text);

  // Clock ticks of 1 to 256 a second, as sysconf may answer.
  TextSource source(size > 0 ? std::uint64_t(data[0]) + 1 : 100);
  LoadSampler sampler(source);
  const Counter counters[] = {Counter::MachineTotalPercent, Counter::MachineUserPercent,
                              Counter::ProcessTotalPercent, Counter::ProcessUserPercent,
                              Counter::ProcessPrivateBytes};
  for (const std::string& text : texts) {
    const std::int64_t step = LoadSampler::kMinimumIntervalMs +
                              (text.empty() ? 0 : static_cast<unsigned char>(text[0]) * 40);
    source.next(text, step);
    for (const Counter counter : counters) {
      const std::int64_t value = sampler.value(counter);
      const bool ofMachine = counter == Counter::MachineTotalPercent || counter == Counter::MachineUserPercent;
      if (ofMachine && (value < 0 || value > 100))
        std::abort();
      if ((counter == Counter::ProcessTotalPercent || counter == Counter::ProcessUserPercent) && value < 0)
        std::abort();
    }
  }
  return 0;
}
