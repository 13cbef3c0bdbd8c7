/*
 * Keeps one process-wide, user-counted CUDA runtime and wraps driver calls for device enumeration,
 * memory copies, OpenGL sharing and page-locked memory. A holder that lives to process exit
 * carries the mutex, the runtime pointer and the result of the support probe. init creates the
 * runtime on first use and release destroys it when the last user leaves, so the two must be
 * paired. The copies check that a runtime exists, take the lock of the device concerned and turn a
 * driver error into an exception. The runtime also tracks registered GL buffers and kernels, so
 * that its destructor can give back what is left.
 */
#include "posekit/gpu/Runtime.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/Kernel.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/detail/Driver.h"
#include "posekit/gpu/detail/KernelModules.h"

#include <atomic>
#include <mutex>

namespace ov::cuda {

using namespace ::platform::gpu;
using ov::string::String;

namespace {

// The first compute capability the GPU modules are built for.
constexpr int kFirstUsableMajor = 7;
constexpr int kFirstUsableMinor = 5;

// The mutex guards the user count and the probe state, and is locked again by a thread that
// already holds it: isSupported calls init, which calls isSupported and information. It must
// therefore stay recursive. The runtime pointer is atomic so that isInitialised, devices and
// current can read it without the lock.
struct RuntimeHolder
{
  ov::thread::Mutex mutex;
  std::atomic<Runtime*> runtime{nullptr};
  int users = 0;
  const std::vector<DevicePtr> no_devices{};

