#include "posekit/foundation/ParallelFor.h"

#include "platform/fpu/X87ControlWord.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parallel_for_test {

using namespace std::chrono_literals;
using ov::thread::LoopSite;
using ov::thread::loopThreadsFor;
using ov::thread::parallelFor;
using ov::thread::parallelForOrdered;

/// A site whose jobs are known to cost `job_ns` each, as if it had run before.
struct MeasuredSite
{
  explicit MeasuredSite(std::int64_t job_ns) { site.addMeasurement(job_ns); }
  LoopSite site{"test"};
};

/// A job cost that makes every loop of a few jobs worth its whole team.
constexpr std::int64_t kHeavyJobNs = 10'000'000;

/// Restores the process's loop thread limit.
struct ThreadLimit
{
  explicit ThreadLimit(int threads) { ov::thread::setLoopThreadLimit(threads); }
  ~ThreadLimit() { ov::thread::setLoopThreadLimit(0); }
};

/// The distinct threads that ran jobs, recorded by the jobs.
class ThreadsSeen
{
public:
  void add()
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    _ids.insert(std::this_thread::get_id());
  }
  std::size_t count()
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _ids.size();
  }
  bool onlyThisThread()
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _ids.size() == 1 && *_ids.begin() == std::this_thread::get_id();
  }
  /// Waits until `n` threads have run jobs, for at most `limit`.
  bool waitFor(std::size_t n, std::chrono::milliseconds limit)
  {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100us);
    return count() >= n;
  }

private:
  std::mutex _mutex;
  std::set<std::thread::id> _ids;
};

TEST(ParallelFor, EveryJobRunsOnceWithALaneBelowTheTeam)
{
  struct Row
  {
    int team, count;
  };
  const Row rows[] = {{1, 0}, {1, 5}, {4, 0}, {4, 1}, {2, 2}, {4, 7}, {8, 1000}, {3, 100000}};
  for (const Row& row : rows) {
    MeasuredSite measured(kHeavyJobNs);
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(row.count));
    std::atomic<bool> lane_out_of_range{false};
    parallelFor(measured.site, row.team, row.count, [&](int i, int lane) {
      runs[std::size_t(i)].fetch_add(1);
      if (lane < 0 || lane >= row.team)
        lane_out_of_range = true;
    });
    EXPECT_FALSE(lane_out_of_range) << row.team << " threads, " << row.count << " jobs";
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; }))
        << row.team << " threads, " << row.count << " jobs";
  }
}

TEST(ParallelFor, WorkThatPaysRunsOnHelpersToo)
{
  MeasuredSite measured(kHeavyJobNs);
  ThreadsSeen seen;
  std::atomic<bool> helped{false};
  parallelFor(measured.site, 2, 8, [&](int i, int) {
    seen.add();
    // The first job waits for a helper to take one of the others.
    if (i == 0)
      helped = seen.waitFor(2, 10s);
  });
  EXPECT_TRUE(helped);
  EXPECT_GE(ov::thread::loopHelperCount(), 1);
}

TEST(ParallelFor, LoopsThatDoNotPayRunOnTheCallingThread)
{
  struct Row
  {
    const char* what;
    std::int64_t job_ns; // 0: never measured
    int team, count, limit;
  };
  const Row rows[] = {
      {"a site that has not run yet", 0, 4, 100, 0},
      {"work below one thread's share", 100, 4, 100, 0},
      {"one job", kHeavyJobNs, 4, 1, 0},
      {"a team of one", kHeavyJobNs, 1, 100, 0},
      {"the process's thread limit of one", kHeavyJobNs, 4, 100, 1},
  };
  for (const Row& row : rows) {
    LoopSite site("test");
    if (row.job_ns > 0)
      site.addMeasurement(row.job_ns);
    const ThreadLimit limit(row.limit);
    ThreadsSeen seen;
    parallelFor(site, row.team, row.count, [&](int, int lane) {
      seen.add();
      EXPECT_EQ(lane, 0);
    });
    EXPECT_TRUE(seen.onlyThisThread()) << row.what;
  }
}

