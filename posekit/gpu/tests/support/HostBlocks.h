#pragma once
// Device memory seen from the GPU tests: under the fake driver a block's
// device address is host memory, so tests read and fill it directly.

#include "posekit/gpu/Device.h"
#include "posekit/gpu/MemoryBlock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace posekit::test {

/// The block's memory as T (the fake driver's device addresses are host addresses).
template <class T> T* hostView(const ov::cuda::MemoryBlock& block)
{
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(block.ptr()));
}

/// A new block on the device holding the bytes, at least minimum_bytes long.
inline ov::cuda::MemoryBlock uploadedBlock(const ov::cuda::DevicePtr& device, const void* data, std::size_t bytes,
                                           std::size_t minimum_bytes = 0)
{
  ov::cuda::MemoryBlock block(device, std::max(bytes, minimum_bytes));
  std::memcpy(hostView<unsigned char>(block), data, bytes);
  return block;
}

} // namespace posekit::test
