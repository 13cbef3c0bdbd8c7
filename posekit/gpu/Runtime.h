#pragma once
// The process-wide entry of the GPU layer.
//
// The runtime finds out once whether CUDA can be used (isSupported), owns one
// context per usable device, keeps the list of live kernels, hands out device
// memory, copies between host and device, shares OpenGL buffers and textures
// with the driver and manages page-locked host memory. On machines without the
// driver isSupported() answers false, init() does nothing, and callers take their
// CPU paths; every operation marked (init) then fails its precondition
// "ov::cuda::Runtime::isInitialised()".
//
// Usable devices are those of compute capability 7.5 and later: the GPU modules
// are built for 7.5 (and compile on later devices), so earlier devices are left
// out of the device list.
//
// Threading: isSupported, init, release and information serialise on the
// runtime's recursive mutex. The other operations take the lock of the device
// they use; the mapped-buffer table and the kernel list are used by the threads
// that own the GPU work, one at a time. A thread using OpenGL interop has its
// OpenGL context current.

#include "platform/gpu/CudaDriver.h"
#include "posekit/foundation/String.h"
#include "posekit/gpu/Device.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace ov::cuda {

class Kernel;
class MemoryBlock;

/// The driver's version number as it reports it (13000 for 13.0). Needs the
/// driver: ask Runtime::isSupported() first.
int getDriverVersion();

class Runtime
{
public:
  /// A byte column and row in a pitched block.
  struct Position
  {
    std::size_t x = 0;
    std::size_t y = 0;
  };

  // ---- lifetime and queries

  /// Whether a usable device exists. The first call creates and destroys a
  /// runtime to find out; later calls return the answer.
  static bool isSupported();
  /// Counts one user and creates the runtime when none exists; does nothing when
  /// CUDA is not supported. With OpenGL on an existing runtime, the check
  /// "ogl_initialised" requires that the runtime was made with OpenGL or that a
  /// GL-buffer call has happened since.
  static void init(bool with_opengl);
  /// One user less; the last destroys the runtime.
  static void release();
  static bool isInitialised() noexcept;
  /// The usable devices in ordinal order (empty without a runtime).
  static const std::vector<DevicePtr>& devices();
  /// The live kernels (init).
  static std::list<Kernel*>& GetKernels();
  /// "CUDA Runtime Information:", the driver version and the device count, one
  /// line each; "CUDA Runtime Information: UNINITIALIZED!" without a runtime.
  static ov::string::String information();

  // ---- device memory: new blocks owned by the caller (init)

  static MemoryBlock* allocMemory(std::size_t bytes, const DevicePtr& device);
  static MemoryBlock* allocMemory(std::size_t width, std::size_t rows, const DevicePtr& device);
  static MemoryBlock* allocMemory(std::size_t width, std::size_t rows, unsigned element_size,
                                  const DevicePtr& device);
  /// Deletes the block; null is allowed.
  static void freeMemory(MemoryBlock* block);

  // ---- synchronous copies (init), under the lock of the block's device

  static void copy(void* dst, const MemoryBlock& src, std::size_t src_offset, std::size_t bytes);
  static void copy(void* dst, const MemoryBlock& src, std::size_t bytes);
  static void copy(MemoryBlock& dst, std::size_t dst_offset, const void* src, std::size_t bytes);
  static void copy(MemoryBlock& dst, const void* src, std::size_t bytes);
  /// requires: "src.device->handle() == dst.device->handle()".
  static void copy(MemoryBlock& dst, std::size_t dst_offset, const MemoryBlock& src,
                   std::size_t src_offset, std::size_t bytes);
  static void copy(MemoryBlock& dst, const MemoryBlock& src, std::size_t bytes);
  /// Gathers `count` elements of `elem_size` bytes, one per row of a pitched
  /// block from `pos` down, into host memory `elem_stride` bytes apart.
  /// requires, in order: "src.rows != 0", "elem_size != 0", "elem_stride != 0".
  static void copy(void* dst, std::size_t elem_size, std::size_t elem_stride,
                   const MemoryBlock& src, Position pos, std::size_t count);
  /// A rectangle of `rows` rows of `width` bytes from the block at `pos` (its
  /// pitch when it has rows, else `src_pitch`) into host memory of `dst_pitch`.
  static void copy(void* dst, std::size_t width, std::size_t dst_pitch, const MemoryBlock& src,
                   std::size_t src_pitch, Position pos, std::size_t rows);
  static void copy(void* dst, std::size_t width, std::size_t dst_pitch, const MemoryBlock& src,
                   std::size_t src_pitch, std::size_t rows);
  /// A host rectangle into a pitched block at `pos`. requires: "dst.rows != 0".
  static void copy(MemoryBlock& dst, Position pos, const void* src, std::size_t width,
                   std::size_t src_pitch, std::size_t rows);
  /// A host rectangle to the block's origin: one linear copy of width × rows
  /// bytes when `dst_pitch`, `width` and `src_pitch` are equal; else a 2D copy
  /// whose destination pitch is the block's when it has rows, else `dst_pitch`.
  static void copy(MemoryBlock& dst, std::size_t dst_pitch, const void* src, std::size_t width,
                   std::size_t src_pitch, std::size_t rows);