  // What the probe found, for the driver binding of `generation`; guarded by mutex.
  unsigned generation = 0;
  bool driver_available = true;
  bool support_known = false;
  bool supported = false;
  bool information_logged = false;
  // Set by GL-buffer calls too, which take no mutex.
  std::atomic<bool> ogl_initialised{false};
};

// Does the driver load at all? Run when the holder is made, and again when a test
// installs another driver (the probe state then starts over).
void probeDriver(RuntimeHolder& h)
{
  h.generation = ::platform::gpu::cudaDriverGeneration();
  h.driver_available = ::platform::gpu::cudaDriver() != nullptr;
  // Without a driver the answer is already known to be no; with one, isSupported still has to try
  // an initialisation.
  h.support_known = !h.driver_available;
  h.supported = false;
  h.information_logged = false;
  h.ogl_initialised.store(false);
}

RuntimeHolder& holder()
{
  static std::once_flag once;
  static RuntimeHolder* made = nullptr;
  std::call_once(once, [] {
    made = new RuntimeHolder; // lives to process exit
    probeDriver(*made);
  });
  return *made;
}

// With the holder's mutex held.
void refreshProbe(RuntimeHolder& h)
{
  // A live runtime keeps its probe state even when the driver binding changes, because it was
  // built on the old one; the probe can start over once it has been released.
  if (h.generation != ::platform::gpu::cudaDriverGeneration() && h.runtime.load() == nullptr)
    probeDriver(h);
}

void logLine(const String& text, const char* function)
{
  if (ov::debug::log::loggingLevel() >= 2)
    ov::debug::log::log(2, text, function);
}

// One side of a 2D copy: host memory, or a device block at a byte column and row.
struct CopySide
{
  CUmemorytype type = CU_MEMORYTYPE_HOST;
  const void* host = nullptr;
  CUdeviceptr device = 0;
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t pitch = 0;
};

CopySide hostSide(const void* memory, std::size_t pitch)
{
  CopySide side;
  side.host = memory;
  side.pitch = pitch;
  return side;
}

CopySide deviceSide(const MemoryBlock& block, Runtime::Position pos, std::size_t pitch)
{
  CopySide side;
  side.type = CU_MEMORYTYPE_DEVICE;
  side.device = block.ptr();
  side.x = pos.x;
  side.y = pos.y;
  side.pitch = pitch;
  return side;
}

// With the device's lock held. The unaligned form takes any addresses and pitches.
void copy2D(const CopySide& src, const CopySide& dst, std::size_t width, std::size_t height,
            bool unaligned = false)
{
  // The struct is not cleared, so each field the driver needs is set here. The array members stay
  // unset: they count just for array memory types, and a CopySide is host or device memory.
  CUDA_MEMCPY2D copy;
  copy.srcMemoryType = src.type;
  copy.srcHost = src.host;
  copy.srcDevice = src.device;
  copy.srcXInBytes = src.x;
  copy.srcY = src.y;
  copy.srcPitch = src.pitch;
  copy.dstMemoryType = dst.type;
  copy.dstHost = const_cast<void*>(dst.host);
  copy.dstDevice = dst.device;
  copy.dstXInBytes = dst.x;
  copy.dstY = dst.y;
  copy.dstPitch = dst.pitch;
  copy.WidthInBytes = width;
  copy.Height = height;
  const CudaDriverApi& cu = detail::driver();
  OV_CUDA_CHECK(unaligned ? cu.cuMemcpy2DUnaligned(&copy) : cu.cuMemcpy2D(&copy));
}

} // namespace

int getDriverVersion()
{
  int version = 0;
  OV_CUDA_CHECK(detail::driver().cuDriverGetVersion(&version));
  return version;
}

// ---- lifetime

Runtime::Runtime(bool with_opengl)
{
  try {
    detail::registerKernelModules();
    _modules_registered = true;
    // Runs under the mutex that init holds; init raises the count to 1 after the constructor
    // returns.
    holder().users = 0;
    const CudaDriverApi& cu = detail::driver();
    if (cu.cuInit(0) != CUDA_SUCCESS)
      throw Exception(String("Failed to initialise CUDA Driver API (most likely caused by missing "
                             "or old drivers)."),
                      OV_SOURCE_LOCATION());
    int count = 0;
    OV_CUDA_CHECK(cu.cuDeviceGetCount(&count));
    _devices.reserve(static_cast<std::size_t>(count));
    for (int ordinal = 0; ordinal < count; ++ordinal) {
      CUdevice handle = 0;
      if (cu.cuDeviceGet(&handle, ordinal) != CUDA_SUCCESS)
        continue;
      auto device = std::make_shared<Device>(handle, with_opengl);
      // Earlier devices can run none of the modules; their context goes with them.
      if (device->isComputeCapabilityAtLeast(kFirstUsableMajor, kFirstUsableMinor))
        _devices.push_back(std::move(device));
    }
  } catch (...) {
    logLine(String("ov::cuda::Runtime::Runtime(): Failed to initialise CUDA!"),
            "ov::cuda::Runtime::Runtime");
    // A constructor that throws gets no destructor call, so the registration has to be undone here
    // before the exception goes on.
    if (_modules_registered)
      detail::unregisterKernelModules();
    throw;
  }
}

Runtime::~Runtime()
{
  try {
    if (_modules_registered) {
      _modules_registered = false;
      detail::unregisterKernelModules();
    }
    const CudaDriverApi& cu = detail::driver();
    // Buffers still mapped or registered are given back in the context they were used in.
    for (auto& [name, buffer] : _buffers) {
      // The context is the one lockGLBuffer recorded when it mapped the buffer; a buffer without
      // one is unregistered in whatever context is current.
      const bool pushed = buffer.context != nullptr &&
                          cu.cuCtxPushCurrent(buffer.context) == CUDA_SUCCESS;
      if (buffer.mapped && holder().ogl_initialised.load())
        OV_CUDA_CHECK(cu.cuGraphicsUnmapResources(1, &buffer.resource, nullptr));
      buffer.mapped = false;
      cu.cuGraphicsUnregisterResource(buffer.resource);
      if (pushed)
        cu.cuCtxPopCurrent(nullptr);
    }
    // Empties this thread's context stack; the driver reports an error once nothing is left to
    // pop, which ends the loop.
    while (cu.cuCtxPopCurrent(nullptr) == CUDA_SUCCESS) {
    }
    for (Kernel* kernel : _kernels) {
      OV_CUDA_CHECK(cu.cuCtxPushCurrent(kernel->device()->context()));
      // The result is checked last: the context is popped and the kernel forgets its module first,
      // so a failed unload leaves neither the context pushed nor the kernel holding the handle.
      const CUresult unloaded = cu.cuModuleUnload(kernel->module());
      cu.cuCtxPopCurrent(nullptr);
      kernel->forgetModule();
      OV_CUDA_CHECK(unloaded);
    }
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

// Answers from the cached probe when there is one. Otherwise it creates a whole runtime, looks for
// a usable device and releases the runtime again. A driver without a usable device counts as
// unsupported, and so does an exception during the trial, which is not passed on.
bool Runtime::isSupported()
{
  RuntimeHolder& h = holder();
  const ov::thread::Lock lock(h.mutex);
  refreshProbe(h);
  if (!h.support_known) {
    // Set before init is called: init asks isSupported again on this thread, and without the flag
    // the two would call each other without end.
    h.support_known = true;
    // Provisionally supported, so that init below goes ahead.
    h.supported = h.driver_available;
    if (h.driver_available) {
      try {
        init(false);
        h.supported = !devices().empty();
        release();
      } catch (...) {
        h.supported = false;
      }
    }
  }
  return h.supported;
}

// Each call that takes effect adds one user and needs one release. On an unsupported system it
// returns with neither a runtime nor an exception, so callers have to ask isInitialised. OpenGL
// sharing has to be requested by the call that creates the runtime, or switched on by a GL-buffer
// call, before a later init may ask for it.
void Runtime::init(bool with_opengl)
{
  RuntimeHolder& h = holder();
  const ov::thread::Lock lock(h.mutex);
  if (!isSupported())
    return;
  if (h.runtime.load() == nullptr) {
    h.runtime.store(new Runtime(with_opengl));
    if (with_opengl)
      h.ogl_initialised.store(true);
  } else if (with_opengl) {
    const bool ogl_initialised = h.ogl_initialised.load();
    OV_CHECKCONDITION(ogl_initialised);
  }
  // Counted only once the check above has passed, so a refused call owes no release.
  ++h.users;
  if (!h.information_logged) {
    String text = information() + "\n";
    for (const DevicePtr& device : devices())
      text += device->hardwareSummary() + "\n";
    logLine(text, "ov::cuda::Runtime::init");
    h.information_logged = true;
  }
}

void Runtime::release()
{
  RuntimeHolder& h = holder();
  const ov::thread::Lock lock(h.mutex);
  Runtime* runtime = h.runtime.load();
  if (runtime == nullptr)
    return;
  if (--h.users == 0) {
    // The pointer is cleared after the delete, so isInitialised stays true and the runtime
    // reachable while the destructor runs.
    delete runtime;
    h.runtime.store(nullptr);
    h.ogl_initialised.store(false);
  }
}

bool Runtime::isInitialised() noexcept
{
  return holder().runtime.load() != nullptr;
}

// The list belongs to the runtime: a reference taken here must not be used past the last release.
const std::vector<DevicePtr>& Runtime::devices()
{
  RuntimeHolder& h = holder();
  Runtime* runtime = h.runtime.load();
  return runtime != nullptr ? runtime->_devices : h.no_devices;
}

Runtime& Runtime::current()
{
  return *holder().runtime.load();
}

std::list<Kernel*>& Runtime::GetKernels()
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  return current()._kernels;
}

String Runtime::information()
{
  RuntimeHolder& h = holder();
  const ov::thread::Lock lock(h.mutex);
  if (h.runtime.load() == nullptr)
    return String("CUDA Runtime Information: UNINITIALIZED!");
  const int version = getDriverVersion();
  return "CUDA Runtime Information:\n * CUDA driver version: " + String::number(version / 1000) +
         "." + String::number(version % 1000) + "\n * Devices: " +
         String::number(static_cast<std::uint64_t>(devices().size())) + "\n";
}

void Runtime::markGLInteropInitialised()
{
  holder().ogl_initialised.store(true);
}

// ---- device memory

MemoryBlock* Runtime::allocMemory(std::size_t bytes, const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  return new MemoryBlock(device, bytes);
}

MemoryBlock* Runtime::allocMemory(std::size_t width, std::size_t rows, const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  return new MemoryBlock(device, width, rows, 4);
}

MemoryBlock* Runtime::allocMemory(std::size_t width, std::size_t rows, unsigned element_size,
                                  const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  return new MemoryBlock(device, width, rows, element_size);
}

// Blocks have to be freed before the last release, since the precondition fails once the runtime
// is gone.
void Runtime::freeMemory(MemoryBlock* block)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  delete block;
}

// ---- copies

void Runtime::copy(void* dst, const MemoryBlock& src, std::size_t src_offset, std::size_t bytes)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  const Device::Lock lock(src.device);
  // Device addresses are plain integers, so the offset is counted in bytes whatever the block
  // holds.
  OV_CUDA_CHECK(detail::driver().cuMemcpyDtoH(dst, src.ptr() + src_offset, bytes));
}

