#pragma once
// What the foundation does around the OpenMP run time: starting it once, its
// block time and thread count, and comparing a requested thread count with it.
//
// The environment variables KMP_BLOCKTIME and OMP_NUM_THREADS, when set, take
// precedence over the library's defaults. Called on the thread that
// initialises the library.

#include "posekit/foundation/String.h"

#include <cstdint>

namespace ov::thread::openmp {

struct Defaults
{
  /// Milliseconds idle team threads spin before they sleep.
  std::uint32_t blockTime = 0;
  /// The default team size; 0 means no default.
  std::uint32_t threadCount = 0;
};

/// The library's defaults on a processor: block time 0 and one thread per
/// core, less one (for the calling thread) when the cores are not shared by
/// hardware threads and there is more than one.
Defaults libraryDefaults(int cores, int logicalProcessors);

/// Starts the run time with the calling thread allowed on every processor of
/// the process; its own affinity is put back afterwards.
void startRuntime();

/// The settings text for the defaults and the environment:
/// "KMP_BLOCKTIME=" + block time, then "|OMP_NUM_THREADS=" + thread count
/// unless there is none. An empty KMP_BLOCKTIME falls back to the default;
/// an OMP_NUM_THREADS set to the empty text drops the thread count.
ov::string::String settingsText(const Defaults& defaults);

/// Logs "Setting OpenMP defaults to " + `settingsText` at level 2, hands
/// the text to the run time and the defaults to the library's loops
/// (`applyToLoops`).
void setDefaults(const Defaults& defaults);

/// The library's loops (ParallelFor.h) take the block time (KMP_BLOCKTIME when
/// it is a number of milliseconds, else the default) as their helpers' spin,
/// and OMP_THREAD_LIMIT, when it is a positive number, as their thread limit
/// (else none).
void applyToLoops(const Defaults& defaults);

/// maximum = the run time's maximum team size; differs = requested is not 0
/// and not the maximum.
void checkThreadCount(int requested, bool& differs, int& maximum);

} // namespace ov::thread::openmp
