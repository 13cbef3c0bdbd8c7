/*
 * Chooses the template preparation and the map kernel by template width and processor features,
 * then calls the choice through a function pointer. The two selectors depend on their arguments
 * alone, so any feature combination can be tried on any machine.
 */
#include "posekit/foundation/CpuInfo.h"
#include "posekit/imagetransform/NccKernels.h"

namespace ov::image::ops::stats {

using ov::geom::iRect2D;
using ov::platform::CpuInfo;

NccKernelPreparation selectNccKernelPreparation(std::int32_t cols, bool has_sse2) noexcept
{
  if (!has_sse2)
    return &nccKernelMxN_scalar;
  if (cols == 8)
    return &nccKernel8xN_sse2;
  if (cols == 9)
    return &nccKernel9xN_sse2;
  return &nccKernelMxN_sse2;
}

NccMapKernel selectNccMapKernel(std::int32_t cols, bool has_sse2, bool has_ssse3) noexcept
{
  // Tested ahead of SSE2 because it is the narrowest case: width 9 without SSSE3 falls through to
  // ncc9xN_sse2, and width 8 has no SSSE3 form.
  if (cols == 9 && has_ssse3)
    return &ncc9xN_ssse3;
  if (!has_sse2)
    return &nccMxN_scalar;
  if (cols == 8)
    return &ncc8xN_sse2;
  if (cols == 9)
    return &ncc9xN_sse2;
  return &nccMxN_sse2;
}

int nccKernelDispatch(const Image<GRAY_8U>& tpl, const ov::vector::dVector2& offset,
                      const iRect2D& tpl_roi, NccKernel& kernel)
{
  const bool has_sse2 = ov::platform::cpuInfo()->hasFeature(CpuInfo::SSE2);
  return selectNccKernelPreparation(tpl_roi.cols(), has_sse2)(tpl, offset, tpl_roi, kernel);
}

void nccDispatch(const Image<GRAY_8U>& src, const iRect2D& src_roi, NccWorkspace& workspace,
                 Image<GRAY_32F>& result_map, bool exact_size)
{
  // Function-local statics are initialised once, even when several threads make the first call
  // together.
  static const bool has_sse2 = ov::platform::cpuInfo()->hasFeature(CpuInfo::SSE2);
  static const bool has_ssse3 = ov::platform::cpuInfo()->hasFeature(CpuInfo::SSSE3);
  // The width comes from the prepared kernel, so workspace.kernel must be filled before this call.
  selectNccMapKernel(workspace.kernel.cols, has_sse2, has_ssse3)(src, src_roi, workspace,
                                                                 result_map, exact_size);
}

} // namespace ov::image::ops::stats
