#pragma once
// Private to the level-0 detector: its parallel loops over jobs. Each job
// writes only its own output slot; the caller joins the slots in job order
// afterwards, so nothing depends on the thread count or timing.

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/foundation/CollectedIteration.h"
#include "posekit/foundation/ParallelFor.h"

namespace ov_ks_fsv2::facedetector::detail {

/// Runs job(0) .. job(job_count − 1) on the library's loop threads, at most `threads` of them
/// (the count's team size), handed out in order (on the calling thread alone unless `fork`),
/// each under one collector; then rethrows the first kept exception (other standard
/// exceptions wrapped, located at `location`).
template <class Job>
void runParallelJobs(ov::thread::LoopSite& site, const OpenMpThreadCount& threads, bool fork,
                     const ov::exception::SourceLocation& location, int job_count, Job&& job)
{
  ov::thread::openmp::ExceptionCollector collector;
  ov::thread::parallelFor(site, fork ? threads.teamSize() : 1, job_count, [&](int i, int) {
    ov::thread::openmp::runCollected(collector, location, [&] { job(i); });
  });
  collector.rethrow();
}

} // namespace ov_ks_fsv2::facedetector::detail
