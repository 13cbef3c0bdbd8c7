#pragma once
// A block of device memory, linear or pitched, or a device view of page-locked
// host memory, tied to its device.
//
// An owned block frees its memory when destroyed, while a runtime exists (after
// the runtime is gone the memory goes with the device's context). An external
// block (a module global, mapped host memory, a wrapped address) frees nothing.
//
// Not thread-safe: one thread uses a block at a time; the device calls take the
// device's lock.

#include "platform/gpu/CudaDriver.h"
#include "posekit/gpu/Device.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ov::cuda {

class MemoryBlock
{
public:
  /// Wraps `size` bytes at `ptr`: rows 0, element size 1, nothing allocated.
  MemoryBlock(::platform::gpu::CUdeviceptr ptr, std::size_t size, const DevicePtr& device,
              bool external);
  /// Allocates `size` bytes on the device, zero-filled.
  /// Throws Exception "Unexpected CUDA error: CUDA_ERROR_OUT_OF_MEMORY" (or the
  /// driver's other failure) and makes no block when the allocation fails.
  MemoryBlock(const DevicePtr& device, std::size_t size);
  /// Allocates `rows` rows of `width` bytes with the driver's pitch for the
  /// element size (4, 8 or 16), the `width` bytes of each row zeroed.
  /// Check conditions "ptr != 0", then "_pitch != 0".
  MemoryBlock(const DevicePtr& device, std::size_t width, std::size_t rows,
              unsigned element_size);
  /// An external block is shared (same address, external); an owned one is
  /// duplicated into new memory of the same shape with equal contents.
  MemoryBlock(const MemoryBlock& other);
  /// The device address of page-locked host memory allocated mapped on the
  /// device: external, element size 1, pitch `width`. Postcondition "ptr != 0".
  MemoryBlock(const DevicePtr& device, void* pinned_host, std::size_t width, std::size_t rows);
  /// Wraps `rows` rows of `width` bytes at `ptr`, element size 1; its pitch is
  /// `width`. All values 0 make an empty placeholder block.
  MemoryBlock(::platform::gpu::CUdeviceptr ptr, std::size_t width, std::size_t rows,
              const DevicePtr& device, bool external);
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  virtual ~MemoryBlock();

  ::platform::gpu::CUdeviceptr ptr() const noexcept { return _ptr; }
  bool isExternal() const noexcept { return _external; }
  /// Bytes per row, or the whole size of a linear block.
  std::size_t width() const noexcept { return _width; }
  unsigned elementSize() const noexcept { return _element_size; }
  /// The row pitch that copies use: the pitch when the block has rows, else the width.
  std::size_t pitch() const noexcept { return rows != 0 ? _pitch : _width; }
  /// rows × pitch, or the width of a linear block.
  std::size_t size() const noexcept { return rows != 0 ? rows * _pitch : _width; }

  DevicePtr device;
  /// 0 for a linear block.
  std::size_t rows = 0;

private:
  ::platform::gpu::CUdeviceptr _ptr = 0;
  bool _external = false;
  std::size_t _width = 0;
  unsigned _element_size = 1;
  std::size_t _pitch = 0;
};

/// The block's device address as a kernel's argument takes it.
inline std::uint64_t deviceAddressOf(const MemoryBlock& block) noexcept
{
  return static_cast<std::uint64_t>(block.ptr());
}

} // namespace ov::cuda
