#pragma once
// One CUDA device with the one driver context the system makes for it, and the
// lock that makes that context current on a thread.
//
// A Device is shared (std::shared_ptr): the runtime's device list, kernels,
// memory blocks and locks hold it; its context lives as long as the Device and
// is current nowhere between locks. Every driver call of the GPU layer runs
// inside a Device::Lock.
//
// Thread-safe: the getters read fields fixed at construction. A Lock is bound to
// the thread that makes it.

#include "platform/gpu/CudaDriver.h"
#include "posekit/foundation/String.h"

#include <memory>

namespace ov::cuda {

/// The driver's device property record, read attribute by attribute.
struct DeviceProperties
{
  int maxThreadsPerBlock = 0;
  int maxThreadsDim[3] = {0, 0, 0};
  int maxGridSize[3] = {0, 0, 0};
  int sharedMemPerBlock = 0;
  int totalConstantMemory = 0;
  int SIMDWidth = 0;
  int memPitch = 0;
  int regsPerBlock = 0;
  /// kHz.
  int clockRate = 0;
  int textureAlign = 0;
};

class Device
{
public:
  class Lock;

  /// Creates the device's context (flags 18, or 26 when the device can map host
  /// memory) and reads its description; the context is popped from the calling
  /// thread before the constructor returns. An OpenGL-interoperable context is an
  /// ordinary one; `with_opengl` only changes the message of a failure.
  /// Throws Exception "Failed to create device context." (with OpenGL
  /// "Failed to create device context (opengl context not current?).") when the
  /// driver refuses the context, and "Unexpected CUDA error: ..." on any other
  /// failure of the driver.
  Device(int handle, bool with_opengl);
  /// Destroys the context (a failure is logged).
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  /// The driver's device ordinal.
  int handle() const noexcept;
  ::platform::gpu::CUcontext context() const noexcept;
  const ov::string::String& name() const noexcept;
  void computeCapability(int& major, int& minor) const noexcept;
  int computeCapabilityMajor() const noexcept;
  int computeCapabilityMinor() const noexcept;
  /// The device's major is above `major`, or equal and its minor at least `minor`.
  bool isComputeCapabilityAtLeast(int major, int minor) const noexcept;
  bool canMapHostMemory() const noexcept;
  bool isIntegrated() const noexcept;
  bool supportsConcurrentKernels() const noexcept;
  int multiprocessorCount() const noexcept;
  const DeviceProperties& properties() const noexcept;

  /// "[handle] name", " * Compute M.m", " * Stream Processors: N @ F Ghz" and the
  /// optional feature lines, each ending in a line break.
  /// requires: "ov::cuda::Runtime::isInitialised()".
  ov::string::String hardwareSummary() const;

  /// Waits, holding a lock on the device, until its context has finished all work.
  void synchronize();

private:
  struct Data;
  std::unique_ptr<Data> _data;
};

/// Makes the device's context current on the calling thread for its lifetime and
/// keeps other threads off the device meanwhile. Locks of one device nest on one
/// thread (only the outermost pushes and pops the context); locks of several
/// devices nest last-in-first-out. A lock of a null device does nothing.
class Device::Lock
{
public:
  /// Keeps a copy of the shared pointer for its lifetime.
  explicit Lock(const std::shared_ptr<Device>& device);
  /// Does not keep the device alive: the caller does.
  explicit Lock(Device* device);
  /// Unlocks; a failure is logged, never thrown.
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  /// Releases the lock before its destruction (the destructor then does nothing).
  /// requires: "device_handle == _device_ptr->handle()": the device is the
  ///   innermost one the thread holds.
  void unlock();

private:
  void lock();

  std::shared_ptr<Device> _device;
  Device* _device_ptr;
  bool _locked = false;
};

using DevicePtr = std::shared_ptr<Device>;

} // namespace ov::cuda
