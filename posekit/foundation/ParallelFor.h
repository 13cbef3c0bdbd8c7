#pragma once
// The library's parallel loops: the jobs of one loop shared out between the
// calling thread and sleeping helper threads of one process-wide pool.
//
//   static ov::thread::LoopSite site("trackingfeatureslocator.locations");
//   ov::thread::parallelFor(site, team, n, [&](int i, int lane) { work(i, scratch[lane]); });
//
// Jobs are handed out in index order, a few at a time, to whichever thread
// asks next; each job must write only its own output slot (or state of its
// `lane`, the number of the thread within this run of the loop, below the
// team size), so that the results are the same for every team size and
// timing. The calling thread always works on the loop itself and never waits
// for a helper that has not started: a helper that the system runs late
// finds nothing left to do. Idle helpers block on a futex (after spinning
// for the block time, 0 by default), so they take no processor from other
// work while the library is idle.
//
// A loop runs on fewer threads than its team size when its work is small:
// each loop site keeps the mean time of one of its jobs, measured as it
// runs, and a loop gets one thread for every `loopWorkPerThread` of expected
// work (the first run of a site, which has no measurement yet, runs on the
// calling thread alone). Loops started inside a job of another loop run on
// the thread that starts them, as nested OpenMP regions do by default.
//
// A job that throws: the exception of the lowest job index is kept and
// rethrown on the calling thread after the loop; jobs with a higher index
// that have not started are skipped, so the loop fails as one thread would
// fail it.
//
// Helpers run each job with the calling thread's floating-point control
// (SSE control and status register, x87 precision), so that their results
// are those the calling thread would compute.
//
// Thread-safe: any number of threads may run loops at the same time; they
// share the pool's helpers, and a loop that finds none idle runs with fewer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace ov::thread {

/// One loop of the code, with the measured cost of its jobs. Declare one per
/// loop, as a static; constant-initialised.
class LoopSite
{
public:
  constexpr explicit LoopSite(const char* name) noexcept : _name(name) {}
  LoopSite(const LoopSite&) = delete;
  LoopSite& operator=(const LoopSite&) = delete;

  const char* name() const noexcept { return _name; }
  /// The smoothed time of one job in nanoseconds; 0 until the loop has run.
  std::int64_t jobNanoseconds() const noexcept { return _job_ns.load(std::memory_order_relaxed); }
  /// Adds a measurement of the mean job time (at least 1 ns) to the smoothed one.
  void addMeasurement(std::int64_t nanoseconds_per_job) noexcept;

private:
  const char* _name;
  std::atomic<std::int64_t> _job_ns{0};
};

/// The expected work of a loop that pays for one more thread: 50 µs, the start value. 0
/// shares every loop between its whole team from its first run (tests use it to run
/// small loops on helpers).
void setLoopWorkPerThread(std::chrono::nanoseconds work) noexcept;
std::chrono::nanoseconds loopWorkPerThread() noexcept;

/// While it lives, every loop is shared between its whole team (work per thread 0), however
/// small: for tests that compare the results of team sizes. Not for concurrent use.
class EveryLoopShared
{
public:
  EveryLoopShared() noexcept : _saved(loopWorkPerThread()) { setLoopWorkPerThread(std::chrono::nanoseconds(0)); }
  ~EveryLoopShared() { setLoopWorkPerThread(_saved); }
  EveryLoopShared(const EveryLoopShared&) = delete;
  EveryLoopShared& operator=(const EveryLoopShared&) = delete;

private:
  std::chrono::nanoseconds _saved;
};

/// The process-wide cap on the threads of every loop (the calling thread included);
/// 0, the start value, is no cap. The library sets it from OMP_THREAD_LIMIT.
/// - requires: "threads >= 0".
void setLoopThreadLimit(int threads);
int loopThreadLimit() noexcept;

