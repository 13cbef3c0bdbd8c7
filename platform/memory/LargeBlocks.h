#pragma once
// How the process's heap treats large blocks. glibc's allocator maps a block of its own
// only from a size that it raises each time such a block is freed, up to 32 MiB; blocks
// below it come from heaps that do not shrink. A program that makes and drops blocks of
// tens of megabytes for every frame (the images of a large movie) then keeps the most it
// ever needed in those heaps; with a fixed size, such blocks go back to the system.
//
// Process-wide: for programs, not for libraries, which leave their host's heap alone.

#include <cstddef>

namespace platform::memory {

/// Blocks of from_bytes and more are mapped on their own, whatever was freed before.
void mapLargeBlocksApart(std::size_t from_bytes) noexcept;

} // namespace platform::memory
