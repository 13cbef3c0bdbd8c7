#pragma once
// Scratch memory for image routines that report the work area they need at
// run time. Grows on demand, never shrinks; contents are never initialised nor
// kept across a growth. Owned by one owner, not copied; not thread-safe.

#include <cstdint>

namespace ov::memory {

class IppWorkBuffer {
public:
  /// Empty when n is 0, else n bytes (std::bad_alloc when there is no memory).
  explicit IppWorkBuffer(unsigned int n = 0);
  ~IppWorkBuffer();
  IppWorkBuffer(const IppWorkBuffer&) = delete;
  IppWorkBuffer& operator=(const IppWorkBuffer&) = delete;

  /// Makes at least n bytes available; when it must grow it holds exactly n
  /// afterwards. On std::bad_alloc the buffer is left empty.
  void reserve(unsigned int n);
  /// Gives the memory back; safe on an empty buffer.
  void release();

  // Read directly by the owner. Invariant: data is null exactly when size is 0.
  // The block is 32-byte aligned and its length is size rounded up to 32.
  std::uint8_t* data = nullptr;
  unsigned int size = 0;

private:
  void allocate(unsigned int n);
};

} // namespace ov::memory