/// How long an idle helper spins before it blocks; 0, the start value, blocks at once.
/// The library sets it from its block time (KMP_BLOCKTIME).
void setLoopBlockTime(std::chrono::microseconds spin) noexcept;
std::chrono::microseconds loopBlockTime() noexcept;

/// The threads a loop of `count` jobs of `site` with `team` threads at most runs on now:
/// between 1 and min(team, count, the thread limit).
int loopThreadsFor(const LoopSite& site, int team, int count) noexcept;

/// How many helper threads the pool has made so far.
int loopHelperCount() noexcept;

namespace detail {

/// Runs jobs [begin, end) of a loop on `lane`; returns the index of a job that threw, with
/// its exception in `failure`, or `end` when none did.
using JobRange = int (*)(void* jobs, int begin, int end, int lane, const std::atomic<int>& skip_from,
                         std::exception_ptr& failure);

/// - one_at_a_time: jobs are handed out singly (for loops that may stop early, whose later
///   jobs would otherwise go to a helper in one piece).
void runLoop(LoopSite& site, int team, int count, JobRange range, void* jobs, bool one_at_a_time);

template <class Job>
void runJobs(LoopSite& site, int team, int count, Job&& job, bool one_at_a_time)
{
  using JobType = std::remove_reference_t<Job>;
  const JobRange range = [](void* jobs, int begin, int end, int lane, const std::atomic<int>& skip_from,
                            std::exception_ptr& failure) -> int {
    JobType& run = *static_cast<JobType*>(jobs);
    for (int i = begin; i < end; ++i) {
      // A job after one that failed does not start.
      if (i > skip_from.load(std::memory_order_relaxed))
        return end;
      try {
        run(i, lane);
      } catch (...) {
        failure = std::current_exception();
        return i;
      }
    }
    return end;
  };
  runLoop(site, team, count, range, const_cast<void*>(static_cast<const void*>(&job)), one_at_a_time);
}

} // namespace detail

/// Runs job(i, lane) for every i in [0, count) on at most `team` threads, the calling
/// thread among them, and returns when all have ended; lane is in [0, team).
/// - throws what the failing job of the lowest index threw.
template <class Job>
void parallelFor(LoopSite& site, int team, int count, Job&& job)
{
  detail::runJobs(site, team, count, std::forward<Job>(job), false);
}

/// The loop of `parallelFor` with an ordered step: compute(i, lane) runs as a job, and
/// fold(i) runs for i = 0, 1, ... in index order, one at a time, each once compute(i) has
/// ended, on whichever thread ends the job that lets it run. fold returns true to stop:
/// no later fold runs and the computes that have not started are skipped, as when one thread
/// stops the loop there. fold may therefore keep state of the caller without a lock.
/// - throws what the failing job of the lowest index threw (compute or fold); the folds
///   after it do not run.
template <class Compute, class Fold>
void parallelForOrdered(LoopSite& site, int team, int count, Compute&& compute, Fold&& fold)
{
  if (count <= 0)
    return;
  const std::unique_ptr<std::atomic<bool>[]> computed(new std::atomic<bool>[std::size_t(count)]);
  for (int i = 0; i < count; ++i)
    computed[std::size_t(i)].store(false, std::memory_order_relaxed);
  std::mutex fold_mutex;
  int next_fold = 0;
  std::atomic<bool> stopped{false};
  detail::runJobs(site, team, count, [&](int i, int lane) {
    if (stopped.load(std::memory_order_acquire))
      return;
    compute(i, lane);
    computed[std::size_t(i)].store(true, std::memory_order_release);
    const std::lock_guard<std::mutex> lock(fold_mutex);
    while (next_fold < count && !stopped.load(std::memory_order_relaxed) &&
           computed[std::size_t(next_fold)].load(std::memory_order_acquire)) {
      const int n = next_fold++;
      if (fold(n))
        stopped.store(true, std::memory_order_release);
    }
  }, true);
}

} // namespace ov::thread
