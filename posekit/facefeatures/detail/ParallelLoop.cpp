/*
 * Serves parallel loops at both ends: it gives the team size to start with, and turns a
 * std::exception caught in an iteration into the InternalException that runCollected stores.
 */
#include "posekit/facefeatures/detail/ParallelLoop.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/OpenMpDefaults.h"

#include <omp.h>

namespace ov_ks_fsv2::facialfeaturedetector::detail {

int teamSize(const ov_ks_fsv2::OpenMpThreadCount& count)
{
  bool differs = false;
  int maximum = 0;
  ov::thread::openmp::checkThreadCount(count.requested(), differs, maximum);
  // A mismatch is only logged; the size returned below does not depend on it.
  if (differs)
    OV_LOG(3, ov::string::String("%1 = %2 threads, the run time's maximum is %3")
                  .arg(ov::string::String(count.key()), ov::string::String::number(count.requested()),
                       ov::string::String::number(maximum)));
  return count.teamSize();
}

ov::exception::InternalException wrapStandardException(const std::exception& e,
                                                       const ov::exception::SourceLocation& where)
{
  // Of the exception only the what() text is passed on, and where is the location the caller gave,
  // not the throw point.
  return ov::exception::InternalException(ov::string::String(e.what()), where, 1,
                                          ov::string::String("std::exception caught in destructor"));
}

} // namespace ov_ks_fsv2::facialfeaturedetector::detail
