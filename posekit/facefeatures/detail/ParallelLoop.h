#pragma once
// Folder-private: what the parallel loops of the level-1 search share, the team size of a
// loop's thread count and the capture of an iteration's exception.

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/ParallelFor.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/SourceLocation.h"

#include <exception>
#include <utility>

namespace ov_ks_fsv2::facialfeaturedetector::detail {

/// The num_threads of a loop: the count as written, the run time's default for 0. A count
/// other than the run time's maximum is logged at level 3.
int teamSize(const ov_ks_fsv2::OpenMpThreadCount& count);

/// An exception of another family as the collector keeps it: code 1, titled
/// "std::exception caught in destructor", its text as the message.
ov::exception::InternalException wrapStandardException(const std::exception& e,
                                                       const ov::exception::SourceLocation& where);

/// Runs work(); what it throws is stored in the collector instead of leaving the loop body.
template <class Work>
void runCollected(ov::thread::openmp::ExceptionCollector& collector,
                  const ov::exception::SourceLocation& where, Work&& work)
{
  try {
    std::forward<Work>(work)();
  } catch (const ov::exception::InternalException& e) {
    collector.store(e);
  } catch (const std::exception& e) {
    collector.store(wrapStandardException(e, where));
  }
}

} // namespace ov_ks_fsv2::facialfeaturedetector::detail
