/*
 * Manages one aligned heap block whose pointer, size and alignment change together: every
 * allocation goes through resize and every deallocation through release.
 */
#include "posekit/diagnostics/AlignedBuffer.h"

#include "posekit/diagnostics/ProgramError.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Platform {
namespace {

bool isPowerOfTwo(std::int32_t value)
{
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4.
  return value > 0 && (value & (value - 1)) == 0;
}

} // namespace

AlignedBuffer::AlignedBuffer(std::int32_t sizeBytes, std::int32_t alignment)
{
  resize(sizeBytes, alignment);
}

AlignedBuffer::~AlignedBuffer()
{
  release();
}

void AlignedBuffer::resize(std::int32_t sizeBytes, std::int32_t alignment)
{
  DEBUG_PRECONDITION(sizeBytes >= 0);
  DEBUG_PRECONDITION(isPowerOfTwo(alignment));
  if (_data && sizeBytes == _size &&
      reinterpret_cast<std::uintptr_t>(_data) % static_cast<std::uintptr_t>(alignment) == 0)
    return;
  // Freeing first leaves the buffer empty, not dangling, if the allocation below throws.
  release();
  if (sizeBytes == 0)
    return;
  _data = static_cast<float*>(::operator new(
      static_cast<std::size_t>(sizeBytes), std::align_val_t(static_cast<std::size_t>(alignment))));
  _size = sizeBytes;
  _allocatedAlignment = alignment;
}

void AlignedBuffer::zero()
{
  if (_data)
    std::memset(_data, 0, static_cast<std::size_t>(_size));
}

void AlignedBuffer::release()
{
  // Memory from aligned new must go back through aligned delete with the same alignment.
  if (_data)
    ::operator delete(_data, std::align_val_t(static_cast<std::size_t>(_allocatedAlignment)));
  _data = nullptr;
  _size = 0;
  _allocatedAlignment = 0;
}

} // namespace Platform
