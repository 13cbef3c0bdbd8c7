#pragma once
// Histogram-of-oriented-gradients features of small gray patches (an eye, the
// region of a pair of glasses) for the SVM classifiers of the eye-closure and
// glasses detectors, after Dalal and Triggs (2005) with a 3 x 3 grid of
// overlapping regions.
//
// The patch of w x h pixels has cells of cw = 0.333 w by ch = 0.333 h (0.333,
// not 1/3); region (col, row) is centred at (cw (col + 0.5), ch (row + 0.5))
// and numbered 3 row + col. Every pixel spreads its gradient magnitude over
// the four regions around its quadrant (detail/GradientCells.h) with the
// bilinear tent weight
//
//   (ch - min(|ch cy - y|, ch)) (cw - min(|cw cx - x|, cw)) / (cw ch)
//
// (centre (cx, cy) in cells, in double, stored as float) times its mask value,
// into the bin of its gradient direction (Gradients.h). The gradients are the
// 5 x 5 derivative-of-Gaussian kernels of sigmas (1, 2) at 0 and pi / 2 over
// the valid region, so a two-pixel frame of the patch has no gradient.
//
// Threading: the object is immutable after construction; computeFeature is
// reentrant (it works in images of its own), so one feature object may serve
// several threads.

#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <vector>

namespace ov::image::ops::ovhog {

class OvHogFeature
{
public:
  static constexpr int NUM_ANGULAR_BINS = 8;
  static constexpr int NUM_REGIONS = 9;

  /// The region weights of a patch of size (w, h) and the regions whose histograms make up the
  /// feature, in feature order.
  /// - requires, in this order: "size[0] >= 0 && size[1] >= 0 && size[0] <=
  ///   OvHogFeature::kMaxPatchCols", and for every region "roi >= 0 && roi < NUM_REGIONS".
  OvHogFeature(const ov::vector::iVector2& size, const std::vector<int>& relevant_rois);

  /// feature[8k + b] := the weighted magnitude sum of bin b over the k-th relevant region.
  /// - requires, in this order: "feature.size() == _relevant_rois.size()*NUM_ANGULAR_BINS",
  ///   "image.size() == _size", "mask.size() == _size";
  /// - checks "_roi_weights_sum[roi] > 0" for every relevant region (Checkcondition failed: a
  ///   region that no pixel reaches, as in patches under 3 pixels across), before anything is
  ///   computed;
  /// - a patch under 5 x 5 then fails "src.cols() >= kernel.cols()" or
  ///   "src.rows() >= kernel.rows()".
  void computeFeature(const Image<GRAY_32F>& image, const Image<GRAY_32F>& mask,
                      ov::vector::dVector& feature) const;
  /// The same into a new vector of featureSize() values.
  ov::vector::dVector computeFeature(const Image<GRAY_32F>& image,
                                     const Image<GRAY_32F>& mask) const;

  const ov::vector::iVector2& size() const noexcept { return _size; }
  const std::vector<int>& relevantRois() const noexcept { return _relevant_rois; }
  unsigned featureSize() const noexcept
  {
    return static_cast<unsigned>(_relevant_rois.size()) * NUM_ANGULAR_BINS;
  }
  /// 4w x h: pixel (x, y) holds its four region weights at columns 4x to 4x + 3, in the
  /// order of its quadrant's regions.
  const Image<GRAY_32F>& regionWeights() const noexcept { return _region_weights; }
  /// The sum of a region's weights over all pixels.
  double roiWeightsSum(int roi) const { return _roi_weights_sum.at(static_cast<unsigned>(roi)); }

  static constexpr int kMaxPatchCols = 0x7FFFFFFF / 4;

private:
  ov::vector::iVector2 _size;
  Image<GRAY_32F> _region_weights;
  std::array<double, NUM_REGIONS> _roi_weights_sum{};
  // Mirrored, so that the padded convolution correlates with the derivative patterns.
  Image<GRAY_32F> _kernel_x;
  Image<GRAY_32F> _kernel_y;
  std::vector<int> _relevant_rois;
};

} // namespace ov::image::ops::ovhog
