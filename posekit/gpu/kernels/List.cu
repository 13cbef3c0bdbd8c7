// The list kernel's module: search, sort and gathering of lists.
#include "posekit/gpu/kernels/DeviceThread.h"
#include "posekit/gpu/kernels/ListKernelElements.h"

using namespace ov::cuda::kernels;

extern "C" __global__ void find_values_gt_8U(const FindValuesParams p)
{
  list::findValuesGreaterThan(p, DeviceBlock{});
}
extern "C" __global__ void map_array(const MapArrayParams p)
{
  list::mapArray(p, gridThread());
}
extern "C" __global__ void sort_ascending_8U_sb(const SortParams p)
{
  list::sortValues(p, false, DeviceBlock{});
}
extern "C" __global__ void sort_descending_8U_sb(const SortParams p)
{
  list::sortValues(p, true, DeviceBlock{});
}
extern "C" __global__ void first_value_lt_8U(const FirstValueParams p)
{
  list::firstValueLessThan(p, DeviceBlock{});
}
