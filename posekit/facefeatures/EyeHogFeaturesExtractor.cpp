/*
 * Weights the pixels of an eye image before its gradient features are taken. A mask starts at 1
 * everywhere, drops to 0 on bright pixels, has those holes widened and, on request, softened, and
 * then goes with the image into the feature computation. The kernel and the feature layout are
 * built once in the constructor and only read afterwards.
 */
#include "posekit/facefeatures/EyeHogFeaturesExtractor.h"

#include "posekit/facefeatures/detail/Level1Classifier.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/CopyReplicateBorder.h"
#include "posekit/image/ops/Filter.h"
#include "posekit/image/ops/Morph.h"

#include <boost/math/distributions/normal.hpp>

namespace ov_ks_fsv2::eyeclosure {

using ov::image::GRAY_32F;
using ov::image::GRAY_8U;
using ov::image::Image;

namespace {

/// Brighter pixels are taken for reflections.
constexpr std::uint8_t kBrightLevel = 230;
constexpr int kMaskErosions = 3;

// Samples the density at whole offsets from the middle tap, so taps must be odd for a symmetric
// kernel. Five taps at sigma 2 give about 0.152, 0.222, 0.251, 0.222, 0.152.
ov::vector::fVector gaussKernelOf(int taps, double sigma)
{
  const boost::math::normal_distribution<double> normal(0.0, sigma);
  ov::vector::fVector kernel(static_cast<unsigned>(taps));
  float sum = 0.0f;
  for (int i = 0; i < taps; ++i) {
    kernel[static_cast<unsigned>(i)] = static_cast<float>(boost::math::pdf(normal, i - taps / 2));
    sum += kernel[static_cast<unsigned>(i)];
  }
  // Taps that sum to 1 keep uniform mask areas at their value, up to rounding.
  for (float& tap : kernel)
    tap /= sum;
  return kernel;
}

} // namespace

void blurMask(const ov::vector::fVector& gauss_kernel, Image<GRAY_32F>& mask)
{
  OV_PRECONDITION_TEXT(gauss_kernel.size() % 2 == 1, "gauss_kernel.size()%2 == 1");
  // Five taps give r = 2, so a 64 x 40 mask is enlarged to 68 x 44.
  const int r = static_cast<int>(gauss_kernel.size() - 1) / 2;
  Image<GRAY_32F> enlarged(ov::vector::iVector2(mask.cols() + 2 * r, mask.rows() + 2 * r));
  ov::image::ops::create::copyReplicateBorder(mask, mask.rect(), r, r, enlarged, enlarged.rect());
  // The filters leave the r outer rows and columns that no whole kernel reaches at 0; the
  // border is exactly that wide, so the mask's own pixels are all filtered in full.
  Image<GRAY_32F> columns;
  ov::image::ops::filter::filterColumn(enlarged, gauss_kernel, columns);
  // The column pass has already consumed enlarged, so it can serve as the output here.
  ov::image::ops::filter::filterRow(columns, gauss_kernel, enlarged);
  ov::image::ops::create::copy(enlarged, ov::geom::iRect2D(r, r, mask.cols(), mask.rows()), mask,
                               mask.rect());
}

EyeHogFeaturesExtractor::EyeHogFeaturesExtractor()
    : _eye_image_size(64, 40),
      // 0.4 is a float constant: sigma is 2.0000000298.
      _gauss_kernel(gaussKernelOf(5, 5 * static_cast<double>(0.4f))),
      _features(ov_ks_fsv2::facefeatures::detail::patchHogFeature())
{
}

ov::vector::dVector EyeHogFeaturesExtractor::extractHogFeatures(const Image<GRAY_8U>& eye_image,
                                                                bool mask_bright,
                                                                bool blur_mask) const
{
  OV_PRECONDITION_TEXT(eye_image.size() == _eye_image_size, "eye_image.size()==_eye_image_size");
  Image<GRAY_32F> mask(_eye_image_size);
  ov::image::ops::create::set<GRAY_32F>(1.0f, mask);
  if (mask_bright) {
    for (int y = 0; y < eye_image.rows(); ++y)
      for (int x = 0; x < eye_image.cols(); ++x)
        if (eye_image.pixelAt(x, y).get() > kBrightLevel)
          mask.pixelAt(x, y).set(0.0f);
    // Each pass widens a hole by one pixel per side, so a lone bright pixel becomes a 7 x 7 hole.
    // The five-tap blur then reaches two pixels inward, leaving the central 3 x 3 at 0; blurring
    // without this widening would give the reflection weight again.
    for (int i = 0; i < kMaskErosions; ++i)
      ov::image::ops::morph::erode3x3(mask);
    if (blur_mask)
      blurMask(_gauss_kernel, mask);
  }
  ov::vector::dVector features;
  if (!ov_ks_fsv2::facefeatures::detail::normalisedHogFeatures(_features, eye_image, mask,
                                                               features))
    return {};
  return features;
}

} // namespace ov_ks_fsv2::eyeclosure
