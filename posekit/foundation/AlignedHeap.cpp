#include "posekit/foundation/AlignedHeap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ov::memory {
namespace {

constexpr std::size_t kAlignment = 16;
// Room below the aligned address for the whole raw pointer: a 32-bit slot
// would truncate it on a 64-bit build and free the wrong address.
constexpr std::size_t kHeader = sizeof(void*);
constexpr std::size_t kExtra = kHeader + kAlignment - 1;

} // namespace

void* alignedMalloc16(std::size_t bytes) noexcept
{
  if (bytes > SIZE_MAX - kExtra)
    return nullptr;
  void* raw = std::malloc(bytes + kExtra);
  if (!raw)
    return nullptr;
  const std::uintptr_t aligned =
      (reinterpret_cast<std::uintptr_t>(raw) + kExtra) & ~std::uintptr_t{kAlignment - 1};
  void* block = reinterpret_cast<void*>(aligned);
  std::memcpy(static_cast<unsigned char*>(block) - kHeader, &raw, sizeof raw);
  return block;
}

void alignedFree16(void* block) noexcept
{
  if (!block)
    return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<unsigned char*>(block) - kHeader, sizeof raw);
  std::free(raw);
}

} // namespace ov::memory
