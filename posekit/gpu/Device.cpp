/*
 * Creates a driver context for one GPU, caches its attributes and arbitrates which thread may use
 * it. A new context is current nowhere; a Device::Lock takes a recursive mutex shared by every
 * Device of the same handle and pushes the context at the outermost level, and unlock undoes both.
 * Calls that act on the current context, such as the one in synchronize, therefore run under a
 * Lock. Each thread also keeps a stack of the devices it has locked, which enforces release in
 * reverse order.
 */
#include "posekit/gpu/Device.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/Driver.h"

#include <map>
#include <mutex>
#include <vector>

namespace ov::cuda {

using namespace ::platform::gpu;
using ov::string::String;

// Filled by the constructor and not changed afterwards, so the getters read it without a lock.
struct Device::Data
{
  int handle = 0;
  CUcontext context = nullptr;
  int major = 0;
  int minor = 0;
  String name;
  DeviceProperties properties;
  int multiprocessor_count = 0;
  bool can_map_host_memory = false;
  bool integrated = false;
  bool concurrent_kernels = false;
};

namespace {

int attribute(CUdevice device, CUdevice_attribute which)
{
  int value = 0;
  OV_CUDA_CHECK(detail::driver().cuDeviceGetAttribute(&value, which, device));
  return value;
}

} // namespace

// with_opengl only selects the text of the error when the context cannot be made.
Device::Device(int handle, bool with_opengl) : _data(std::make_unique<Data>())
{
  const CudaDriverApi& cu = detail::driver();
  Data& d = *_data;
  d.handle = handle;
  // Asked before the context exists, because the answer decides one of its creation flags.
  d.can_map_host_memory = attribute(handle, CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY) == 1;
  unsigned flags = CU_CTX_LMEM_RESIZE_TO_MAX | CU_CTX_SCHED_YIELD;
  if (d.can_map_host_memory)
    flags |= CU_CTX_MAP_HOST;
  if (cu.cuCtxCreate(&d.context, flags, handle) != CUDA_SUCCESS) {
    d.context = nullptr;
    throw Exception(String(with_opengl ? "Failed to create device context (opengl context not "
                                         "current?)."
                                       : "Failed to create device context."),
                    OV_SOURCE_LOCATION());
  }
  // A constructor that throws gets no destructor call, so the handler destroys the context before
  // the error goes on.
  try {
    d.major = attribute(handle, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR);
    d.minor = attribute(handle, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR);
    char name[512] = {};
    OV_CUDA_CHECK(cu.cuDeviceGetName(name, static_cast<int>(sizeof name), handle));
    d.name = String(name);
    DeviceProperties& p = d.properties;
    p.maxThreadsPerBlock = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK);
    p.maxThreadsDim[0] = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X);
    p.maxThreadsDim[1] = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y);
    p.maxThreadsDim[2] = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z);
    p.maxGridSize[0] = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X);
    p.maxGridSize[1] = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y);
    p.maxGridSize[2] = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z);
    p.sharedMemPerBlock = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK);
    p.totalConstantMemory = attribute(handle, CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY);
    p.SIMDWidth = attribute(handle, CU_DEVICE_ATTRIBUTE_WARP_SIZE);
    p.memPitch = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_PITCH);
    p.regsPerBlock = attribute(handle, CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK);
    p.clockRate = attribute(handle, CU_DEVICE_ATTRIBUTE_CLOCK_RATE);
    p.textureAlign = attribute(handle, CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT);
    d.multiprocessor_count = attribute(handle, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT);
    d.integrated = attribute(handle, CU_DEVICE_ATTRIBUTE_INTEGRATED) == 1;
    d.concurrent_kernels = attribute(handle, CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS) == 1;
    // Current nowhere until a lock pushes it.
    OV_CUDA_CHECK(cu.cuCtxPopCurrent(nullptr));
  } catch (...) {
    cu.cuCtxDestroy(d.context);
    throw;
  }
}

