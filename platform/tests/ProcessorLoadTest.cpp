#include "platform/processorload/ProcessorLoad.h"

#include <gtest/gtest.h>

#include <limits>

namespace processor_load_test {

using namespace platform::processorload;

TEST(ProcessorLoad, ProcFilesAreParsed)
{
  const auto machine =
      parseProcStat("cpu  100 20 30 400 50 6 7 8 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 1\n");
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->total, 621u);
  EXPECT_EQ(machine->idle, 450u);
  EXPECT_EQ(machine->user, 120u);
  EXPECT_FALSE(parseProcStat("intr 1 2 3\n"));

  // A command name with blanks and a closing parenthesis of its own.
  const auto process = parseProcSelfStat(
      "4242 (my prog) x) S 1 4242 4242 0 -1 4194304 100 0 0 0 1234 567 0 0 20 0 1 0 9 0 0\n");
  ASSERT_TRUE(process);
  EXPECT_EQ(process->user, 1234u);
  EXPECT_EQ(process->system, 567u);
  EXPECT_FALSE(parseProcSelfStat("4242 (cut"));

  EXPECT_EQ(parsePrivateBytes("VmRSS:\t 9 kB\nRssAnon:\t 3000000 kB\nVmSwap:\t 1000000 kB\n"),
            std::uint64_t{4000000} * 1024); // above 2 GiB: 64 bits
  EXPECT_EQ(parsePrivateBytes("RssAnon:\t 10 kB\n"), std::uint64_t{10240});
  EXPECT_FALSE(parsePrivateBytes("VmSwap:\t 1 kB\n"));
}

// Figures a test sets by hand; the clock moves only when told.
class FakeSource final : public FigureSource {
public:
  std::optional<MachineTimes> machineTimes() override { ++reads; return machine; }
  std::optional<ProcessTimes> processTimes() override { return process; }
  std::optional<std::uint64_t> privateBytes() override { return memory; }
  std::uint64_t ticksPerSecond() override { return 100; }
  std::int64_t nowMilliseconds() override { return now; }

  std::optional<MachineTimes> machine = MachineTimes{1000, 800, 100};
  std::optional<ProcessTimes> process = ProcessTimes{10, 10};
  std::optional<std::uint64_t> memory = std::uint64_t{3} << 30;
  std::int64_t now = 1'000'000;
  int reads = 0;
};

TEST(ProcessorLoad, RatesNeedTwoCollectionsAndFollowTheDeltas)
{
  FakeSource source;
  LoadSampler sampler(source);
  // Memory first: an instantaneous figure, 3 GiB does not wrap.
  EXPECT_EQ(sampler.value(Counter::ProcessPrivateBytes), std::int64_t{3} << 30);
  // Added within 500 ms of the collection: unsampled.
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 0);
  EXPECT_EQ(sampler.value(Counter::ProcessTotalPercent), 0);
  source.now += 500;
  // The first collection of a rate counter only takes its baseline.
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 0);

  source.now += 1000;
  source.machine = MachineTimes{2000, 1050, 400}; // 1000 jiffies: 250 idle, 300 user
  source.process = ProcessTimes{110, 110};        // 200 ticks = 2 s of processor in 1 s
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 75);
  EXPECT_EQ(sampler.value(Counter::ProcessTotalPercent), 200);
  EXPECT_EQ(sampler.value(Counter::MachineUserPercent), 0); // just added
}

TEST(ProcessorLoad, CollectsAtMostEveryHalfSecond)
{
  FakeSource source;
  LoadSampler sampler(source);
  sampler.value(Counter::MachineTotalPercent);
  EXPECT_EQ(source.reads, 1);
  for (int step = 0; step < 10; ++step) {
    source.now += 49;
    sampler.value(Counter::MachineTotalPercent);
  }
  EXPECT_EQ(source.reads, 1); // 490 ms later
  source.now += 10;
  sampler.value(Counter::MachineTotalPercent);
  EXPECT_EQ(source.reads, 2);
}

TEST(ProcessorLoad, UnreadableFiguresGiveZero)
{
  FakeSource source;
  source.machine.reset();
  LoadSampler sampler(source);
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 0);
  source.now += 500;
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 0);
  source.now += 500;
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 0);

  auto system = makeSystemSource();
  LoadSampler real(*system);
  EXPECT_GT(real.value(Counter::ProcessPrivateBytes), 0);
}

// Only the figures of the counters asked for decide whether a collection
// works: a process whose memory figure cannot be read still has its load.
TEST(ProcessorLoad, AMissingFigureLeavesTheOtherCountersAlone)
{
  FakeSource source;
  source.memory.reset();
  LoadSampler sampler(source);
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 0);
  source.now += 500;
  source.machine = MachineTimes{2000, 1050, 400};
  source.process = ProcessTimes{60, 10};
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 75);
  EXPECT_EQ(sampler.value(Counter::ProcessPrivateBytes), 0);
  source.now += 500;
  source.machine = MachineTimes{3000, 1300, 700};
  EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), 75);
  source.process = ProcessTimes{110, 10};
  source.now += 500;
  EXPECT_EQ(sampler.value(Counter::ProcessUserPercent), 0); // added now
  source.now += 500;
  source.process = ProcessTimes{160, 10};
  EXPECT_EQ(sampler.value(Counter::ProcessUserPercent), 100);
}

// The kernel's iowait count may step back between two readings; the load
// stays a percentage.
TEST(ProcessorLoad, FiguresThatStepBackGiveNoWildLoad)
{
  FakeSource source;
  LoadSampler sampler(source);
  sampler.value(Counter::MachineTotalPercent);
  sampler.value(Counter::MachineUserPercent);
  source.now += 500;
  sampler.value(Counter::MachineTotalPercent);
  const struct {
    const char* what;
    MachineTimes next;
    std::int64_t total, user;
  } cases[] = {
      {"idle and iowait sum steps back", {1010, 795, 115}, 100, 100},
      {"total steps back", {990, 790, 100}, 0, 0},
      {"a busy interval", {1090, 790, 150}, 100, 50},
  };
  for (const auto& c : cases) {
    source.now += 500;
    source.machine = c.next;
    EXPECT_EQ(sampler.value(Counter::MachineTotalPercent), c.total) << c.what;
    EXPECT_EQ(sampler.value(Counter::MachineUserPercent), c.user) << c.what;
  }
}

// A process figure that leaps beyond any real one (a damaged status text) gives the largest
// load, not an undefined conversion.
TEST(ProcessorLoad, AProcessTimeThatLeapsSaturates)
{
  FakeSource source;
  LoadSampler sampler(source);
  sampler.value(Counter::ProcessUserPercent);
  source.now += 500;
  sampler.value(Counter::ProcessUserPercent);
  source.now += 500;
  source.process = ProcessTimes{std::numeric_limits<std::uint64_t>::max(), 10};
  EXPECT_EQ(sampler.value(Counter::ProcessUserPercent), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sampler.value(Counter::ProcessTotalPercent), 0); // just added
}

} // namespace processor_load_test