void Runtime::copy(void* dst, const MemoryBlock& src, std::size_t bytes)
{
  copy(dst, src, 0, bytes);
}

void Runtime::copy(MemoryBlock& dst, std::size_t dst_offset, const void* src, std::size_t bytes)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  const Device::Lock lock(dst.device);
  OV_CUDA_CHECK(detail::driver().cuMemcpyHtoD(dst.ptr() + dst_offset, src, bytes));
}

void Runtime::copy(MemoryBlock& dst, const void* src, std::size_t bytes)
{
  copy(dst, 0, src, bytes);
}

void Runtime::copy(MemoryBlock& dst, std::size_t dst_offset, const MemoryBlock& src,
                   std::size_t src_offset, std::size_t bytes)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  // Both blocks have to be on one device, which is why locking the source's device covers the
  // destination as well.
  OV_PRECONDITION(src.device->handle() == dst.device->handle());
  const Device::Lock lock(src.device);
  OV_CUDA_CHECK(
      detail::driver().cuMemcpyDtoD(dst.ptr() + dst_offset, src.ptr() + src_offset, bytes));
}

void Runtime::copy(MemoryBlock& dst, const MemoryBlock& src, std::size_t bytes)
{
  copy(dst, 0, src, 0, bytes);
}

// Gathers one element from each of count successive rows, that is, a column. With elem_size 4,
// elem_stride 12 and count 3, bytes 0-3, 12-15 and 24-27 of dst are written from rows pos.y to
// pos.y + 2. The stride serves as the host pitch, so it must be at least elem_size.
void Runtime::copy(void* dst, std::size_t elem_size, std::size_t elem_stride,
                   const MemoryBlock& src, Position pos, std::size_t count)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(src.rows != 0);
  OV_PRECONDITION(elem_size != 0);
  OV_PRECONDITION(elem_stride != 0);
  const Device::Lock lock(src.device);
  copy2D(deviceSide(src, pos, src.pitch()), hostSide(dst, elem_stride), elem_size, count);
}

