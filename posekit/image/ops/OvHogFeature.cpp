/*
 * Computes a gradient orientation histogram for chosen regions of a fixed-size patch. The
 * constructor prepares what depends on the patch size alone: four region weights per pixel, their
 * totals and two derivative kernels. computeFeature then filters an image, spreads each pixel's
 * masked gradient magnitude over four regions and copies out the chosen ones. Both passes must
 * split the patch into quadrants identically, or weights would be credited to the wrong regions.
 */
#include "posekit/image/ops/OvHogFeature.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/detail/GradientCells.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/ops/Gradients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ov::image::ops::ovhog {

using ov::image::detail::cellCentreX;
using ov::image::detail::cellCentreY;
using ov::image::detail::gridQuadrant;
using ov::image::detail::kGridCells;
using ov::image::detail::kQuadrantCells;
using ov::vector::iVector2;

namespace {

// Four floats are stored side by side per pixel, hence the fourfold width. The check sits here
// because the constructor's initialiser list sizes the weight image before its body runs.
iVector2 weightImageSize(const iVector2& size)
{
  OV_PRECONDITION(size[0] >= 0 && size[1] >= 0 && size[0] <= OvHogFeature::kMaxPatchCols);
  return iVector2(4 * size[0], size[1]);
}

const float* floatRow(const ImageBase& image, std::int32_t y)
{
  return reinterpret_cast<const float*>(image.rowPointer(y));
}

} // namespace

OvHogFeature::OvHogFeature(const iVector2& size, const std::vector<int>& relevant_rois)
    : _size(size), _region_weights(weightImageSize(size)), _relevant_rois(relevant_rois)
{
  static_assert(NUM_REGIONS == kGridCells);
  for (const int roi : _relevant_rois)
    OV_PRECONDITION(roi >= 0 && roi < NUM_REGIONS);
  const std::int32_t w = size[0];
  const std::int32_t h = size[1];
  const double cw = 0.333 * w;
  const double ch = 0.333 * h;
  for (std::int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<float*>(_region_weights.rowPointer(y));
    for (std::int32_t x = 0; x < w; ++x) {
      const int* cells = kQuadrantCells[gridQuadrant(x > w / 2, y > h / 2)];
      for (int k = 0; k < 4; ++k) {
        const int r = cells[k];
        // Capping the distance at one cell size makes the weight fall to 0 there instead of going
        // negative. A pixel level with a centre vertically and half a cell away horizontally gets
        // weight 0.5.
        const double dx = std::min(std::fabs(cw * cellCentreX(r) - x), cw);
        const double dy = std::min(std::fabs(ch * cellCentreY(r) - y), ch);
        const auto weight = static_cast<float>((ch - dy) * (cw - dx) / (cw * ch));
        row[4 * x + k] = weight;
        _roi_weights_sum[static_cast<unsigned>(r)] += weight;
      }
    }
  }
  create::sobelKernel(iVector2(5, 5), 0.0, ov::vector::dVector2(1.0, 2.0), _kernel_x);
  create::sobelKernel(iVector2(5, 5), std::numbers::pi / 2.0, ov::vector::dVector2(1.0, 2.0),
                      _kernel_y);
}

void OvHogFeature::computeFeature(const Image<GRAY_32F>& image, const Image<GRAY_32F>& mask,
                                  ov::vector::dVector& feature) const
{
  OV_IMAGE_PRECONDITION_TEXT(feature.size() == featureSize(),
                             "feature.size() == _relevant_rois.size()*NUM_ANGULAR_BINS");
  OV_PRECONDITION(image.size() == _size);
  OV_PRECONDITION(mask.size() == _size);
  // Refuses a chosen region to which no pixel of this patch size contributes, before any filtering
  // is done.
  for (const int roi : _relevant_rois)
    OV_CHECKCONDITION(_roi_weights_sum[roi] > 0);

  Image<GRAY_32F> dx;
  Image<GRAY_32F> dy;
  filter::convolveValidPadded(image, _kernel_x, dx);
  filter::convolveValidPadded(image, _kernel_y, dy);
  Image<GRAY_32F> magnitude;
  arithmetic::gradientMagnitude(dx, dy, magnitude);
  Image<GRAY_8U> bins;
  discretizeGradientOrientation(dx, dy, bins);

  // Orientation is the first index, so a pixel selects its row once and then adds to four regions
  // in it.
  double histogram[NUM_ANGULAR_BINS][NUM_REGIONS] = {};
  const std::int32_t w = _size[0];
  const std::int32_t h = _size[1];
  for (std::int32_t y = 0; y < h; ++y) {
    const float* weights = floatRow(_region_weights, y);
    const float* m = floatRow(mask, y);
    const float* g = floatRow(magnitude, y);
    const std::uint8_t* b = bins.rowPointer(y);
    // The quadrant is fixed for each half of a row, so the cells are looked up twice a row.
    for (const bool right : {false, true}) {
      const int* cells = kQuadrantCells[gridQuadrant(right, y > h / 2)];
      // Matches the constructor's test x > w / 2: for w = 9 the left half is columns 0 to 4 and
      // the right half 5 to 8. The min matters for w = 0, where w / 2 + 1 would be 1.
      const std::int32_t first = right ? w / 2 + 1 : 0;
      const std::int32_t end = right ? w : std::min(w, w / 2 + 1);
      for (std::int32_t x = first; x < end; ++x) {
        double* bin = histogram[b[x]];
        const double magnitude_x = g[x];
        for (int k = 0; k < 4; ++k) {
          // Mask and weight are multiplied in float and widened afterwards; regrouping the product
          // would change the rounding of the results.
          const float c = m[x] * weights[4 * x + k];
          bin[cells[k]] += static_cast<double>(c) * magnitude_x;
        }
      }
    }
  }
  // Bins of one region lie together, in the order of _relevant_rois. With regions {4, 0}, the
  // first NUM_ANGULAR_BINS values belong to region 4, and a region listed twice appears twice.
  for (unsigned k = 0; k < _relevant_rois.size(); ++k)
    for (int b = 0; b < NUM_ANGULAR_BINS; ++b)
      feature[k * NUM_ANGULAR_BINS + static_cast<unsigned>(b)] = histogram[b][_relevant_rois[k]];
}

ov::vector::dVector OvHogFeature::computeFeature(const Image<GRAY_32F>& image,
                                                 const Image<GRAY_32F>& mask) const
{
  // Allocated at featureSize(), which the other overload demands because it does not resize.
  ov::vector::dVector feature(featureSize());
  computeFeature(image, mask, feature);
  return feature;
}

} // namespace ov::image::ops::ovhog
