/*
 * Allocates, wraps, copies and frees device memory. Constructors that allocate keep the new
 * address in a local variable until it is usable and free it by hand on failure, because no
 * destructor runs for a half-built block. The external flag decides ownership: copying an external
 * block shares its address, copying an owned one makes new memory, and destruction frees owned
 * memory alone.
 */
#include "posekit/gpu/MemoryBlock.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/Driver.h"

namespace ov::cuda {

using namespace ::platform::gpu;

// With `external` false the block takes over `ptr`, and its destructor frees it.
MemoryBlock::MemoryBlock(CUdeviceptr ptr, std::size_t size, const DevicePtr& device_,
                         bool external)
    : device(device_), _ptr(ptr), _external(external), _width(size), _pitch(size)
{
}

MemoryBlock::MemoryBlock(const DevicePtr& device_, std::size_t size)
    : device(device_), _width(size), _pitch(size)
{
  const Device::Lock lock(device);
  const CudaDriverApi& cu = detail::driver();
  CUdeviceptr ptr = 0;
  OV_CUDA_CHECK(cu.cuMemAlloc(&ptr, size));
  const CUresult cleared = cu.cuMemsetD8(ptr, 0, size);
  // The allocation succeeded but the block will not exist, so the memory is returned before
  // throwing.
  if (cleared != CUDA_SUCCESS) {
    cu.cuMemFree(ptr);
    throwUnexpectedError(__LINE__, __FILE__, cleared);
  }
  _ptr = ptr;
}

MemoryBlock::MemoryBlock(const DevicePtr& device_, std::size_t width, std::size_t rows_,
                         unsigned element_size)
    : device(device_), rows(rows_), _width(width), _element_size(element_size)
{
  const Device::Lock lock(device);
  const CudaDriverApi& cu = detail::driver();
  CUdeviceptr ptr = 0;
  std::size_t pitch = 0;
  OV_CUDA_CHECK(cu.cuMemAllocPitch(&ptr, &pitch, width, rows, element_size));
  _ptr = ptr;
  _pitch = pitch;
  // From here on a failure must give the allocation back; the handler tests ptr because the first
  // check can fail with no memory at all.
  try {
    OV_CHECKCONDITION(ptr != 0);
    OV_CHECKCONDITION(_pitch != 0);
    // Clears `width` bytes per row; the padding up to the pitch keeps whatever it held.
    OV_CUDA_CHECK(cu.cuMemsetD2D8(ptr, _pitch, 0, width, rows));
  } catch (...) {
    if (ptr != 0)
      cu.cuMemFree(ptr);
    throw;
  }
}

MemoryBlock::MemoryBlock(const MemoryBlock& other)
    : device(other.device), rows(other.rows), _ptr(other._ptr), _external(other._external),
      _width(other._width), _element_size(other._element_size), _pitch(other._pitch)
{
  if (_external)
    return;
  // The address copied by the initialisers belongs to the other block; an owned copy needs its
  // own.
  _ptr = 0;
  const Device::Lock lock(device);
  const CudaDriverApi& cu = detail::driver();
  CUdeviceptr ptr = 0;
  if (rows != 0) {
    std::size_t pitch = 0;
    OV_CUDA_CHECK(cu.cuMemAllocPitch(&ptr, &pitch, _width, rows, _element_size));
    // The driver picks the pitch anew, so it need not equal the source's. That is why the copy
    // below goes by rows with a pitch for each side.
    _pitch = pitch;
  } else {
    OV_CUDA_CHECK(cu.cuMemAlloc(&ptr, _width));
  }
  CUresult copied = CUDA_SUCCESS;
  if (rows != 0) {
    CUDA_MEMCPY2D copy;
    copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.srcDevice = other._ptr;
    copy.srcPitch = other._pitch;
    copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    copy.dstDevice = ptr;
    copy.dstPitch = _pitch;
    copy.WidthInBytes = _width;
    copy.Height = rows;
    copied = cu.cuMemcpy2D(&copy);
  } else {
    copied = cu.cuMemcpyDtoD(ptr, other._ptr, _width);
  }
  if (copied != CUDA_SUCCESS) {
    cu.cuMemFree(ptr);
    throwUnexpectedError(__LINE__, __FILE__, copied);
  }
  _ptr = ptr;
}

// The host memory stays with whoever allocated it and must outlive this block. Rows are taken as
// tightly packed.
MemoryBlock::MemoryBlock(const DevicePtr& device_, void* pinned_host, std::size_t width,
                         std::size_t rows_)
    : device(device_), rows(rows_), _external(true), _width(width), _pitch(width)
{
  const Device::Lock lock(device);
  CUdeviceptr ptr = 0;
  OV_CUDA_CHECK(detail::driver().cuMemHostGetDevicePointer(&ptr, pinned_host, 0));
  _ptr = ptr;
  OV_POSTCONDITION(ptr != 0);
}

MemoryBlock::MemoryBlock(CUdeviceptr ptr, std::size_t width, std::size_t rows_,
                         const DevicePtr& device_, bool external)
    : device(device_), rows(rows_), _ptr(ptr), _external(external), _width(width), _pitch(width)
{
}

MemoryBlock::~MemoryBlock()
{
  try {
    // Once the runtime is gone the driver must not be called for this address, and an address of 0
    // marks a placeholder with nothing to free.
    if (Runtime::isInitialised() && !_external && _ptr != 0) {
      const Device::Lock lock(device);
      OV_CUDA_CHECK(detail::driver().cuMemFree(_ptr));
    }
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

} // namespace ov::cuda