void Runtime::copy(void* dst, std::size_t width, std::size_t dst_pitch, const MemoryBlock& src,
                   std::size_t src_pitch, Position pos, std::size_t rows)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  const Device::Lock lock(src.device);
  // A block with rows uses its own pitch and src_pitch is ignored; src_pitch counts for a linear
  // block. Such a pitch need not meet the driver's alignment, hence the unaligned copy.
  copy2D(deviceSide(src, pos, src.rows != 0 ? src.pitch() : src_pitch), hostSide(dst, dst_pitch),
         width, rows, true);
}

void Runtime::copy(void* dst, std::size_t width, std::size_t dst_pitch, const MemoryBlock& src,
                   std::size_t src_pitch, std::size_t rows)
{
  copy(dst, width, dst_pitch, src, src_pitch, Position{}, rows);
}

void Runtime::copy(MemoryBlock& dst, Position pos, const void* src, std::size_t width,
                   std::size_t src_pitch, std::size_t rows)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(dst.rows != 0);
  const Device::Lock lock(dst.device);
  copy2D(hostSide(src, src_pitch), deviceSide(dst, pos, dst.pitch()), width, rows);
}

void Runtime::copy(MemoryBlock& dst, std::size_t dst_pitch, const void* src, std::size_t width,
                   std::size_t src_pitch, std::size_t rows)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  const Device::Lock lock(dst.device);
  if (dst_pitch == width && width == src_pitch) {
    OV_CUDA_CHECK(detail::driver().cuMemcpyHtoD(dst.ptr(), src, width * rows));
    return;
  }
  // dst_pitch lays out the rows in a linear block; a pitched block uses its own pitch here.
  copy2D(hostSide(src, src_pitch),
         deviceSide(dst, Position{}, dst.rows != 0 ? dst.pitch() : dst_pitch), width, rows);
}

