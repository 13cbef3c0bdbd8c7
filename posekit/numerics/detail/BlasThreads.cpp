/*
 * Pins OpenBLAS to one thread on the first call, unless the environment already names a thread
 * count.
 */
#include "posekit/numerics/detail/BlasThreads.h"

#include <cblas.h>

#include <cstdlib>
#include <initializer_list>

namespace ov::blas::detail {

namespace {

bool environmentSetsThreads()
{
  for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
      return true;
  return false;
}

} // namespace

void useCallingThread() noexcept
{
  // The initialiser of a function-local static runs once, even when several threads arrive
  // together.
  static const bool asked = [] {
    if (environmentSetsThreads())
      return false;
    openblas_set_num_threads(1);
    return true;
  }();
  (void)asked;
}

} // namespace ov::blas::detail
