/*
 * Gives kernels a small result area in one of two forms, chosen once at construction. With host
 * mapping, _pinned and _block are the host and device views of the same bytes; without it, _pinned
 * stays null and _block is plain device memory. The later methods test _pinned to choose between
 * direct host access and a copy.
 */
#include "posekit/gpu/detail/ResultStorage.h"

#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/gpu/Runtime.h"

#include <cstring>

namespace ov::cuda::detail {

ResultStorage::ResultStorage(const DevicePtr& device, std::size_t bytes)
    : _device(device), _bytes(bytes), _host(bytes, 0)
{
  if (device->canMapHostMemory()) {
    _pinned = Runtime::allocPinned(bytes, false, device.get());
    try {
      _block.reset(Runtime::mapPinned(_pinned, bytes, device));
    } catch (...) {
      // A destructor does not run for an object whose constructor threw, so the memory is freed
      // here.
      Runtime::freePinned(_pinned, device.get());
      throw;
    }
  } else {
    _block = std::make_shared<MemoryBlock>(device, bytes);
  }
}

ResultStorage::~ResultStorage()
{
  try {
    // The mapped view goes before the page-locked memory it refers to.
    _block.reset();
    if (_pinned != nullptr)
      Runtime::freePinned(_pinned, _device.get());
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

std::uint64_t ResultStorage::address(std::size_t offset) const
{
  return static_cast<std::uint64_t>(_block->ptr()) + offset;
}

void ResultStorage::deliver(AsyncOperation& operation,
                            const std::vector<std::pair<void*, std::size_t>>& outputs,
                            std::size_t bytes_each)
{
  const unsigned char* source = static_cast<const unsigned char*>(_pinned);
  if (source == nullptr) {
    // Queued ahead of the copies below, which take their bytes from _host.
    operation.addReadBack(_host.data(), _block, _bytes);
    source = _host.data();
  }
  for (const auto& [output, offset] : outputs)
    if (output != nullptr)
      operation.addHostCopy(output, source + offset, bytes_each);
}

void ResultStorage::read(void* dst) const
{
  if (_pinned != nullptr)
    std::memcpy(dst, _pinned, _bytes);
  else
    Runtime::copy(dst, *_block, _bytes);
}

void ResultStorage::write(const void* src)
{
  if (_pinned != nullptr)
    std::memcpy(_pinned, src, _bytes);
  else
    Runtime::copy(*_block, src, _bytes);
}

} // namespace ov::cuda::detail