  // ---- OpenGL interop (init); the calling thread has the OpenGL context current

  /// requires: "buffer != 0" (each GL-buffer call).
  static void registerGLBuffer(unsigned buffer);
  static void unregisterGLBuffer(unsigned buffer);
  /// Maps the registered buffer on the stream with the map flags and records it
  /// as mapped; a buffer already mapped stays mapped as it is.
  static void lockGLBuffer(unsigned buffer, std::size_t& size, ::platform::gpu::CUdeviceptr& ptr,
                           unsigned map_flags, ::platform::gpu::CUstream stream);
  /// Unmaps a buffer recorded as mapped; does nothing otherwise.
  static void unlockGLBuffer(unsigned buffer);
  /// The same under a lock of the device; lockGLBuffer maps read-only.
  static void registerGLBuffer(unsigned buffer, const DevicePtr& device);
  static void unregisterGLBuffer(unsigned buffer, const DevicePtr& device);
  static void lockGLBuffer(unsigned buffer, std::size_t& size, ::platform::gpu::CUdeviceptr& ptr,
                           const DevicePtr& device, ::platform::gpu::CUstream stream);
  static void unlockGLBuffer(unsigned buffer, const DevicePtr& device);
  /// A GL_TEXTURE_2D registered read-only. requires: "tex_id != 0".
  static ::platform::gpu::CUgraphicsResource registerGLImage2DReadOnly(unsigned tex_id,
                                                                       const DevicePtr& device);
  /// requires: "resrc != 0".
  static void unregisterGraphicsResource(::platform::gpu::CUgraphicsResource resrc,
                                         const DevicePtr& device);
  static void mapGraphicsResources(unsigned count, ::platform::gpu::CUgraphicsResource* resources,
                                   const DevicePtr& device, ::platform::gpu::CUstream stream);
  static void unmapGraphicsResources(unsigned count, ::platform::gpu::CUgraphicsResource* resources,
                                     const DevicePtr& device, ::platform::gpu::CUstream stream);
  /// The array of a mapped image; 0 when the driver refuses. requires: "resrc != 0".
  static ::platform::gpu::CUarray
  mapGraphicsResourceToArray(::platform::gpu::CUgraphicsResource resrc, unsigned array_index,
                             unsigned mip_level, const DevicePtr& device);

  // ---- page-locked host memory (init); `device` may be null

  /// Portable always, mapped on the device when one is given, write-combined
  /// when asked. Postcondition "result != 0".
  static void* allocPinned(std::size_t bytes, bool write_combined, Device* device);
  /// Null does nothing.
  static void freePinned(void* pointer, Device* device);
  static MemoryBlock* mapPinned(void* pointer, std::size_t bytes, const DevicePtr& device);
  static MemoryBlock* mapPinned(void* pointer, std::size_t width, std::size_t rows,
                                const DevicePtr& device);
  /// Whether the memory was allocated mapped on a device (a failed query: no).
  static bool isMemoryPinned(void* pointer, Device* device);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

private:
  explicit Runtime(bool with_opengl);
  static Runtime& current();
  static void markGLInteropInitialised();

  struct MappedBuffer
  {
    ::platform::gpu::CUgraphicsResource resource = nullptr;
    bool mapped = false;
    /// The context current when it was mapped, to unmap it in.
    ::platform::gpu::CUcontext context = nullptr;
  };

  std::vector<DevicePtr> _devices;
  std::list<Kernel*> _kernels;
  std::map<unsigned, MappedBuffer> _buffers;
  bool _modules_registered = false;
};

} // namespace ov::cuda
