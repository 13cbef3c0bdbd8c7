#pragma once
// The OpenMP run time (GCC's libgomp) as the tracking library uses it, and a
// stand-in for the settings call that libgomp lacks.
//
// Settings come as one text "NAME=value|NAME=value", as the library writes
// them for every run time:
// - OMP_NUM_THREADS (a positive decimal number): the default team size. It
//   is applied to the calling thread at once (omp_set_num_threads) and kept,
//   so that threads the library starts later adopt it
//   (`adoptDefaultTeamSize`); libgomp keeps the team size per thread, and
//   its process-wide default is fixed when the run time is loaded.
// - KMP_BLOCKTIME (milliseconds idle team threads spin before they sleep):
//   libgomp cannot take it after start: its spinning is fixed from
//   OMP_WAIT_POLICY and GOMP_SPINCOUNT when the library is loaded, before
//   any of our code runs. It is accepted and otherwise ignored here; the
//   library's own loops, which do not run on libgomp's teams, take it
//   (posekit/foundation/ParallelFor.h).
// Names not listed and malformed values are ignored, as a run time does.
//
// Thread-safe.

#include <string_view>

namespace platform::openmp {

/// omp_get_max_threads: the calling thread's team size for its next region.
int maxThreads();

/// omp_get_thread_num: the calling thread's number in its current team.
int threadNumber();

/// omp_get_num_procs: the processors the run time may use.
int numProcessors();

/// Makes the first call into the run time with the calling thread allowed on
/// every processor the process may use (its affinity is put back afterwards).
/// libgomp takes its processor count when it is loaded, so with it this only
/// makes sure the run time is up.
void startWithProcessAffinity();

/// Applies a settings text (see above).
void setDefaults(std::string_view settings);

/// The team size set by `setDefaults`, 0 when none was.
int defaultTeamSize();

/// Gives the calling thread the default team size, when one was set. Worker
/// threads of the library call it when they start.
void adoptDefaultTeamSize();

} // namespace platform::openmp
