#pragma once
// Normalised cross-correlation of 8-bit templates on the device: many features
// searched at once (ncc2), each a template cut around its centre in a template
// image and matched inside a search window of a source image, with a sub-pixel
// refinement by a quadratic fitted to the 3 x 3 scores at the peak; and the
// correlation image of one template over a rectangle (ncc).
//
// One thread uses a kernel at a time; ncc2's results and output blocks must
// stay alive until its operation completes.

#include "posekit/gpu/Kernel.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace ov::cuda {

/// One feature of ncc2.
struct NccData
{
  /// Inputs of the centres form, in source and template pixels.
  ov::vector::dVector2 search_centre{0.0, 0.0};
  ov::vector::dVector2 template_centre{0.0, 0.0};
  /// The best match in the source, refined by subpixel_offset.
  ov::vector::dVector2 peak{0.0, 0.0};
  /// template_centre minus the centre of the integer template rectangle, in [-0.5, 0.5].
  ov::vector::dVector2 template_offset{0.0, 0.0};
  ov::vector::dVector2 subpixel_offset{0.0, 0.0};
  float score = 0.0f;
  /// c0..c5 of c0 x² + c1 xy + c2 y² + c3 x + c4 y + c5 at the peak, in absolute
  /// source pixels; empty without refinement.
  std::vector<double> coefficients;
  /// The centre of the best window.
  ov::vector::dVector2 raw_peak{0.0, 0.0};
  /// 0 found, 3 not found.
  std::int32_t status = 0;
};

using NccResults = std::shared_ptr<std::vector<NccData>>;

class NccKernel : public Kernel
{
public:
  using iVector2 = ov::vector::iVector2;
  using iRect2D = ov::geom::iRect2D;
  using ImageCode = ov::image::ImageCode;

  explicit NccKernel(const DevicePtr& device);
  ~NccKernel() override;

  /// Optional per-feature outputs of ncc2 (null clears): the scores (float),
  /// the refined positions (two floats), the template pixel sums (32-bit).
  void setScores(const std::shared_ptr<MemoryBlock>& block);
  void setPositions(const std::shared_ptr<MemoryBlock>& block);
  void setTemplateSums(const std::shared_ptr<MemoryBlock>& block);

  /// Searches n features on `operation`; the results are written when it completes.
  /// requires: "results.size() == feature_count"; for n > 0 pitched GRAY_8U images.
  void ncc2(const std::shared_ptr<AsyncOperation>& operation, const iVector2& src_size,
            ImageCode src_code, const MemoryBlock& src, const iVector2& tpl_size,
            ImageCode tpl_code, const MemoryBlock& tpl, std::uint32_t feature_count,
            const MemoryBlock* index, const MemoryBlock& search_centres,
            const iVector2& search_size, const MemoryBlock& template_centres,
            const iVector2& template_size, const NccResults& results, bool subpixel);
  /// As above on the kernel's own operation; waits.
  void ncc2(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
            const iVector2& tpl_size, ImageCode tpl_code, const MemoryBlock& tpl,
            std::uint32_t feature_count, const MemoryBlock* index,
            const MemoryBlock& search_centres, const iVector2& search_size,
            const MemoryBlock& template_centres, const iVector2& template_size,
            const NccResults& results, bool subpixel);
  /// With the centres taken from the results; waits.
  void ncc2(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
            const iVector2& search_size, const iVector2& tpl_size, ImageCode tpl_code,
            const MemoryBlock& tpl, const iVector2& template_size, const NccResults& results,
            bool subpixel);

  /// The score of the template rectangle at every window position of the source
  /// rectangle into a GRAY_32F image of (source size - template size + 1). Returns
  /// 1 when a rectangle leaves its image (nothing launched), 2 when the template
  /// has no variance, else 0.
  virtual int ncc(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                  const iRect2D& src_roi, const iVector2& tpl_size, ImageCode tpl_code,
                  const MemoryBlock& tpl, const iRect2D& tpl_roi, ImageCode dst_code,
                  MemoryBlock& dst);

  struct Data;

private:
  std::shared_ptr<Data> _data;
};

} // namespace ov::cuda
