#pragma once
// Search, sort and gathering of device lists: indices of the bytes above a
// threshold, the first byte below one, single-block sorts of bytes (with a
// second list of 32-bit words moved along), and gathering by an index list.
//
// One thread uses a kernel at a time.

#include "posekit/gpu/Kernel.h"

#include <cstdint>
#include <memory>

namespace ov::cuda {

namespace detail {
class ResultStorage;
}

class ListKernel : public Kernel
{
public:
  explicit ListKernel(const DevicePtr& device);
  ~ListKernel() override;

  /// Values ascending (equal values keep their order); `second` (32-bit words,
  /// may be null) is permuted with them. Waits. 0 values do nothing.
  /// Throws NotImplementedException for more than 2048 values.
  virtual void sortAscending_8U(MemoryBlock& values, std::uint32_t n, MemoryBlock* second);
  /// As sortAscending_8U, descending.
  virtual void sortDescending_8U(MemoryBlock& values, std::uint32_t n, MemoryBlock* second);
  /// The index of the first of the n values below the threshold, or -1, into
  /// *result (when not null) once the call returns. 0 values give -1.
  /// Throws NotImplementedException for more than 4034 values.
  virtual void firstValueLessThan_8U(const MemoryBlock& values, std::uint32_t n,
                                     std::uint8_t threshold, int* result);

  /// The ascending indices (32-bit) of the values above the threshold into
  /// `indices` and their count (32-bit) into `count`, on `operation`.
  /// requires: "list_size <= 512".
  void findValuesGreaterThan_8U(const std::shared_ptr<AsyncOperation>& operation,
                                std::uint32_t list_size, const MemoryBlock& values,
                                std::uint8_t threshold, MemoryBlock& indices, MemoryBlock& count);
  /// dst[i] = src[index[i]] for i < n, elements of `element_size` bytes; `index`
  /// and `dst` may be one block (element size 4). Waits.
  void mapArray(std::uint32_t element_size, const MemoryBlock& src, std::uint32_t n,
                const MemoryBlock& index, MemoryBlock& dst);

private:
  void sort(const char* entry, const char* too_long, MemoryBlock& values, std::uint32_t n,
            MemoryBlock* second);

  std::unique_ptr<detail::ResultStorage> _result;
};

} // namespace ov::cuda
