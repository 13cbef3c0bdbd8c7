#pragma once
// Private to posekit/imagetransform: the checks and the sizing that every
// kernel preparation and every map kernel begins with. The checks are macros so
// that a failure names the kernel itself.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/imagetransform/NccKernels.h"
#include "posekit/imagetransform/detail/NccMapFrame.h"

#include <cstdint>

namespace ov::image::ops::stats::detail {

/// Sizes kernel's image for tpl_roi and sets its cols, rows and offset.
void shapeNccKernel(const ov::vector::dVector2& offset, const ov::geom::iRect2D& tpl_roi,
                    NccKernel& kernel);
/// Stores the sums and returns 2 for a flat template (n·Σt² − (Σt)² == 0), else 0.
int finishNccKernel(std::int64_t sum, std::int64_t sum_squares, NccKernel& kernel);

/// Sizes the workspace images and result_map for src_roi (the ring with ring_slots rows) and
/// describes them for a map loop.
NccMapFrame beginNccMap(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                        NccWorkspace& workspace, Image<GRAY_32F>& result_map, bool exact_size,
                        std::int32_t ring_slots);

} // namespace ov::image::ops::stats::detail

// The checks of a preparation after its width check, with the kernel image sized in
// between, as the callers of the preparations expect them; declares tpl_area.
// clang-format off
#define PK_NCC_KERNEL_PRECONDITIONS(tpl, offset, tpl_roi, kernel)                                  \
  OV_PRECONDITION(!tpl_roi.isEmpty());                                                             \
  OV_PRECONDITION(tpl_roi.isInside(tpl.rect()));                                                   \
  ::ov::image::ops::stats::detail::shapeNccKernel(offset, tpl_roi, kernel);                        \
  const std::int64_t tpl_area = tpl_roi.area();                                                    \
  OV_PRECONDITION(tpl_area<(2<<15))
// clang-format on

// The checks of a map kernel: the rectangle, a prepared kernel that fits it.
#define PK_NCC_MAP_PRECONDITIONS(src, src_roi, workspace)                                          \
  OV_PRECONDITION(src_roi.isInside(src.rect()));                                                   \
  OV_PRECONDITION(workspace.kernel.cols > 0 && workspace.kernel.rows > 0);                         \
  OV_PRECONDITION(src_roi.cols() >= workspace.kernel.cols &&                                       \
                  src_roi.rows() >= workspace.kernel.rows)
