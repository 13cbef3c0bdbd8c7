#pragma once
// The base of the classes that load one GPU module and launch its functions.
//
// A kernel class passes moduleFileName(<its module>.cubin, device) to the
// constructor, which loads the module from the resource ":/kernels/<name>" (the
// module resources are registered while a runtime exists). Every kernel has a
// current asynchronous operation, its own by default or one shared with other
// kernels through setStream; launches go there.
//
// A kernel is used by one thread at a time. It is destroyed while its runtime
// exists, or after it (the runtime has then unloaded its module).

#include "platform/gpu/CudaDriver.h"
#include "posekit/foundation/String.h"
#include "posekit/gpu/AsyncOperation.h"
#include "posekit/gpu/Device.h"
#include "posekit/gpu/MemoryBlock.h"

#include <memory>

namespace ov::cuda {

class Runtime;

class Kernel
{
public:
  /// The module base name up to its last ".", "_", the device's variant and
  /// ".cubin": every usable device (compute 7.5 and later) runs variant "75",
  /// so moduleFileName("ImageKernel.cubin", device) is "ImageKernel_75.cubin".
  static ov::string::String moduleFileName(const ov::string::String& module_name,
                                           const DevicePtr& device);

  virtual ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  const DevicePtr& device() const noexcept;
  ::platform::gpu::CUmodule module() const noexcept;
  /// The module's entry of that name; throws "Unexpected CUDA error: ..." when the
  /// module has none.
  ::platform::gpu::CUfunction getFunction(const char* name) const;

  /// Launches on `operation` (block depth 1) with the entry's parameter block and
  /// dynamic shared memory size, and returns at once.
  void launchAsync(::platform::gpu::CUfunction function, unsigned block_x, unsigned block_y,
                   unsigned grid_x, unsigned grid_y, AsyncOperation& operation, void** parameters,
                   unsigned shared_memory_bytes = 0);
  /// Launches on the kernel's own operation, then waits for it.
  void launch(::platform::gpu::CUfunction function, unsigned block_x, unsigned block_y,
              unsigned grid_x, unsigned grid_y, void** parameters,
              unsigned shared_memory_bytes = 0);
  /// Waits until the kernel's operation is complete.
  void wait();
  const std::shared_ptr<AsyncOperation>& stream() const noexcept;
  /// requires: "stream.get() != 0".
  void setStream(const std::shared_ptr<AsyncOperation>& stream);

  /// The module global of that name as an external block.
  /// Check conditions "ptr != 0", then "size != 0".
  MemoryBlock getGlobalMemoryBlock(const char* name) const;

  bool isDeterministic() const noexcept;
  /// Throws Exception "This kernel does not support that determinism mode!" when
  /// the mode is fixed and `deterministic` differs from it.
  void setDeterministic(bool deterministic);

protected:
  /// Loads the module (from the resource ":/kernels/" + name when
  /// `from_resource`, else from the file path `module_name`) and joins the
  /// runtime's kernel list. Throws "CUDA is not supported on this machine!"
  /// without CUDA, fails the check "false" when the resource does not open (no
  /// runtime), and throws "Unexpected CUDA error: ..." when the driver refuses
  /// the module; each logs "Kernel::Kernel() encountered an error!".
  Kernel(const ov::string::String& module_name, const DevicePtr& device, bool from_resource);

  /// Kernels that offer both modes call this with (false, false).
  void setDeterminismSupport(bool deterministic, bool fixed) noexcept;

private:
  friend class Runtime;
  /// The runtime has unloaded the module.
  void forgetModule() noexcept;

  struct Data;
  std::unique_ptr<Data> _data;
};

} // namespace ov::cuda
