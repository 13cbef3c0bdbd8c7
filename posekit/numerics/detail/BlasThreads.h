#pragma once
// The BLAS and LAPACK routines of the library run in the thread that calls
// them. Our matrices are small and the callers parallelise above them (OpenMP
// loops over windows, groups and poses), so BLAS worker threads would only
// compete with those loops and spin between calls.

namespace ov::blas::detail {

/// Asks the BLAS library, once per process, to use the calling thread only, unless the
/// environment sets the BLAS library's own thread count (OPENBLAS_NUM_THREADS or
/// GOTO_NUM_THREADS). Cheap after the first call; every BLAS and LAPACK call of
/// the library makes it first.
void useCallingThread() noexcept;

} // namespace ov::blas::detail
