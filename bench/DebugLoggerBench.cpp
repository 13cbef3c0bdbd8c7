// Cost of one line of the debug logger: location, formatting and delivery,
// with no listener, with one (which adds the 8-bit copy), and without the
// debugger output.
#include "posekit/diagnostics/DebugLogger.h"
#include "posekit/diagnostics/LogMessage.h"
#include "platform/debugoutput/DebugOutput.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_LogWithoutListener(benchmark::State& state)
{
  for (auto _ : state)
    Debug::logMessage("Processing frame", DEBUG_CODE_LOCATION);
}
BENCHMARK(BM_LogWithoutListener);

class Counter {
public:
  void onLine(const std::string& line) { bytes += line.size(); }
  std::size_t bytes = 0;
};

void BM_LogWithOneListener(benchmark::State& state)
{
  Counter counter;
  ov::pattern::signalslot::Slot<void(const std::string&)> slot(&counter, &Counter::onLine);
  auto& signal = Debug::Private::DebugLoggerHolder::instance().lineSignal();
  signal.connect(slot, ov::pattern::signalslot::policy::DirectConnection());
  for (auto _ : state)
    Debug::logMessage("Processing frame", DEBUG_CODE_LOCATION);
  signal.disconnect(slot);
  benchmark::DoNotOptimize(counter.bytes);
}
BENCHMARK(BM_LogWithOneListener);

// The logger's own share: the debugger output replaced by a sink that drops
// the line, so the debugger-attached test of the default sink is left out.
void BM_LogIntoQuietSink(benchmark::State& state)
{
  platform::debugoutput::setDebugOutputSink([](std::string_view) {});
  for (auto _ : state)
    Debug::logMessage("Processing frame", DEBUG_CODE_LOCATION);
  platform::debugoutput::setDebugOutputSink(nullptr);
}
BENCHMARK(BM_LogIntoQuietSink);

} // namespace
