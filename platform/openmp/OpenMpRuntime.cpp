/*
 * Wraps the OpenMP calls and carries one default team size from the thread that applies the
 * settings to threads that start later. setDefaults parses the text, stores the size in an atomic
 * and sets it on its own thread; adoptDefaultTeamSize loads the atomic and sets it on the calling
 * thread. Zero in the atomic means that no size was set, so zero is also what parseTeamSize
 * answers for a value it rejects.
 */
#include "platform/openmp/OpenMpRuntime.h"

#include <atomic>
#include <charconv>

#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace platform::openmp {
namespace {

std::atomic<int> g_teamSize{0};

int parseTeamSize(std::string_view value)
{
  int size = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
  // The whole value must be a positive number: "8" gives 8, while "8x", " 8", "+8", "0", an empty
  // text and a number too large for int give 0.
  if (error != std::errc() || end != value.data() + value.size() || size <= 0)
    return 0;
  return size;
}

} // namespace

int maxThreads() { return omp_get_max_threads(); }

int threadNumber() { return omp_get_thread_num(); }

int numProcessors() { return omp_get_num_procs(); }

void startWithProcessAffinity()
{
  // Linux has no process-wide mask: the main thread's (the process id's)
  // stands for it.
  cpu_set_t process;
  cpu_set_t previous;
  CPU_ZERO(&process);
  CPU_ZERO(&previous);
  // The chain stops at the first failure, so the mask is changed only after the old one was read
  // into previous.
  const bool widened =
      ::sched_getaffinity(::getpid(), sizeof process, &process) == 0 &&
      ::pthread_getaffinity_np(::pthread_self(), sizeof previous, &previous) == 0 &&
      ::pthread_setaffinity_np(::pthread_self(), sizeof process, &process) == 0;
  (void)omp_get_max_threads();
  if (widened)
    ::pthread_setaffinity_np(::pthread_self(), sizeof previous, &previous);
}

void setDefaults(std::string_view settings)
{
  while (!settings.empty()) {
    const std::size_t bar = settings.find('|');
    const std::string_view item = settings.substr(0, bar);
    // Without a further bar the rest becomes empty, which ends the loop.
    settings = bar == std::string_view::npos ? std::string_view() : settings.substr(bar + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    if (name == "OMP_NUM_THREADS") {
      // A rejected value leaves an earlier size in place.
      if (const int size = parseTeamSize(value)) {
        g_teamSize.store(size, std::memory_order_release);
        omp_set_num_threads(size);
      }
    }
    // KMP_BLOCKTIME: fixed by libgomp at load (see the header).
  }
}

int defaultTeamSize() { return g_teamSize.load(std::memory_order_acquire); }

void adoptDefaultTeamSize()
{
  if (const int size = defaultTeamSize())
    omp_set_num_threads(size);
}

} // namespace platform::openmp