// ---- OpenGL interop

void Runtime::registerGLBuffer(unsigned buffer)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(buffer != 0);
  markGLInteropInitialised();
  Runtime& runtime = current();
  // Registrations are not counted: a repeated call does nothing, and a single unregisterGLBuffer
  // undoes them all.
  if (runtime._buffers.count(buffer) != 0)
    return;
  MappedBuffer entry;
  OV_CUDA_CHECK(detail::driver().cuGraphicsGLRegisterBuffer(&entry.resource, buffer,
                                                            CU_GRAPHICS_REGISTER_FLAGS_NONE));
  runtime._buffers.emplace(buffer, entry);
}

void Runtime::unregisterGLBuffer(unsigned buffer)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(buffer != 0);
  markGLInteropInitialised();
  Runtime& runtime = current();
  const auto it = runtime._buffers.find(buffer);
  if (it == runtime._buffers.end())
    return;
  const CudaDriverApi& cu = detail::driver();
  // A mapped buffer is unmapped before it is unregistered. The flag is cleared at once so that, if
  // unregistering fails, the destructor does not unmap it a second time.
  if (it->second.mapped) {
    OV_CUDA_CHECK(cu.cuGraphicsUnmapResources(1, &it->second.resource, nullptr));
    it->second.mapped = false;
  }
  OV_CUDA_CHECK(cu.cuGraphicsUnregisterResource(it->second.resource));
  runtime._buffers.erase(it);
}

// Maps the buffer on the first lock and returns its device address and size. Further locks get the
// same mapping: their map_flags and stream are not used, and one unlockGLBuffer ends it for all.
// The address must not be used after that, and OpenGL must leave the buffer alone while it is
// mapped.
void Runtime::lockGLBuffer(unsigned buffer, std::size_t& size, CUdeviceptr& ptr,
                           unsigned map_flags, CUstream stream)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(buffer != 0);
  markGLInteropInitialised();
  Runtime& runtime = current();
  const auto it = runtime._buffers.find(buffer);
  if (it == runtime._buffers.end())
    throwUnexpectedError(__LINE__, __FILE__, CUDA_ERROR_INVALID_HANDLE);
  MappedBuffer& entry = it->second;
  const CudaDriverApi& cu = detail::driver();
  if (!entry.mapped) {
    OV_CUDA_CHECK(cu.cuGraphicsResourceSetMapFlags(entry.resource, map_flags));
    OV_CUDA_CHECK(cu.cuGraphicsMapResources(1, &entry.resource, stream));
    entry.mapped = true;
    // Kept for the destructor, which unmaps a buffer left locked in this same context.
    cu.cuCtxGetCurrent(&entry.context);
  }
  OV_CUDA_CHECK(cu.cuGraphicsResourceGetMappedPointer(&ptr, &size, entry.resource));
}

void Runtime::unlockGLBuffer(unsigned buffer)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(buffer != 0);
  Runtime& runtime = current();
  const auto it = runtime._buffers.find(buffer);
  if (it == runtime._buffers.end() || !it->second.mapped)
    return;
  OV_CUDA_CHECK(detail::driver().cuGraphicsUnmapResources(1, &it->second.resource, nullptr));
  it->second.mapped = false;
}

void Runtime::registerGLBuffer(unsigned buffer, const DevicePtr& device)
{
  const Device::Lock lock(device);
  registerGLBuffer(buffer);
}

void Runtime::unregisterGLBuffer(unsigned buffer, const DevicePtr& device)
{
  const Device::Lock lock(device);
  unregisterGLBuffer(buffer);
}

void Runtime::lockGLBuffer(unsigned buffer, std::size_t& size, CUdeviceptr& ptr,
                           const DevicePtr& device, CUstream stream)
{
  const Device::Lock lock(device);
  // Read-only promises that device code will not write through the address; writing needs the
  // plain form with other flags.
  lockGLBuffer(buffer, size, ptr, CU_GRAPHICS_MAP_RESOURCE_FLAGS_READ_ONLY, stream);
}

