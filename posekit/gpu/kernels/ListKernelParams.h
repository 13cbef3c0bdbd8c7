#pragma once
// The parameter blocks of the list kernel's entries (see ImageKernelParams.h).

#include <cstdint>

namespace ov::cuda::kernels {

/// find_values_gt_8U: the indices of the values above the threshold, ascending,
/// and their count.
struct FindValuesParams
{
  std::uint32_t threshold;
  std::int32_t n;
  std::uint64_t values, indices, count;
};

/// map_array: destination element i = source element index[i], for one thread per element.
struct MapArrayParams
{
  std::int32_t element_size;
  std::uint64_t src, index, dst;
};

/// sort_ascending_8U_sb and sort_descending_8U_sb: n bytes sorted, equal values
/// keeping their order, and the 32-bit words of the second block (0: none)
/// moved along.
struct SortParams
{
  std::int32_t n;
  std::uint64_t values, second;
};

/// first_value_lt_8U: the index of the first value below the threshold, or -1.
struct FirstValueParams
{
  std::uint32_t threshold;
  std::uint64_t values;
  std::int32_t n;
  std::uint64_t result;
};

} // namespace ov::cuda::kernels
