/*
 * Checks the counter names and paths, the performance monitor and the processor load built on it,
 * using a fake source whose figures and time a test sets by hand. The monitor adds a counter when
 * its value is first asked for and reads new figures at most once every 500 ms. A rate needs two
 * samples and reads 0 until it has them, while a size such as the private bytes needs one. The
 * tests therefore depend on the order in which they move the time, change the figures and ask for
 * values. The last test compares the real processor description instead.
 */
#include "posekit/diagnostics/detail/PerformanceMonitor.h"

#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/CpuInfo.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace performance_monitor_test {

using Platform::Private::PerformanceMonitor;
namespace pl = platform::processorload;

// Figures and time as a test sets them.
class FakeFigures : public pl::FigureSource
{
public:
  // Total, idle and user time in that order, as the expected loads show; busy time is the total
  // less the idle part. An empty optional stands for a figure that can't be had.
  std::optional<pl::MachineTimes> machine = pl::MachineTimes{1000, 800, 100};
  // User time, then kernel time, both in ticks.
  std::optional<pl::ProcessTimes> process = pl::ProcessTimes{10, 5};
  std::optional<std::uint64_t> bytes = 4096;
  std::int64_t now = 0;

  std::optional<pl::MachineTimes> machineTimes() override { return machine; }
  std::optional<pl::ProcessTimes> processTimes() override { return process; }
  std::optional<std::uint64_t> privateBytes() override { return bytes; }
  // With 100 ticks a second, one fully used processor gains 50 ticks in 500 ms.
  std::uint64_t ticksPerSecond() override { return 100; }
  std::int64_t nowMilliseconds() override { return now; }
};

