#pragma once
// The image family's operations for the rest of the C interface (the handle
// accessors imageExists, registerFrameImage, unregisterImage and
// imageInterfacePtr are the registries'; see ApiRegistries.h).
//
// Three recursive locks guard the family: the registry's own, the user data
// table's and the release callback's. They nest only as user data, then
// registry; registry, then callback; user data, then callback. The client's
// release callback is never called with the callback lock held.

#include <cstdint>

namespace ov::miravue {

/// True for the eight image codes of the C interface.
bool isApiImageCode(std::int32_t code) noexcept;

/// Shut-down: empties the registry (the release callback, still set, runs for
/// the shared images that go), then the user data table, and clears the
/// release callback.
void clearImageRegistry();

} // namespace ov::miravue
