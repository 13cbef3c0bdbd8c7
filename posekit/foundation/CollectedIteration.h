#pragma once
// One iteration of an OpenMP parallel loop run under an ExceptionCollector:
// the loops of the face search catch inside every iteration, keep the first
// exception of each thread and skip the rest of their work once one is kept.
//
//   ExceptionCollector collector;
//   #pragma omp parallel for schedule(dynamic, 1)
//   for (int i = 0; i < n; ++i)
//     runCollected(collector, location, [&] { work(i); });
//   collector.rethrow();
//
// Thread-safe as ExceptionCollector::store.

#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/String.h"

#include <exception>

namespace ov::thread::openmp {

/// Nothing once `collector` holds an exception. Otherwise runs `iteration`: an
/// InternalException it throws is kept as it is; any other standard exception as an
/// InternalException of code 1 titled "std::exception caught in destructor", with the
/// exception's text as its message and `location` as its place.
template <class F>
void runCollected(ExceptionCollector& collector, const ov::exception::SourceLocation& location,
                  F&& iteration)
{
  if (collector.hasException())
    return;
  try {
    iteration();
  } catch (const ov::exception::InternalException& e) {
    collector.store(e);
  } catch (const std::exception& e) {
    collector.store(ov::exception::InternalException(
        ov::string::String(e.what()), location, 1,
        ov::string::String("std::exception caught in destructor")));
  }
}

} // namespace ov::thread::openmp
