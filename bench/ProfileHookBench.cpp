// Cost of the profiling hooks on an uncontended lock: with profiling off
// (the process-wide logger has no consumer, as without OV_PROFILE) a Lock must
// cost what the bare mutex costs plus a flag test; with profiling on, each
// acquisition also passes an entry and an exit to the consumer.
//
// The "on" cases drive a logger of their own around the same mutex, exactly
// as Lock::lock drives the process-wide one, so that one program shows both.
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ProfileEventConsumer.h"
#include "posekit/foundation/ProfileEventLogger.h"
#include "posekit/foundation/TextFileCodeRegionConsumer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

using namespace ov::debug::profiling;

class CountingConsumer final : public ProfileEventConsumer
{
public:
  void beginCodeRegion(ProfileEvent*) override { _count.fetch_add(1, std::memory_order_relaxed); }
  void endCodeRegion(ProfileEvent*) override { _count.fetch_add(1, std::memory_order_relaxed); }
  void registerEvent(ProfileEvent*) override {}
  std::string name() const override { return "counting"; }

private:
  std::atomic<long> _count{0};
};

void BM_MutexWithoutHook(benchmark::State& state)
{
  ov::thread::Mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_MutexWithoutHook);

void BM_LockProfilingOff(benchmark::State& state)
{
  ov::thread::Mutex m;
  { ov::thread::Lock first(&m); } // makes the process-wide logger
  state.SetLabel(detail::consumerActive() ? "profiling on (OV_PROFILE set)" : "profiling off");
  for (auto _ : state) {
    ov::thread::Lock lock(&m);
    benchmark::DoNotOptimize(&lock);
  }
}
BENCHMARK(BM_LockProfilingOff);

// What Lock::lock does with a consumer active. Events outlive their logger,
// as the static events of the library do.
void lockThroughLogger(benchmark::State& state, ProfileEventLogger& logger, ProfileEvent& event)
{
  ov::thread::Mutex m;
  for (auto _ : state) {
    logger.beginCodeRegion(&event);
    m.lock();
    logger.endCodeRegion(&event);
    m.unlock();
  }
}

void BM_LockProfilingOnCountingConsumer(benchmark::State& state)
{
  ProfileEvent event{"bench!profilehookbench!BM_LockProfilingOnCountingConsumer!"};
  ProfileEventLogger logger(ov::string::String("counting"));
  logger.registerConsumer({"counting", [] { return std::make_shared<CountingConsumer>(); }});
  lockThroughLogger(state, logger, event);
}
BENCHMARK(BM_LockProfilingOnCountingConsumer);

// The text consumer moves its records to a temporary file beyond its memory
// bound; a fixed count keeps that file small.
void BM_LockProfilingOnTextConsumer(benchmark::State& state)
{
  ProfileEvent event{"bench!profilehookbench!BM_LockProfilingOnTextConsumer!"};
  ProfileEventLogger logger(ov::string::String("textfilecoderegion"));
  logger.registerConsumer({"textfilecoderegion", [] {
                             return std::make_shared<TextFileCodeRegionConsumer>(
                                 ov::string::String("/dev/null"));
                           }});
  lockThroughLogger(state, logger, event);
}
BENCHMARK(BM_LockProfilingOnTextConsumer)->Iterations(1 << 18);

} // namespace
