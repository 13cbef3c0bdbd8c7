/*
 * Passes the size to glibc's mallopt, clamped to INT_MAX because that call takes an int.
 */
#include "platform/memory/LargeBlocks.h"

#include <malloc.h>

#include <climits>

namespace platform::memory {

void mapLargeBlocksApart(std::size_t from_bytes) noexcept
{
  mallopt(M_MMAP_THRESHOLD, from_bytes > INT_MAX ? INT_MAX : static_cast<int>(from_bytes));
}

} // namespace platform::memory