TEST(ParallelFor, ThreadsGrowWithTheMeasuredWork)
{
  const std::int64_t share = ov::thread::loopWorkPerThread().count();
  ASSERT_GT(share, 0);
  struct Row
  {
    std::int64_t job_ns;
    int team, count, limit, threads;
  };
  const Row rows[] = {
      {share, 8, 1, 0, 1},          // one job
      {share / 10, 8, 15, 0, 1},    // one and a half shares
      {share / 10, 8, 20, 0, 2},    // two shares
      {share, 8, 5, 0, 5},          // five shares
      {share, 4, 100, 0, 4},        // the team caps it
      {share, 8, 100, 3, 3},        // the thread limit caps it
      {share * 100, 8, 3, 0, 3},    // the jobs cap it
  };
  for (const Row& row : rows) {
    MeasuredSite measured(row.job_ns);
    const ThreadLimit limit(row.limit);
    EXPECT_EQ(loopThreadsFor(measured.site, row.team, row.count), row.threads)
        << row.job_ns << " ns a job, " << row.count << " jobs, team " << row.team << ", limit " << row.limit;
  }
}

TEST(ParallelFor, TheMeasurementFollowsTheJobs)
{
  LoopSite site("test");
  EXPECT_EQ(site.jobNanoseconds(), 0);
  // A site that may use threads measures its first run, even on the calling thread alone.
  parallelFor(site, 2, 4, [](int, int) { std::this_thread::sleep_for(2ms); });
  EXPECT_GE(site.jobNanoseconds(), 1'000'000);
  // Smoothed: a single cheap run moves it part of the way.
  const std::int64_t before = site.jobNanoseconds();
  site.addMeasurement(1);
  EXPECT_LT(site.jobNanoseconds(), before);
  EXPECT_GT(site.jobNanoseconds(), before / 2);
}

TEST(ParallelFor, ALoopInsideAJobRunsOnItsThread)
{
  MeasuredSite outer(kHeavyJobNs);
  MeasuredSite inner(kHeavyJobNs);
  std::atomic<bool> inner_elsewhere{false};
  std::atomic<int> inner_runs{0};
  parallelFor(outer.site, 4, 8, [&](int, int) {
    const std::thread::id here = std::this_thread::get_id();
    parallelFor(inner.site, 4, 8, [&](int, int lane) {
      inner_runs.fetch_add(1);
      if (std::this_thread::get_id() != here || lane != 0)
        inner_elsewhere = true;
    });
  });
  EXPECT_EQ(inner_runs, 64);
  EXPECT_FALSE(inner_elsewhere);
}

TEST(ParallelFor, TheFailureOfTheLowestJobIsRethrownAndLaterJobsDoNotStart)
{
  for (int team : {1, 4}) {
    MeasuredSite measured(kHeavyJobNs);
    std::vector<std::atomic<int>> runs(200);
    try {
      parallelFor(measured.site, team, 200, [&](int i, int) {
        runs[std::size_t(i)] = 1;
        if (i == 9)
          throw std::runtime_error("job 9");
        if (i == 5)
          throw std::runtime_error("job 5");
      });
      ADD_FAILURE() << "no exception, team " << team;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "job 5") << "team " << team;
    }
    for (int i = 0; i <= 5; ++i)
      EXPECT_EQ(runs[std::size_t(i)], 1) << "job " << i << ", team " << team;
    // One thread stops at the failure; on more, the jobs that other threads took before it
    // was known may still run (how many depends on the timing).
    if (team == 1) {
      for (int i = 6; i < 200; ++i)
        EXPECT_EQ(runs[std::size_t(i)], 0) << "job " << i;
    }
  }
}

