#pragma once
// A block of floats at a given alignment, owned by the buffer. Its contents
// are not kept when it is reallocated.
//
// Bound to one thread at a time. Not copyable.

#include <cstdint>

namespace Platform {

class AlignedBuffer
{
public:
  /// No block for size 0; otherwise `sizeBytes` bytes at that alignment.
  /// - requires: sizeBytes >= 0, alignment a power of two.
  /// Throws std::bad_alloc when the block cannot be had.
  AlignedBuffer(std::int32_t sizeBytes, std::int32_t alignment);
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  /// Keeps the block (and its contents) when the size is unchanged and its
  /// address is a multiple of the alignment; otherwise frees it and allocates
  /// a new one. Size 0 frees the block.
  /// - requires: as the constructor.
  void resize(std::int32_t sizeBytes, std::int32_t alignment);
  /// Sets every byte of the block to 0.
  void zero();

  float* data() { return _data; }
  const float* data() const { return _data; }
  /// The block's size in bytes.
  std::int32_t size() const { return _size; }

private:
  void release();

  float* _data = nullptr;
  std::int32_t _size = 0;
  // The alignment the block was allocated with; freeing needs it.
  std::int32_t _allocatedAlignment = 0;
};

} // namespace Platform
