#include "posekit/foundation/IppWorkBuffer.h"

#include <cstdlib>
#include <new>

namespace ov::memory {

namespace {
constexpr std::size_t kAlignment = 32;
}

IppWorkBuffer::IppWorkBuffer(unsigned int n)
{
  if (n > 0) {
    allocate(n);
  }
}

IppWorkBuffer::~IppWorkBuffer() { release(); }

void IppWorkBuffer::reserve(unsigned int n)
{
  if (size < n) {
    allocate(n);
  }
}

void IppWorkBuffer::release()
{
  std::free(data);
  data = nullptr;
  size = 0;
}

void IppWorkBuffer::allocate(unsigned int n)
{
  release();
  // Rounded up to whole 32-byte rows, as the image routines may read a full
  // vector past the last byte they asked for.
  const std::size_t length = (std::size_t(n) + kAlignment - 1) / kAlignment * kAlignment;
  void* block = std::aligned_alloc(kAlignment, length);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  data = static_cast<std::uint8_t*>(block);
  size = n;
}

} // namespace ov::memory