TEST(ParallelFor, OrderedStepsRunInOrderAndStopWhereOneThreadWould)
{
  for (int team : {1, 2, 8}) {
    MeasuredSite measured(kHeavyJobNs);
    constexpr int kCount = 400;
    constexpr int kStopAt = 137;
    std::vector<int> values(kCount, 0);
    std::vector<int> folded;
    long long sum = 0;
    parallelForOrdered(
        measured.site, team, kCount, [&](int i, int) { values[std::size_t(i)] = i * 3; },
        [&](int i) {
          folded.push_back(i);
          sum += values[std::size_t(i)];
          return i == kStopAt;
        });
    ASSERT_EQ(folded.size(), std::size_t(kStopAt + 1)) << "team " << team;
    for (int i = 0; i <= kStopAt; ++i)
      EXPECT_EQ(folded[std::size_t(i)], i);
    EXPECT_EQ(sum, 3LL * kStopAt * (kStopAt + 1) / 2) << "team " << team;
  }
}

TEST(ParallelFor, HelpersComputeWithTheCallersFloatingPointControl)
{
  // Flush-to-zero and denormals-are-zero on, x87 precision 53 bits: both as the library's
  // interface sets them for its callers.
  const unsigned int saved_csr = _mm_getcsr();
  const std::uint16_t saved_x87 = platform::fpu::precisionControl();
  _mm_setcsr(saved_csr | 0x8040u);
  platform::fpu::setPrecisionControl(platform::fpu::kPrecision53);

  MeasuredSite measured(kHeavyJobNs);
  ThreadsSeen seen;
  std::atomic<int> wrong{0};
  parallelFor(measured.site, 4, 64, [&](int i, int) {
    seen.add();
    if (i == 0)
      seen.waitFor(2, 10s);
    if ((_mm_getcsr() & 0x8040u) != 0x8040u || platform::fpu::precisionControl() != platform::fpu::kPrecision53)
      ++wrong;
  });

  _mm_setcsr(saved_csr);
  platform::fpu::setPrecisionControl(saved_x87);
  EXPECT_GE(seen.count(), 2u);
  EXPECT_EQ(wrong, 0);
}

/// The run states ('R', 'S', ...) of the process's loop helpers, from /proc.
std::vector<char> helperStates()
{
  std::vector<char> states;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "posekit loop")
      continue;
    // "tid (comm) S ...": the state follows the closing parenthesis.
    std::ifstream stat(task.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size())
      states.push_back(line[close + 2]);
  }
  return states;
}

TEST(ParallelFor, IdleHelpersSleepAfterTheBlockTime)
{
  for (const auto block_time : {0us, 20'000us}) {
    ov::thread::setLoopBlockTime(block_time);
    MeasuredSite measured(kHeavyJobNs);
    ThreadsSeen seen;
    parallelFor(measured.site, 4, 64, [&](int i, int) {
      seen.add();
      if (i == 0)
        seen.waitFor(2, 10s);
    });
    ASSERT_GE(seen.count(), 2u);
    // Once the block time has passed every helper blocks: none stays running.
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::vector<char> states = helperStates();
    while (std::count(states.begin(), states.end(), 'R') > 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
      states = helperStates();
    }
    EXPECT_FALSE(states.empty());
    EXPECT_EQ(std::count(states.begin(), states.end(), 'R'), 0) << "block time " << block_time.count() << " us";
  }
  ov::thread::setLoopBlockTime(0us);
}

TEST(ParallelFor, LoopsOfSeveralThreadsAtOnce)
{
  constexpr int kCallers = 4;
  constexpr int kJobs = 2000;
  std::vector<long long> sums(kCallers, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      MeasuredSite measured(kHeavyJobNs);
      for (int round = 0; round < 10; ++round) {
        std::vector<long long> out(kJobs, 0);
        parallelFor(measured.site, 4, kJobs, [&](int i, int) { out[std::size_t(i)] = i + c; });
        for (long long v : out)
          sums[std::size_t(c)] += v;
      }
    });
  for (std::thread& t : callers)
    t.join();
  for (int c = 0; c < kCallers; ++c)
    EXPECT_EQ(sums[std::size_t(c)], 10LL * (kJobs * (kJobs - 1LL) / 2 + 1LL * kJobs * c)) << "caller " << c;
}

} // namespace parallel_for_test
