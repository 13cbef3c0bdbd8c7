#pragma once
// Folder-private: runs one iteration of a parallel loop with what it throws kept by the
// loop's exception collector, so that nothing leaves the loop body. A standard exception is
// kept as an InternalException with its text, located at the given file and function.

#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/ParallelFor.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/SourceLocation.h"

#include <exception>
#include <utility>

namespace HeadTrackerPack::detail {

template <class Work>
void runCollected(ov::thread::openmp::ExceptionCollector& collector, const char* file,
                  const char* function, Work&& work)
{
  try {
    std::forward<Work>(work)();
  } catch (const ov::exception::InternalException& e) {
    collector.store(e);
  } catch (const std::exception& e) {
    collector.store(ov::exception::InternalException(
        ov::string::String(e.what()),
        ov::exception::SourceLocation(-1, ov::string::String(file), ov::string::String(function)),
        1, ov::string::String("std::exception")));
  }
}

} // namespace HeadTrackerPack::detail
