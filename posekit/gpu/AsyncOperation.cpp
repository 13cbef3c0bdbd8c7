/*
 * Puts kernels on one driver stream and runs the host work queued behind them once the stream has
 * drained. launch and the add calls fill Data; isComplete and wait both end in complete(), which
 * works through the lists in order, or in abandon() when the stream reports a failure. The first
 * launch takes a device lock, kept in Data until either of those two releases it, so other threads
 * cannot use the device in between.
 */
#include "posekit/gpu/AsyncOperation.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/Driver.h"

#include <cstring>
#include <list>
#include <utility>

namespace ov::cuda {

using namespace ::platform::gpu;

// Named rather than anonymous: a class of external linkage holds these.
namespace async_operation {

// Only the pointers are kept, so both ranges must stay valid until completion.
struct HostCopy
{
  void* dst;
  const void* src;
  std::size_t bytes;
};

struct ReadBack
{
  void* dst;
  std::shared_ptr<MemoryBlock> block;
  std::size_t bytes;
};

} // namespace async_operation

using async_operation::HostCopy;
using async_operation::ReadBack;

struct AsyncOperation::Data
{
  DevicePtr device;
  std::unique_ptr<Device::Lock> held_lock;
  CUstream stream = nullptr;
  std::list<std::shared_ptr<AsyncOperation>> wait_list;
  std::list<Callback> callbacks;
  std::list<void*> pinned_frees;
  std::list<HostCopy> host_copies;
  std::list<ReadBack> read_backs;

  ~Data()
  {
    try {
      // Destroying the stream takes the device's context, hence the lock; stream is still null
      // when its creation failed in the constructor.
      if (stream != nullptr) {
        const Device::Lock lock(device);
        OV_CUDA_CHECK(detail::driver().cuStreamDestroy(stream));
      }
    } catch (const ov::exception::InternalException& e) {
      ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
    }
    // Pending entries go unrun (read-back blocks are released with them); the held
    // lock goes last.
    wait_list.clear();
    callbacks.clear();
    pinned_frees.clear();
    host_copies.clear();
    read_backs.clear();
    held_lock.reset();
  }
};

AsyncOperation::AsyncOperation(const DevicePtr& device) : _data(std::make_shared<Data>())
{
  _data->device = device;
  const Device::Lock lock(device);
  OV_CUDA_CHECK(detail::driver().cuStreamCreate(&_data->stream, 0));
}

AsyncOperation::~AsyncOperation()
{
  try {
    const Device::Lock lock(_data->device);
    // isComplete() runs the follow-ups itself when the stream is done, so wait() is called only
    // for work still in progress. A failure of either throws and ends in the handlers below.
    if (!isComplete())
      wait();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

void AsyncOperation::launch(CUfunction function, unsigned block_x, unsigned block_y,
                            unsigned block_z, unsigned grid_x, unsigned grid_y, void** parameters,
                            unsigned shared_memory_bytes)
{
  Data& d = *_data;
  // Later launches before a completion reuse this lock, so a single reset releases it.
  if (!d.held_lock)
    d.held_lock = std::make_unique<Device::Lock>(d.device);
  // The driver takes the grid before the block, the reverse of this method's parameters; the grid
  // is always one deep.
  const CUresult result =
      detail::driver().cuLaunchKernel(function, grid_x, grid_y, 1, block_x, block_y, block_z,
                                      shared_memory_bytes, d.stream, parameters, nullptr);
  if (result != CUDA_SUCCESS) {
    abandon();
    throwUnexpectedError(__LINE__, __FILE__, result);
  }
}

void AsyncOperation::addCallback(Callback callback)
{
  _data->callbacks.push_back(std::move(callback));
}

void AsyncOperation::addHostCopy(void* dst, const void* src, std::size_t bytes)
{
  _data->host_copies.push_back(HostCopy{dst, src, bytes});
}

void AsyncOperation::addReadBack(void* dst, const std::shared_ptr<MemoryBlock>& block,
                                 std::size_t bytes)
{
  _data->read_backs.push_back(ReadBack{dst, block, bytes});
}

void AsyncOperation::addWait(const std::shared_ptr<AsyncOperation>& other)
{
  _data->wait_list.push_back(other);
}

void AsyncOperation::addPinnedFree(void* pinned)
{
  _data->pinned_frees.push_back(pinned);
}

bool AsyncOperation::isComplete()
{
  CUresult result = CUDA_SUCCESS;
  {
    // complete() runs inside this scope, so the context stays current for the follow-ups even when
    // nothing was launched and there is no held lock.
    const Device::Lock lock(_data->device);
    result = detail::driver().cuStreamQuery(_data->stream);
    if (result == CUDA_SUCCESS) {
      complete();
      return true;
    }
  }
  if (!(result == CUDA_SUCCESS || result == CUDA_ERROR_NOT_READY)) {
    // The work failed: nothing will complete it, so let go of the device now.
    abandon();
    OV_CHECKCONDITION(result == CUDA_SUCCESS || result == CUDA_ERROR_NOT_READY);
  }
  return false;
}

void AsyncOperation::wait()
{
  CUresult result = CUDA_SUCCESS;
  {
    const Device::Lock lock(_data->device);
    result = detail::driver().cuStreamSynchronize(_data->stream);
    if (result == CUDA_SUCCESS) {
      complete();
      return;
    }
  }
  abandon();
  throwUnexpectedError(__LINE__, __FILE__, result);
}

// Each list is moved out just before it runs. A callback that calls addHostCopy or addReadBack is
// therefore served in this same completion, while one that calls addCallback leaves its entry for
// the next. Two operations that wait for each other also come to an end, since the second visit
// finds the wait list empty.
void AsyncOperation::complete()
{
  Data& d = *_data;
  std::list<std::shared_ptr<AsyncOperation>> waits;
  waits.swap(d.wait_list);
  for (const std::shared_ptr<AsyncOperation>& other : waits)
    other->wait();

  std::list<Callback> callbacks;
  callbacks.swap(d.callbacks);
  for (Callback& callback : callbacks)
    callback(*this); // an empty one throws std::bad_function_call

  std::list<ReadBack> read_backs;
  read_backs.swap(d.read_backs);
  for (ReadBack& entry : read_backs) {
    if (entry.dst != nullptr)
      Runtime::copy(entry.dst, *entry.block, entry.bytes);
    entry.block.reset();
  }
  read_backs.clear();

  // After the read-backs, so a copy may take its source from memory a read-back has just filled,
  // and before the frees, which may release that source.
  std::list<HostCopy> host_copies;
  host_copies.swap(d.host_copies);
  for (const HostCopy& entry : host_copies)
    std::memcpy(entry.dst, entry.src, entry.bytes);

  std::list<void*> frees;
  frees.swap(d.pinned_frees);
  for (void* pinned : frees)
    Runtime::freePinned(pinned, d.device.get());

  // The caller's own scoped lock is still in force here, so the device is not free before that one
  // ends too.
  d.held_lock.reset();
}

void AsyncOperation::abandon() noexcept
{
  Data& d = *_data;
  d.wait_list.clear();
  d.callbacks.clear();
  d.read_backs.clear();
  d.host_copies.clear();
  d.pinned_frees.clear();
  d.held_lock.reset();
}

const DevicePtr& AsyncOperation::device() const noexcept
{
  return _data->device;
}

CUstream AsyncOperation::stream() const noexcept
{
  return _data->stream;
}

bool AsyncOperation::isBusy() const noexcept
{
  // Stays true after the GPU has finished, until isComplete() or wait() is called.
  return _data->held_lock != nullptr;
}

} // namespace ov::cuda