void Runtime::unlockGLBuffer(unsigned buffer, const DevicePtr& device)
{
  const Device::Lock lock(device);
  unlockGLBuffer(buffer);
}

// Accepts 2D textures only, and device code must not write to them. The caller has to return the
// handle through unregisterGraphicsResource; unlike buffers, it is not recorded in the runtime, so
// the destructor will not do it.
CUgraphicsResource Runtime::registerGLImage2DReadOnly(unsigned tex_id, const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(tex_id != 0);
  const Device::Lock lock(device);
  CUgraphicsResource result = nullptr;
  OV_CUDA_CHECK(detail::driver().cuGraphicsGLRegisterImage(
      &result, tex_id, kGlTexture2D, CU_GRAPHICS_REGISTER_FLAGS_READ_ONLY));
  OV_CHECKCONDITION(result != 0);
  return result;
}

void Runtime::unregisterGraphicsResource(CUgraphicsResource resrc, const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(resrc != 0);
  const Device::Lock lock(device);
  OV_CUDA_CHECK(detail::driver().cuGraphicsUnregisterResource(resrc));
}

void Runtime::mapGraphicsResources(unsigned count, CUgraphicsResource* resources,
                                   const DevicePtr& device, CUstream stream)
{
  const Device::Lock lock(device);
  OV_CUDA_CHECK(detail::driver().cuGraphicsMapResources(count, resources, stream));
}

void Runtime::unmapGraphicsResources(unsigned count, CUgraphicsResource* resources,
                                     const DevicePtr& device, CUstream stream)
{
  const Device::Lock lock(device);
  OV_CUDA_CHECK(detail::driver().cuGraphicsUnmapResources(count, resources, stream));
}

CUarray Runtime::mapGraphicsResourceToArray(CUgraphicsResource resrc, unsigned array_index,
                                            unsigned mip_level, const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  OV_PRECONDITION(resrc != 0);
  const Device::Lock lock(device);
  CUarray array = nullptr;
  // The resource has to be mapped first. Failure gives null instead of an exception, so callers
  // must test the result.
  if (detail::driver().cuGraphicsSubResourceGetMappedArray(&array, resrc, array_index,
                                                           mip_level) != CUDA_SUCCESS)
    return nullptr;
  return array;
}

// ---- page-locked host memory

void* Runtime::allocPinned(std::size_t bytes, bool write_combined, Device* device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  const Device::Lock lock(device);
  // Portable memory counts as page-locked in every context, not just the current one. Passing a
  // device adds the device-map flag, which isMemoryPinned looks for.
  unsigned flags = CU_MEMHOSTALLOC_PORTABLE;
  if (device != nullptr)
    flags |= CU_MEMHOSTALLOC_DEVICEMAP;
  if (write_combined)
    flags |= CU_MEMHOSTALLOC_WRITECOMBINED;
  void* result = nullptr;
  OV_CUDA_CHECK(detail::driver().cuMemHostAlloc(&result, bytes, flags));
  OV_POSTCONDITION(result != 0);
  return result;
}

void Runtime::freePinned(void* pointer, Device* device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  if (pointer == nullptr)
    return;
  const Device::Lock lock(device);
  OV_CUDA_CHECK(detail::driver().cuMemFreeHost(pointer));
}

MemoryBlock* Runtime::mapPinned(void* pointer, std::size_t bytes, const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  return new MemoryBlock(device, pointer, bytes, 0);
}

MemoryBlock* Runtime::mapPinned(void* pointer, std::size_t width, std::size_t rows,
                                const DevicePtr& device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  return new MemoryBlock(device, pointer, width, rows);
}

// Tests the device-map flag rather than page-locking as such. An address the driver does not know
// makes the query fail, which is read as no flags and so as false.
bool Runtime::isMemoryPinned(void* pointer, Device* device)
{
  OV_PRECONDITION(ov::cuda::Runtime::isInitialised());
  const Device::Lock lock(device);
  unsigned flags = 0;
  if (detail::driver().cuMemHostGetFlags(&flags, pointer) != CUDA_SUCCESS)
    flags = 0;
  return (flags & CU_MEMHOSTALLOC_DEVICEMAP) != 0;
}

} // namespace ov::cuda