Device::~Device()
{
  try {
    if (_data->context != nullptr)
      OV_CUDA_CHECK(detail::driver().cuCtxDestroy(_data->context));
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

int Device::handle() const noexcept
{
  return _data->handle;
}

CUcontext Device::context() const noexcept
{
  return _data->context;
}

const String& Device::name() const noexcept
{
  return _data->name;
}

void Device::computeCapability(int& major, int& minor) const noexcept
{
  major = _data->major;
  minor = _data->minor;
}

int Device::computeCapabilityMajor() const noexcept
{
  return _data->major;
}

int Device::computeCapabilityMinor() const noexcept
{
  return _data->minor;
}

bool Device::isComputeCapabilityAtLeast(int major, int minor) const noexcept
{
  // The major number decides first: 3.0 satisfies (2, 1), while 2.0 does not.
  return _data->major > major || (_data->major == major && _data->minor >= minor);
}

bool Device::canMapHostMemory() const noexcept
{
  return _data->can_map_host_memory;
}

bool Device::isIntegrated() const noexcept
{
  return _data->integrated;
}

bool Device::supportsConcurrentKernels() const noexcept
{
  return _data->concurrent_kernels;
}

int Device::multiprocessorCount() const noexcept
{
  return _data->multiprocessor_count;
}

const DeviceProperties& Device::properties() const noexcept
{
  return _data->properties;
}

String Device::hardwareSummary() const
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  const Data& d = *_data;
  String text = "[" + String::number(d.handle) + "] " + d.name + "\n";
  text += " * Compute " + String::number(d.major) + "." + String::number(d.minor) + "\n";
  // The driver gives the clock in kHz, so 1500000 becomes 1.5.
  text += " * Stream Processors: " + String::number(8 * d.multiprocessor_count) + " @ " +
          String::number(static_cast<double>(d.properties.clockRate) / 1000000.0) + " Ghz\n";
  if (d.concurrent_kernels)
    text += String(" * Supports concurrent kernel execution\n");
  if (d.integrated)
    text += String(" * Device is integrated into system\n");
  if (d.can_map_host_memory)
    text += String(" * Device supports zero-copy DMA to page locked memory\n");
  return text;
}

void Device::synchronize()
{
  // cuCtxSynchronize waits for whichever context is current, so the lock must push this one first;
  // it also keeps other threads off the device during the wait.
  const Lock lock(this);
  OV_CUDA_CHECK(detail::driver().cuCtxSynchronize());
}

// ---- the device locks

namespace {

// One recursive mutex per device, and the number of lock levels its holder has.
struct DeviceMutexData
{
  ov::thread::Mutex mutex;
  int count = 0; // guarded by mutex
};

// Mutexes are found by device handle, not by Device object, and entries are never removed, so
// unlock finds the same mutex that lock took.
struct DeviceLockRegistry
{
  ov::thread::Mutex mutex;
  std::map<int, std::shared_ptr<DeviceMutexData>> devices;
};

DeviceLockRegistry& registry()
{
  static std::once_flag once;
  static DeviceLockRegistry* made = nullptr;
  std::call_once(once, [] { made = new DeviceLockRegistry; }); // lives to process exit
  return *made;
}

std::shared_ptr<DeviceMutexData> deviceMutex(int handle)
{
  DeviceLockRegistry& r = registry();
  r.mutex.lock();
  std::shared_ptr<DeviceMutexData>& data = r.devices[handle];
  if (!data)
    data = std::make_shared<DeviceMutexData>();
  // Copied before the registry is unlocked. Locking the device mutex is left to the caller, so
  // waiting for a busy device does not hold up lookups for others.
  std::shared_ptr<DeviceMutexData> found = data;
  r.mutex.unlock();
  return found;
}

// The devices whose contexts this thread has pushed, innermost last.
thread_local std::vector<int> t_device_stack;

} // namespace

// Shares ownership, so the device outlives the lock.
Device::Lock::Lock(const std::shared_ptr<Device>& device) : _device(device), _device_ptr(device.get())
{
  lock();
}

// Keeps no reference: the caller must keep the device alive as long as the lock. synchronize uses
// this form on itself.
Device::Lock::Lock(Device* device) : _device_ptr(device)
{
  lock();
}

Device::Lock::~Lock()
{
  try {
    if (_locked)
      unlock();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

// Nested locks only count: the first level pushes the context and records the handle in
// t_device_stack, a second raises count to 2 and pushes nothing. A null device makes an empty
// lock, which unlock passes over as well.
void Device::Lock::lock()
{
  if (_device_ptr == nullptr)
    return;
  const CudaDriverApi& cu = detail::driver();
  const std::shared_ptr<DeviceMutexData> data = deviceMutex(_device_ptr->handle());
  data->mutex.lock();
  if (++data->count == 1) {
    const CUresult result = cu.cuCtxPushCurrent(_device_ptr->context());
    if (result != CUDA_SUCCESS) {
      // Undone by hand: _locked is still false, so nothing later would release the mutex.
      --data->count;
      data->mutex.unlock();
      throwUnexpectedError(__LINE__, __FILE__, result);
    }
    t_device_stack.push_back(_device_ptr->handle());
  }
  _locked = true;
}

// Locks on different devices must go in reverse order: after locking device 0 and then 1 the stack
// is 0, 1, and unlocking 0 first fails the precondition. The -1 makes it fail as well on a thread
// that has no device locked.
void Device::Lock::unlock()
{
  if (_device_ptr == nullptr || !_locked)
    return;
  const int device_handle = t_device_stack.empty() ? -1 : t_device_stack.back();
  OV_PRECONDITION(device_handle == _device_ptr->handle());
  const std::shared_ptr<DeviceMutexData> _data = deviceMutex(device_handle);
  CUresult popped = CUDA_SUCCESS;
  if (_data->count == 1) {
    // This way of asking for the driver may give null. The lack of one is recorded as a result
    // instead of thrown, so the count and the mutex below are still released.
    const CudaDriverApi* cu = ::platform::gpu::cudaDriver();
    popped = cu != nullptr ? cu->cuCtxPopCurrent(nullptr) : CUDA_ERROR_DEINITIALIZED;
    t_device_stack.pop_back();
  }
  OV_PRECONDITION(_data->count > 0);
  --_data->count;
  _locked = false;
  _data->mutex.unlock();
  // Thrown only now, so a failed pop does not leave the device locked.
  if (popped != CUDA_SUCCESS)
    throwUnexpectedError(__LINE__, __FILE__, popped);
}

} // namespace ov::cuda
