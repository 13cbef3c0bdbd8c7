#pragma once
// A driver stream together with the host work that must follow it.
//
// Kernels launch into an operation and return; whoever owns the operation later
// asks isComplete() or waits, and then the operation runs its follow-ups in a
// fixed order: the operations it waits for, callbacks, read-backs of device
// blocks into host memory, host-to-host copies out of page-locked staging
// memory, frees of page-locked memory, and finally the release of the device
// lock its first launch took.
//
// Bound to the launching thread: from the first launch until completion that
// thread holds the device (other threads wanting it wait) and the device's
// context stays current on it, so isComplete, wait and the destructor run on
// that thread, and the thread completes its operations before it releases
// device locks taken before the launch. Held by shared pointer; one thread uses
// an operation at a time.

#include "platform/gpu/CudaDriver.h"
#include "posekit/gpu/Device.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace ov::cuda {

class MemoryBlock;

class AsyncOperation
{
public:
  using Callback = std::function<void(AsyncOperation&)>;

  /// Creates the stream, holding a lock on the device.
  explicit AsyncOperation(const DevicePtr& device);
  /// Waits for outstanding work and performs its follow-ups; failures are logged.
  ~AsyncOperation();
  AsyncOperation(const AsyncOperation&) = delete;
  AsyncOperation& operator=(const AsyncOperation&) = delete;

  /// Launches `function` on the stream with the block shape (x, y, z), the grid
  /// (x, y), the parameter block (the entry's argument pointers, in order) and
  /// the dynamic shared memory size; takes and keeps the device lock at the
  /// first launch. A launch the driver refuses throws, as a failed completion does.
  void launch(::platform::gpu::CUfunction function, unsigned block_x, unsigned block_y,
              unsigned block_z, unsigned grid_x, unsigned grid_y, void** parameters,
              unsigned shared_memory_bytes);

  void addCallback(Callback callback);
  void addHostCopy(void* dst, const void* src, std::size_t bytes);
  /// Copies `bytes` from the start of the block into `dst` at completion (nothing
  /// when `dst` is null); the entry keeps the block alive until then.
  void addReadBack(void* dst, const std::shared_ptr<MemoryBlock>& block, std::size_t bytes);
  /// Waited for at the start of the next completion.
  void addWait(const std::shared_ptr<AsyncOperation>& other);
  /// Freed at completion.
  void addPinnedFree(void* pinned);

  /// Queries the stream: done, it completes and answers true; not ready, false.
  /// Any other answer of the driver releases the held lock, drops the pending
  /// follow-ups and fails the check condition
  /// "result == CUDA_SUCCESS || result == CUDA_ERROR_NOT_READY".
  bool isComplete();
  /// Waits for the stream, then completes. A failure of the work releases the
  /// held lock, drops the follow-ups and throws "Unexpected CUDA error: " + name.
  void wait();

  const DevicePtr& device() const noexcept;
  ::platform::gpu::CUstream stream() const noexcept;
  /// Whether a launch holds the device lock (until the next completion).
  bool isBusy() const noexcept;

  struct Data;

private:
  void complete();
  void abandon() noexcept;

  std::shared_ptr<Data> _data;
};

using AsyncOperationPtr = std::shared_ptr<AsyncOperation>;

} // namespace ov::cuda
