#pragma once
// Start-up of the tracking library's foundation.

namespace ov {

/// Brings the foundation up, once per process; later calls do nothing.
///
/// Must run on the thread that initialises the library, before any other
/// thread uses it. Process-wide objects (`SingletonHolder`, the aligned pools)
/// refuse to be created before it has finished.
void initializeFoundation();

/// Whether `initializeFoundation` has finished. Thread-safe.
bool isFoundationInitialized();

} // namespace ov
