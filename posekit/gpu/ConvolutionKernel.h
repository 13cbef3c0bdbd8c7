#pragma once
// Filters of 8-bit and float device images: an M x N convolution (with the
// 3 x 3 edge kernel as one use), a separable box filter, and the maximum of a
// window evaluated only at given points.
//
// One thread uses a kernel at a time; an asynchronous call's blocks must stay
// alive until its operation completes.

#include "posekit/gpu/Kernel.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <memory>

namespace ov::cuda {

class ConvolutionKernel : public Kernel
{
public:
  using iVector2 = ov::vector::iVector2;
  using iRect2D = ov::geom::iRect2D;
  using ImageCode = ov::image::ImageCode;

  /// Makes the edge kernel (-1 -1 -1; -1 8 -1; -1 -1 -1).
  explicit ConvolutionKernel(const DevicePtr& device);
  ~ConvolutionKernel() override;

  /// For each pixel of src_roi, scale x the sum of kernel x pixel over the
  /// kernel placed with its anchor on the pixel (clamped addressing), rounded
  /// and saturated for GRAY_8U, into the destination at dst_pos; on `operation`.
  /// requires: "src_roi.isInside(ov::image::Rect(ov::vector::iVector2(0,0), src_size))";
  /// codes equal and GRAY_8U or GRAY_32F, else Exception "Unsupported pixel
  /// format combination!".
  void convolution(const std::shared_ptr<AsyncOperation>& operation, const iVector2& src_size,
                   ImageCode src_code, const MemoryBlock& src, const iRect2D& src_roi,
                   const MemoryBlock& kernel, const iVector2& kernel_size, const iVector2& anchor,
                   const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                   const iVector2& dst_pos, float scale);
  /// The convolution with the edge kernel, anchor (1, 1) and scale 1/16.
  void edgeFilter(const std::shared_ptr<AsyncOperation>& operation, const iVector2& src_size,
                  ImageCode src_code, const MemoryBlock& src, const iRect2D& src_roi,
                  const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                  const iVector2& dst_pos);
  /// The mean of the (2 rx + 1) x (2 ry + 1) pixels around each pixel of
  /// src_roi (inside the image), read from src_roi grown by the radius and
  /// clipped to the image, whose border pixels repeat beyond it; GRAY_8U means
  /// are rounded. Waits.
  /// requires: "src_roi.intersect(ov::image::Rect(ov::vector::iVector2(0,0), src_size))",
  /// "src_code == dst_code"; other codes than GRAY_8U and GRAY_32F throw
  /// std::runtime_error "Unsupported pixel format!".
  void filterBox(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                 const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                 MemoryBlock& dst, const iVector2& dst_pos, const iVector2& radius);
  /// filterBox from a copy of the image into the image itself.
  void filterBoxInPlace(const iVector2& size, ImageCode code, MemoryBlock& image,
                        const iRect2D& roi, const iVector2& radius);
  /// For each of the points (two 32-bit integers, or two floats rounded to
  /// nearest, each) the largest pixel of the window of `radius` around it, read
  /// clamped to src_roi grown by the radius and clipped to the image, as one
  /// byte per point. GRAY_8U only. Waits; no points, nothing.
  void filterMaxAtPoints(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                         const iRect2D& src_roi, std::uint32_t point_count,
                         const MemoryBlock& points, int radius, MemoryBlock& output,
                         bool float_points = false);
  void filterMaxAtPointsF(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                          const iRect2D& src_roi, std::uint32_t point_count,
                          const MemoryBlock& points, int radius, MemoryBlock& output);

private:
  std::unique_ptr<MemoryBlock> _edge_kernel;
};

} // namespace ov::cuda
