#include "posekit/foundation/ParallelFor.h"

#include "posekit/foundation/ContractCheck.h"

#include "platform/fpu/X87ControlWord.h"
#include "platform/threadname/ThreadName.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <xmmintrin.h>

namespace ov::thread {

namespace {

using Clock = std::chrono::steady_clock;

/// The work one handed-out piece of a loop aims at: large enough that taking it costs
/// little, small enough that the calling thread seldom waits long for a helper's last piece.
constexpr std::int64_t kPieceNs = 20'000;
/// Pieces per thread at least, so that threads that start late still share the work.
constexpr int kPiecesPerThread = 4;
/// How long the calling thread spins for the helpers' last pieces before it blocks.
constexpr std::int64_t kCallerSpinNs = 20'000;
/// Helpers made at most: enough for a few loops at once at the largest team size.
constexpr int kMostHelpers = 256;

std::atomic<int> g_thread_limit{0};
std::atomic<std::int64_t> g_work_per_thread_ns{50'000};
std::atomic<std::int64_t> g_block_time_ns{0};

/// Loops started inside a job of another loop run on their thread.
thread_local int t_loop_depth = 0;

std::int64_t nanosecondsSince(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

void cpuRelax() { _mm_pause(); }

/// The floating-point control of a thread, as its jobs must see it.
struct FloatingPointControl
{
  unsigned int mxcsr;
  std::uint16_t x87_precision;

  static FloatingPointControl ofThisThread()
  {
    // Only the control bits: the status flags are each thread's own.
    return {_mm_getcsr() & ~0x3Fu, ::platform::fpu::precisionControl()};
  }
  void applyToThisThread() const
  {
    if ((_mm_getcsr() & ~0x3Fu) != mxcsr)
      _mm_setcsr(mxcsr | (_mm_getcsr() & 0x3Fu));
    if (::platform::fpu::precisionControl() != x87_precision)
      ::platform::fpu::setPrecisionControl(x87_precision);
  }
};

/// One run of a loop, shared by its calling thread and the helpers that joined it. Helpers
/// hold it until they leave it, so one that wakes late still finds it.
struct Run
{
  detail::JobRange range = nullptr;
  void* jobs = nullptr;
  int count = 0;
  int piece = 1;
  FloatingPointControl control{};
  /// The first job not handed out.
  std::atomic<int> next{0};
  /// Jobs ended (run, failed or skipped); the calling thread waits for all.
  std::atomic<int> ended{0};
  /// Lane numbers given out; the calling thread has lane 0.
  std::atomic<int> lanes{1};
  /// Time spent in jobs, over all threads.
  std::atomic<std::int64_t> busy_ns{0};
  /// The lowest failed job index (count while none failed) and its exception.
  std::atomic<int> failed{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;

  /// Takes pieces until none is left.
  void work(int lane)
  {
    ++t_loop_depth;
    for (;;) {
      const int begin = next.fetch_add(piece, std::memory_order_relaxed);
      if (begin >= count)
        break;
      const int end = std::min(count, begin + piece);
      const Clock::time_point start = Clock::now();
      std::exception_ptr thrown;
      const int stopped_at = range(jobs, begin, end, lane, failed, thrown);
      busy_ns.fetch_add(nanosecondsSince(start), std::memory_order_relaxed);
      if (stopped_at < end)
        keepFailure(stopped_at, std::move(thrown));
      if (ended.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count)
        ended.notify_all();
    }
    --t_loop_depth;
  }

  void keepFailure(int index, std::exception_ptr thrown)
  {
    const std::lock_guard<std::mutex> lock(failure_mutex);
    if (index < failed.load(std::memory_order_relaxed)) {
      failed.store(index, std::memory_order_relaxed);
      failure = std::move(thrown);
    }
  }
};

/// A helper thread: blocks until a calling thread hands it a run.
class Helper
{
public:
  explicit Helper(class Pool& pool) : _pool(pool) {}
  /// Starts the helper's thread, which lives as long as the process.
  void start()
  {
    std::thread([this] { main(); }).detach();
  }
  /// Hands the helper a run and wakes it. Called with the pool's mutex held, on an idle helper.
  void give(std::shared_ptr<Run> run)
  {
    _run = std::move(run);
    _signal.fetch_add(1, std::memory_order_release);
    _signal.notify_one();
  }

private:
  void main();

  class Pool& _pool;
  std::shared_ptr<Run> _run; // under the pool's mutex
  std::atomic<std::uint32_t> _signal{0};
};

class Pool
{
public:
  static Pool& instance()
  {
    // Never destroyed: helpers may still be blocked in it when the process ends.
    static Pool* const pool = new Pool;
    return *pool;
  }

  /// Hands the run to up to `wanted` helpers (idle ones first, then new ones); returns how many.
  int hire(const std::shared_ptr<Run>& run, int wanted)
  {
    int hired = 0;
    const std::lock_guard<std::mutex> lock(_mutex);
    for (; hired < wanted; ++hired) {
      if (_idle.empty()) {
        if (static_cast<int>(_helpers.size()) >= kMostHelpers)
          break;
        _helpers.push_back(std::make_unique<Helper>(*this));
        try {
          _helpers.back()->start();
        } catch (const std::exception&) {
          // No thread to be had: the loop runs with the helpers it has.
          _helpers.pop_back();
          break;
        }
        _helper_count.store(static_cast<int>(_helpers.size()), std::memory_order_relaxed);
        _idle.push_back(_helpers.back().get());
      }
      Helper* helper = _idle.back();
      _idle.pop_back();
      helper->give(run);
    }
    return hired;
  }

  /// Takes the helper's run, if it has one, under the pool's mutex.
  std::shared_ptr<Run> takeRun(std::shared_ptr<Run>& slot)
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    return std::move(slot);
  }

  void backToIdle(Helper* helper)
  {
    const std::lock_guard<std::mutex> lock(_mutex);
    _idle.push_back(helper);
  }

  int helperCount() const noexcept { return _helper_count.load(std::memory_order_relaxed); }

private:
  Pool()
  {
    // A helper going back to idle never allocates (its thread could not report a failure).
    _helpers.reserve(kMostHelpers);
    _idle.reserve(kMostHelpers);
  }

  std::mutex _mutex;
  std::vector<std::unique_ptr<Helper>> _helpers;
  // Last in, first out: the helper that ran last is the likeliest to be awake.
  std::vector<Helper*> _idle;
  std::atomic<int> _helper_count{0};
};

void Helper::main()
{
  ::platform::threadname::setCurrentThreadName("posekit loop");
  // From the start value: the first run may be given before the thread gets here.
  std::uint32_t seen = 0;
  for (;;) {
    const std::int64_t spin_ns = g_block_time_ns.load(std::memory_order_relaxed);
    if (spin_ns > 0) {
      const Clock::time_point start = Clock::now();
      while (_signal.load(std::memory_order_acquire) == seen && nanosecondsSince(start) < spin_ns)
        for (int i = 0; i < 32; ++i)
          cpuRelax();
    }
    while (_signal.load(std::memory_order_acquire) == seen)
      _signal.wait(seen, std::memory_order_acquire);
    seen = _signal.load(std::memory_order_acquire);
    const std::shared_ptr<Run> run = _pool.takeRun(_run);
    if (!run)
      continue;
    run->control.applyToThisThread();
    run->work(run->lanes.fetch_add(1, std::memory_order_relaxed));
    _pool.backToIdle(this);
  }
}

/// Runs every job on the calling thread and measures them.
void runAlone(LoopSite& site, int count, detail::JobRange range, void* jobs, bool measure)
{
  const std::atomic<int> none{count};
  std::exception_ptr thrown;
  ++t_loop_depth;
  const Clock::time_point start = Clock::now();
  const int stopped_at = range(jobs, 0, count, 0, none, thrown);
  --t_loop_depth;
  if (measure)
    site.addMeasurement(nanosecondsSince(start) / std::max(1, stopped_at < count ? stopped_at + 1 : count));
  if (stopped_at < count)
    std::rethrow_exception(thrown);
}

} // namespace

void LoopSite::addMeasurement(std::int64_t nanoseconds_per_job) noexcept
{
  const std::int64_t sample = std::max<std::int64_t>(1, nanoseconds_per_job);
  const std::int64_t old = _job_ns.load(std::memory_order_relaxed);
  // A quarter of each new measurement: a loop whose jobs change cost follows within a few runs.
  _job_ns.store(old == 0 ? sample : old + (sample - old) / 4, std::memory_order_relaxed);
}

void setLoopThreadLimit(int threads)
{
  OV_PRECONDITION(threads >= 0);
  g_thread_limit.store(threads, std::memory_order_relaxed);
}

int loopThreadLimit() noexcept { return g_thread_limit.load(std::memory_order_relaxed); }

void setLoopBlockTime(std::chrono::microseconds spin) noexcept
{
  g_block_time_ns.store(std::max<std::int64_t>(0, std::chrono::nanoseconds(spin).count()),
                        std::memory_order_relaxed);
}

std::chrono::microseconds loopBlockTime() noexcept
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::nanoseconds(g_block_time_ns.load(std::memory_order_relaxed)));
}

int loopThreadsFor(const LoopSite& site, int team, int count) noexcept
{
  int most = std::min(team, count);
  if (const int limit = loopThreadLimit(); limit > 0)
    most = std::min(most, limit);
  if (most <= 1 || t_loop_depth > 0)
    return 1;
  const std::int64_t per_thread = g_work_per_thread_ns.load(std::memory_order_relaxed);
  if (per_thread == 0)
    return most;
  const std::int64_t job_ns = site.jobNanoseconds();
  if (job_ns == 0)
    return 1;
  // Costs far beyond a frame's cannot overflow: a job of an hour is 3.6e12 ns.
  const std::int64_t work = job_ns * static_cast<std::int64_t>(count);
  return static_cast<int>(std::clamp<std::int64_t>(work / per_thread, 1, most));
}

void setLoopWorkPerThread(std::chrono::nanoseconds work) noexcept
{
  g_work_per_thread_ns.store(std::max<std::int64_t>(0, work.count()), std::memory_order_relaxed);
}

std::chrono::nanoseconds loopWorkPerThread() noexcept
{
  return std::chrono::nanoseconds(g_work_per_thread_ns.load(std::memory_order_relaxed));
}

int loopHelperCount() noexcept { return Pool::instance().helperCount(); }

namespace detail {

void runLoop(LoopSite& site, int team, int count, JobRange range, void* jobs, bool one_at_a_time)
{
  if (count <= 0)
    return;
  const int threads = loopThreadsFor(site, team, count);
  if (threads <= 1) {
    // A loop that could have more threads measures its jobs, so that it gets them once it pays.
    runAlone(site, count, range, jobs, std::min(team, count) > 1 && t_loop_depth == 0);
    return;
  }

  const auto run = std::make_shared<Run>();
  run->range = range;
  run->jobs = jobs;
  run->count = count;
  run->failed.store(count, std::memory_order_relaxed);
  const std::int64_t job_ns = std::max<std::int64_t>(1, site.jobNanoseconds());
  run->piece = one_at_a_time ? 1
                             : static_cast<int>(std::clamp<std::int64_t>(
                                   kPieceNs / job_ns, 1, std::max(1, count / (threads * kPiecesPerThread))));
  run->control = FloatingPointControl::ofThisThread();

  Pool::instance().hire(run, threads - 1);
  run->work(0);

  // The helpers' last pieces: spin a little, as they are usually about to end, then block.
  const Clock::time_point waiting = Clock::now();
  int ended = run->ended.load(std::memory_order_acquire);
  while (ended < count && nanosecondsSince(waiting) < kCallerSpinNs) {
    for (int i = 0; i < 32; ++i)
      cpuRelax();
    ended = run->ended.load(std::memory_order_acquire);
  }
  while (ended < count) {
    run->ended.wait(ended, std::memory_order_acquire);
    ended = run->ended.load(std::memory_order_acquire);
  }

  site.addMeasurement(run->busy_ns.load(std::memory_order_relaxed) / count);
  if (run->failed.load(std::memory_order_relaxed) < count) {
    // Taken out of the run, which a helper may be the last to let go of.
    std::exception_ptr failure;
    {
      const std::lock_guard<std::mutex> lock(run->failure_mutex);
      failure = std::move(run->failure);
    }
    std::rethrow_exception(failure);
  }
}

} // namespace detail

} // namespace ov::thread
