#pragma once
// Private to the level-0 detector: its parallel loops over jobs. Each job
// writes only its own output slot; the caller joins the slots in job order
// afterwards, so nothing depends on the thread count or timing.

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/foundation/CollectedIteration.h"

namespace ov_ks_fsv2::facedetector::detail {

/// Runs job(0) .. job(job_count − 1) in an OpenMP loop of `threads` threads (0 the run
/// time's default), handed out one at
/// a time (forked only when `fork`), each under one collector; then rethrows the first kept
/// exception (other standard exceptions wrapped, located at `location`).
template <class Job>
void runParallelJobs(const OpenMpThreadCount& threads, bool fork,
                     const ov::exception::SourceLocation& location, int job_count, Job&& job)
{
  ov::thread::openmp::ExceptionCollector collector;
#pragma omp parallel for if (fork) num_threads(threads.teamSize()) schedule(dynamic, 1)
  for (int i = 0; i < job_count; ++i)
    ov::thread::openmp::runCollected(collector, location, [&] { job(i); });
  collector.rethrow();
}

} // namespace ov_ks_fsv2::facedetector::detail
