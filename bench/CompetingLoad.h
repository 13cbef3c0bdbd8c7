#pragma once
// Threads that keep processors busy while the object lives: a competing load that a
// benchmark starts itself, so that its figures under load do not depend on what else the
// machine runs.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench_support {

/// One spinning thread on each processor but `spare` of them.
class CompetingLoad
{
public:
  explicit CompetingLoad(unsigned spare)
  {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = spare; i < cores; ++i)
      _threads.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!_stop.load(std::memory_order_relaxed))
          x = x + 1;
      });
  }
  ~CompetingLoad()
  {
    _stop.store(true);
    for (auto& t : _threads)
      t.join();
  }
  CompetingLoad(const CompetingLoad&) = delete;
  CompetingLoad& operator=(const CompetingLoad&) = delete;

private:
  std::atomic<bool> _stop{false};
  std::vector<std::thread> _threads;
};

/// One spinning child process on each processor: a load whose processor time is not the
/// benchmark process's own. The children end with the object, or with the benchmark.
class CompetingProcesses
{
public:
  CompetingProcesses()
  {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        // Only system calls in the child of a threaded process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile std::uint64_t spins = 0;
        for (;;)
          spins = spins + 1;
      }
      if (child > 0)
        _children.push_back(child);
    }
  }
  ~CompetingProcesses()
  {
    for (const pid_t child : _children)
      ::kill(child, SIGKILL);
    for (const pid_t child : _children)
      ::waitpid(child, nullptr, 0);
  }
  CompetingProcesses(const CompetingProcesses&) = delete;
  CompetingProcesses& operator=(const CompetingProcesses&) = delete;

private:
  std::vector<pid_t> _children;
};

} // namespace bench_support
