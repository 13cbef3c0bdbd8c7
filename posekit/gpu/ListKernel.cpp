/*
 * Runs the list entries of the "List" module: sorting, threshold searches and gathering. Each
 * operation checks its length limit, returns early for an empty list, packs device addresses into
 * a parameter struct and launches a single block whose width and shared memory follow from the
 * list length. The sorts, the first-value search and the gathering finish before they return,
 * while findValuesGreaterThan_8U leaves its work on the caller's operation.
 */
#include "posekit/gpu/ListKernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/detail/ResultStorage.h"
#include "posekit/gpu/kernels/ListKernelParams.h"

#include <algorithm>

namespace ov::cuda {

using namespace ov::cuda::kernels;
using ov::string::String;

namespace {

/// The smallest power of two not below n (n >= 1).
unsigned powerOfTwoAbove(std::uint32_t n)
{
  // Gives 8 for 5, 8 for 8 and 1 for 1. Callers limit n to 4034 at most, so the doubling stops at
  // 4096 and cannot overflow.
  unsigned p = 1;
  while (p < n)
    p *= 2;
  return p;
}

} // namespace

// The four bytes of result storage hold the one 32-bit index that firstValueLessThan_8U gets back.
ListKernel::ListKernel(const DevicePtr& device)
    : Kernel(moduleFileName(String("List.cubin"), device), device, true),
      _result(std::make_unique<detail::ResultStorage>(device, 4))
{
}

ListKernel::~ListKernel()
{
  try {
    // A launch may still be writing to _result, so the stream is drained before that storage goes.
    wait();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
  _result.reset();
}

// Shared body of both sorts, which differ in the entry name and the error text. The length limit
// is checked before any device work.
void ListKernel::sort(const char* entry, const char* too_long, MemoryBlock& values, std::uint32_t n,
                      MemoryBlock* second)
{
  if (n > 2048)
    throw ov::exception::NotImplementedException(String(too_long), OV_SOURCE_LOCATION());
  if (n == 0)
    return;
  const Device::Lock lock(device());
  const unsigned p = powerOfTwoAbove(n);
  // A null `second` is passed as address 0. The struct can live on the stack because launch()
  // waits.
  SortParams params{static_cast<std::int32_t>(n), deviceAddressOf(values),
                    second != nullptr ? deviceAddressOf(*second) : 0};
  void* arguments[] = {&params};
  // For n = 300, p is 512, giving 512 threads and 3072 bytes of shared memory. For n = 2048 the
  // threads stay at 512 and the memory is 12288 bytes, still under the cap.
  launch(getFunction(entry), std::min(p, 512u), 1, 1, 1, arguments, std::min(6 * p, 16128u));
}

void ListKernel::sortAscending_8U(MemoryBlock& values, std::uint32_t n, MemoryBlock* second)
{
  sort("sort_ascending_8U_sb",
       "sortAscending_8U currently currently doesn't support sorting lists over multiple "
       "blocks...",
       values, n, second);
}

void ListKernel::sortDescending_8U(MemoryBlock& values, std::uint32_t n, MemoryBlock* second)
{
  sort("sort_descending_8U_sb",
       "sortDescending_8U currently currently doesn't support sorting lists over multiple "
       "blocks...",
       values, n, second);
}

void ListKernel::firstValueLessThan_8U(const MemoryBlock& values, std::uint32_t n,
                                       std::uint8_t threshold, int* result)
{
  if (n > 4034)
    throw ov::exception::NotImplementedException(
        String("firstValueLessThan_8U supports at most 4034 values"), OV_SOURCE_LOCATION());
  // Answered on the host: nothing is launched and _result is not touched.
  if (n == 0) {
    if (result != nullptr)
      *result = -1;
    return;
  }
  const Device::Lock lock(device());
  FirstValueParams params{threshold, deviceAddressOf(values), static_cast<std::int32_t>(n),
                          _result->address()};
  void* arguments[] = {&params};
  // For n = 10 this is 16 threads and 256 bytes, the floor of 64 words; for n = 4034 it is 512
  // threads and 16136 bytes.
  launchAsync(getFunction("first_value_lt_8U"), std::min(powerOfTwoAbove(n), 512u), 1, 1, 1,
              *stream(), arguments, std::max(n, 64u) * 4);
  // Uses the same stream as the launch and comes before the wait, which is what makes *result
  // valid on return.
  _result->deliver(*stream(), {{result, 0}}, 4);
  wait();
}

void ListKernel::findValuesGreaterThan_8U(const std::shared_ptr<AsyncOperation>& operation,
                                          std::uint32_t list_size, const MemoryBlock& values,
                                          std::uint8_t threshold, MemoryBlock& indices,
                                          MemoryBlock& count)
{
  OV_PRECONDITION(list_size <= 512);
  // Neither `indices` nor `count` is written for an empty list, so the caller must not expect a
  // stored 0.
  if (list_size == 0)
    return;
  const Device::Lock lock(device());
  FindValuesParams params{threshold, static_cast<std::int32_t>(list_size), deviceAddressOf(values),
                          deviceAddressOf(indices), deviceAddressOf(count)};
  void* arguments[] = {&params};
  // One thread and one 32-bit word of shared memory per value, so the longest list, 512, takes
  // 2048 bytes.
  launchAsync(getFunction("find_values_gt_8U"), list_size, 1, 1, 1, *operation, arguments,
              list_size * 4);
}

void ListKernel::mapArray(std::uint32_t element_size, const MemoryBlock& src, std::uint32_t n,
                          const MemoryBlock& index, MemoryBlock& dst)
{
  if (n == 0)
    return;
  const Device::Lock lock(device());
  MapArrayParams params{static_cast<std::int32_t>(element_size), deviceAddressOf(src),
                        deviceAddressOf(index), deviceAddressOf(dst)};
  void* arguments[] = {&params};
  // The parameters carry no length: the block width alone tells the entry how many elements to
  // move, one per thread, so n must fit the device's limit on threads per block.
  launch(getFunction("map_array"), n, 1, 1, 1, arguments);
}

} // namespace ov::cuda