// An index without a known name gives an empty string, but a negative one breaks the precondition
// and raises a fatal error carrying the failed condition.
TEST(PerformanceCounters, NamesByStandardIndex)
{
  const struct
  {
    int index;
    const char* name;
  } cases[] = {{238, "Processor"},
               {6, "% Processor Time"},
               {142, "% User Time"},
               {230, "Process"},
               {186, "Private Bytes"},
               {0, ""},
               {5, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(Platform::Private::getCounterNameFromIndex(c.index), c.name) << c.index;
  try {
    Platform::Private::getCounterNameFromIndex(-1);
    ADD_FAILURE() << "negative index taken";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Precondition failure: index >= 0");
    EXPECT_EQ(error.details(), "index >= 0");
  }
}

// The first instance of a process goes by its bare name and later ones get a number sign and their
// index. Ids 0 and 1 cover the whole machine and ignore the instance; 2 to 4 name it, and other
// ids give an empty path.
TEST(PerformanceCounters, PathsNameTheProcessInstance)
{
  using Platform::Private::counterPath;
  using Platform::Private::processInstanceName;
  EXPECT_EQ(processInstanceName("app", 0), "app");
  EXPECT_EQ(processInstanceName("app", 1), "app#1");
  EXPECT_EQ(counterPath(0, "app"), "\\Processor(_Total)\\% Processor Time");
  EXPECT_EQ(counterPath(1, "app"), "\\Processor(_Total)\\% User Time");
  EXPECT_EQ(counterPath(2, "app#1"), "\\Process(app#1)\\% Processor Time");
  EXPECT_EQ(counterPath(3, "app"), "\\Process(app)\\% User Time");
  EXPECT_EQ(counterPath(4, "app"), "\\Process(app)\\Private Bytes");
  EXPECT_EQ(counterPath(5, "app"), "");
  EXPECT_EQ(counterPath(-1, "app"), "");
}

// Follows counter 0 from being added, through its first sample at 600, to a real figure at 1200.
TEST(PerformanceCounters, RatesNeedTwoCollectionsHalfASecondApart)
{
  FakeFigures figures;
  PerformanceMonitor monitor(figures, "app");
  ASSERT_TRUE(monitor.isOpen());
  EXPECT_EQ(monitor.value(4), 4096);
  // Added between collections: its unsampled value.
  figures.now = 100;
  figures.machine = pl::MachineTimes{1100, 850, 130};
  EXPECT_EQ(monitor.value(0), 0);
  // The next collection gives it its first sample only.
  figures.now = 600;
  EXPECT_EQ(monitor.value(0), 0);
  // Half the machine's time busy since then.
  figures.now = 1200;
  figures.machine = pl::MachineTimes{1300, 950, 230};
  // Since the sample at 600 the total grew by 200 and the idle time by 100, so half the time was
  // busy.
  EXPECT_EQ(monitor.value(0), 50);
  EXPECT_EQ(monitor.value(1), 0); // added now: unsampled
  // Within 500 ms nothing is read again.
  figures.bytes = 8192;
  figures.now = 1300;
  EXPECT_EQ(monitor.value(4), 4096);
  // Exactly 500 ms after the collection at 1200, which is enough for a new one.
  figures.now = 1700;
  EXPECT_EQ(monitor.value(4), 8192);
}

// The monitor opens because other figures are present, and just the counters it can't add are
// refused. Three reads give two warnings, as the second read of counter 4 stays quiet. Id 9 has no
// path, so its message names none.
TEST(PerformanceCounters, RefusedCountersWarnOnceAndReadZero)
{
  FakeFigures figures;
  figures.bytes.reset();
  PerformanceMonitor monitor(figures, "app#1");
  testing_support::LogCapture capture;
  EXPECT_EQ(monitor.value(4), 0);
  EXPECT_EQ(monitor.value(4), 0);
  EXPECT_EQ(monitor.value(9), 0);
  EXPECT_EQ(
      capture.messages(),
      (std::vector<std::string>{
          "WARNING: Failed to add counter: \\Process(app#1)\\Private Bytes. PdhAddCounter() "
          "returned: "
          "0xC0000BB8. Performance information will be unavailable",
          "WARNING: Failed to add counter: . PdhAddCounter() returned: 0xC0000BC0. Performance "
          "information will be unavailable"}));
}

TEST(PerformanceCounters, WithoutFiguresTheMonitorStaysClosed)
{
  FakeFigures figures;
  figures.machine.reset();
  figures.process.reset();
  figures.bytes.reset();
  // Has to exist before the monitor, since the warning is logged during construction.
  testing_support::LogCapture capture;
  PerformanceMonitor monitor(figures, "app");
  EXPECT_FALSE(monitor.isOpen());
  EXPECT_EQ(
      capture.messages(),
      std::vector<std::string>{"WARNING: Failed to open real-time performance monitor query."});
  // Figures that appear later change nothing.
  figures.bytes = 4096;
  for (int id = 0; id <= 4; ++id)
    EXPECT_EQ(monitor.value(id), 0) << id;
}

// Process load is divided by the number of processors, here 8, while machine load already covers
// them all.
TEST(PerformanceCounters, ProcessLoadIsAShareOfAllProcessors)
{
  FakeFigures figures;
  PerformanceMonitor monitor(figures, "app");
  // Asking for each option once adds its counter; rates can't be given before later collections.
  for (unsigned option = 0; option < 4; ++option)
    EXPECT_EQ(Platform::Private::cpuLoad(monitor, option, 8), 0.0f) << option;
  // A collection that gives the counters added last their first sample.
  figures.now = 500;
  EXPECT_EQ(Platform::Private::cpuLoad(monitor, 0, 8), 0.0f);
  // Two processors' worth of time in 500 ms: 200 percent of one processor.
  figures.now = 1000;
  figures.process = pl::ProcessTimes{10 + 60, 5 + 40};
  figures.machine = pl::MachineTimes{1400, 1000, 250};
  // The process gained 60 + 40 = 100 ticks where one processor offers 50, so 200 percent over 8
  // processors is 25.
  EXPECT_EQ(Platform::Private::cpuLoad(monitor, 2, 8), 25.0f);
  // User time alone: 60 of 50 ticks is 120 percent, and an eighth of that is 15.
  EXPECT_EQ(Platform::Private::cpuLoad(monitor, 3, 8), 15.0f);
  EXPECT_EQ(Platform::Private::cpuLoad(monitor, 0, 8), 50.0f);
  // User time grew by 150 of 400, which is 37.5 percent; the counter gives whole numbers, so 37
  // comes out.
  EXPECT_EQ(Platform::Private::cpuLoad(monitor, 1, 8), 37.0f);
  try {
    Platform::Private::cpuLoad(monitor, 4, 8);
    ADD_FAILURE() << "option 4 taken";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Unknown CPU load option");
  }
}

TEST(PerformanceCounters, ClosedMonitorGivesNoLoad)
{
  FakeFigures figures;
  figures.machine.reset();
  figures.process.reset();
  figures.bytes.reset();
  PerformanceMonitor monitor(figures, "app");
  // The second round runs a second later, when an open monitor could have taken another sample,
  // and still has to give 0.
  for (int round = 0; round < 2; ++round, figures.now += 1000)
    for (unsigned option = 0; option < 4; ++option)
      EXPECT_EQ(Platform::Private::cpuLoad(monitor, option, 8), 0.0f) << option;
}

TEST(PerformanceCounters, ProcessorDescriptionIsTheFoundations)
{
  EXPECT_EQ(Platform::cpuInfo(), ov::platform::cpuInfo());
  EXPECT_GE(Platform::cpuInfo()->numberOfProcessors(), 1);
}

} // namespace performance_monitor_test
