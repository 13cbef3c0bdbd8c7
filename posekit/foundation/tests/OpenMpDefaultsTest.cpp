/*
 * Checks how OpenMP settings are chosen from environment variables and library defaults, and where
 * they end up. The first tests look at the settings text and at the default thread count for a
 * given processor. The next applies defaults to the real runtime and reads back the log line and
 * the thread maximum. The last does the same for the library's own loops. Environment, runtime and
 * loop settings belong to the whole process, so the tests set the variables they depend on and
 * clear them afterwards.
 */
#include "posekit/foundation/OpenMpDefaults.h"

#include "posekit/foundation/ParallelFor.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include "platform/openmp/OpenMpRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace open_mp_defaults_test {

using namespace ov::thread::openmp;
using ov::string::String;

// Sets or unsets the two variables for one case and restores them after.
class OpenMpEnvironment
{
public:
  OpenMpEnvironment(const char* blockTime, const char* threads)
  {
    apply("KMP_BLOCKTIME", blockTime);
    apply("OMP_NUM_THREADS", threads);
  }
  // Both variables end up unset, so one row's values cannot reach the next.
  ~OpenMpEnvironment()
  {
    ::unsetenv("KMP_BLOCKTIME");
    ::unsetenv("OMP_NUM_THREADS");
  }

private:
  static void apply(const char* name, const char* value)
  {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
};

TEST(OpenMpDefaults, SettingsTextFromDefaultsAndEnvironment)
{
  struct Row
  {
    const char* blockTime; // nullptr: unset
    const char* threads;
    Defaults defaults;
    const char* text;
  };
  // An empty value means different things for the two variables: an empty block time falls back to
  // the default, while an empty thread count drops its entry. A default thread count of 0 also
  // drops the entry. Other values are copied as they stand, even "abc".
  const Row rows[] = {
      {nullptr, nullptr, {0, 3}, "KMP_BLOCKTIME=0|OMP_NUM_THREADS=3"},
      {"", nullptr, {0, 3}, "KMP_BLOCKTIME=0|OMP_NUM_THREADS=3"},
      {"200", nullptr, {0, 3}, "KMP_BLOCKTIME=200|OMP_NUM_THREADS=3"},
      {nullptr, "", {0, 3}, "KMP_BLOCKTIME=0"},
      {nullptr, "6", {0, 3}, "KMP_BLOCKTIME=0|OMP_NUM_THREADS=6"},
      {nullptr, "abc", {0, 3}, "KMP_BLOCKTIME=0|OMP_NUM_THREADS=abc"},
      {nullptr, nullptr, {50, 0}, "KMP_BLOCKTIME=50"},
      {nullptr, "2", {50, 0}, "KMP_BLOCKTIME=50|OMP_NUM_THREADS=2"},
  };
  for (const Row& row : rows) {
    OpenMpEnvironment environment(row.blockTime, row.threads);
    EXPECT_EQ(settingsText(row.defaults).toStdString(), row.text) << row.text;
  }
}

TEST(OpenMpDefaults, LibraryDefaultsLeaveACoreWithoutHardwareThreads)
{
  struct Row
  {
    int cores, logical;
    std::uint32_t threads;
  };
  // With as many logical processors as cores, one core is left free: 4 and 4 give 3. With more
  // logical processors, every core counts: 4 and 8 give 4. The result is at least 1, even for 0
  // cores.
  const Row rows[] = {{4, 4, 3}, {4, 8, 4}, {1, 1, 1}, {1, 2, 1}, {2, 2, 1}, {0, 1, 1}};
  for (const Row& row : rows) {
    const Defaults d = libraryDefaults(row.cores, row.logical);
    EXPECT_EQ(d.blockTime, 0u);
    EXPECT_EQ(d.threadCount, row.threads) << row.cores << " cores, " << row.logical;
  }
}

TEST(OpenMpDefaults, SetDefaultsLogsTheTextAndAppliesTheThreadCount)
{
  // With both variables unset, the text and the thread count can come only from the Defaults
  // passed below.
  OpenMpEnvironment environment(nullptr, nullptr);
  posekit::test::LogRecorder log(2);
  startRuntime();
  setDefaults(Defaults{0, 3});
  const auto lines = log.containing("Setting OpenMP defaults to ");
  // Fatal on failure, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Setting OpenMP defaults to KMP_BLOCKTIME=0|OMP_NUM_THREADS=3");
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].function, "ov::thread::openmp::setDefaults");
  EXPECT_EQ(platform::openmp::maxThreads(), 3);

  // Both outputs start with values the first row does not expect, so checkThreadCount has to write
  // them.
  bool differs = true;
  int maximum = 0;
  struct Row
  {
    int requested;
    bool differs;
  };
  // Relies on the maximum of 3 applied above. A request of 0 counts as no difference; 2 and 8
  // differ, being below and above it.
  for (const Row& row : {Row{0, false}, Row{3, false}, Row{2, true}, Row{8, true}}) {
    checkThreadCount(row.requested, differs, maximum);
    EXPECT_EQ(maximum, 3);
    EXPECT_EQ(differs, row.differs) << row.requested;
  }
}

// The library's own loops take the block time and the thread limit; the run time cannot.
TEST(OpenMpDefaults, TheLoopsTakeTheBlockTimeAndTheThreadLimit)
{
  struct Row
  {
    const char* blockTime; // nullptr: unset
    const char* limit;
    std::uint32_t defaultBlockTime;
    long long spinMicroseconds;
    int threadLimit;
  };
  // Block times are given in milliseconds and read back in microseconds, so 5 becomes 5000. Text
  // that is not a number falls back to the default. A thread limit that is zero, negative or not a
  // number reads back as 0, the same as unset.
  const Row rows[] = {
      {nullptr, nullptr, 0, 0, 0},  {nullptr, nullptr, 5, 5000, 0}, {"200", nullptr, 0, 200000, 0},
      {"abc", nullptr, 3, 3000, 0}, {nullptr, "1", 0, 0, 1},        {nullptr, "6", 0, 0, 6},
      {nullptr, "0", 0, 0, 0},      {nullptr, "-2", 0, 0, 0},       {nullptr, "x", 0, 0, 0},
  };
  for (const Row& row : rows) {
    OpenMpEnvironment environment(row.blockTime, nullptr);
    // OpenMpEnvironment does not handle this variable, so it is set here and removed right after
    // applyToLoops, which must have read it by then.
    if (row.limit)
      ::setenv("OMP_THREAD_LIMIT", row.limit, 1);
    applyToLoops(Defaults{row.defaultBlockTime, 0});
    ::unsetenv("OMP_THREAD_LIMIT");
    EXPECT_EQ(ov::thread::loopBlockTime().count(), row.spinMicroseconds)
        << (row.blockTime ? row.blockTime : "unset") << ", default " << row.defaultBlockTime;
    EXPECT_EQ(ov::thread::loopThreadLimit(), row.threadLimit) << (row.limit ? row.limit : "unset");
  }
  // Applied with all three variables unset, so that later tests in this process do not inherit a
  // row's settings.
  applyToLoops(Defaults{});
}

} // namespace open_mp_defaults_test
