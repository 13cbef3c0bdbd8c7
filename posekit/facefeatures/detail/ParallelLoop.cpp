#include "posekit/facefeatures/detail/ParallelLoop.h"

#include <omp.h>

namespace ov_ks_fsv2::facialfeaturedetector::detail {

int teamSize(const ov_ks_fsv2::OpenMpThreadCount& count)
{
  return count.requested() == 0 ? omp_get_max_threads() : count.numThreads();
}

ov::exception::InternalException wrapStandardException(const std::exception& e,
                                                       const ov::exception::SourceLocation& where)
{
  return ov::exception::InternalException(ov::string::String(e.what()), where, 1,
                                          ov::string::String("std::exception caught in destructor"));
}

} // namespace ov_ks_fsv2::facialfeaturedetector::detail
