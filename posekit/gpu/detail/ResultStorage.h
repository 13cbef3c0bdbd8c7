#pragma once
// Private to the GPU layer: a few bytes that kernels write their results to and
// that reach host memory when an operation completes. Page-locked host memory
// mapped into the device when the device can map it (no read-back), else a
// device block read back into a host buffer.

#include "posekit/gpu/AsyncOperation.h"
#include "posekit/gpu/MemoryBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::cuda::detail {

class ResultStorage
{
public:
  ResultStorage(const DevicePtr& device, std::size_t bytes);
  /// Frees the page-locked memory; the operations that deliver from it must
  /// have completed.
  ~ResultStorage();
  ResultStorage(const ResultStorage&) = delete;
  ResultStorage& operator=(const ResultStorage&) = delete;

  /// The device address of the byte at `offset`.
  std::uint64_t address(std::size_t offset = 0) const;
  /// Queues on `operation` the copies of the given byte ranges into the
  /// outputs (null outputs are skipped), after a read-back when the storage is
  /// a device block.
  void deliver(AsyncOperation& operation, const std::vector<std::pair<void*, std::size_t>>& outputs,
               std::size_t bytes_each);

  /// Copies the whole storage into `dst` now (the writing work must be complete).
  void read(void* dst) const;
  /// Writes the whole storage from `src` now.
  void write(const void* src);
  std::size_t bytes() const noexcept { return _bytes; }

private:
  DevicePtr _device;
  std::size_t _bytes;
  void* _pinned = nullptr;
  std::shared_ptr<MemoryBlock> _block;
  std::vector<unsigned char> _host;
};

} // namespace ov::cuda::detail
