#pragma once
// Oriented-gradient features of 64 x 40 eye images for the eye-openness check, with bright
// reflections masked out: a reflection's strong edges say nothing about the lid.
//
// Threading: immutable after construction; extractHogFeatures is reentrant.

#include "posekit/image/Image.h"
#include "posekit/image/ops/OvHogFeature.h"
#include "posekit/numerics/Vector.h"

namespace ov_ks_fsv2::eyeclosure {

/// Smooths `mask` with `gauss_kernel` down its columns, then along its rows, the edge pixels
/// repeated beyond the mask's border.
/// - requires: "gauss_kernel.size()%2 == 1"; a mask with pixels.
void blurMask(const ov::vector::fVector& gauss_kernel, ov::image::Image<ov::image::GRAY_32F>& mask);

class EyeHogFeaturesExtractor
{
public:
  /// For 64 x 40 eye images; regions 1, 3, 4, 5 and 7.
  EyeHogFeaturesExtractor();

  /// The 40 oriented-gradient features of the eye image normalised to zero mean and unit
  /// deviation. With mask_bright, pixels above 230 and, by three 3 x 3 erosions of the mask,
  /// everything within 3 pixels of them carry no weight; with blur_mask as well the mask is
  /// smoothed by the Gaussian kernel. An eye image of one grey level has no normalised form:
  /// an empty vector.
  /// - requires: "eye_image.size()==_eye_image_size".
  ov::vector::dVector extractHogFeatures(const ov::image::Image<ov::image::GRAY_8U>& eye_image,
                                         bool mask_bright, bool blur_mask) const;

  const ov::vector::iVector2& eyeImageSize() const noexcept { return _eye_image_size; }
  /// The five taps of the normal density of sigma 5 x 0.4f at -2 .. 2, normalised in float.
  const ov::vector::fVector& gaussKernel() const noexcept { return _gauss_kernel; }

private:
  ov::vector::iVector2 _eye_image_size;
  ov::vector::fVector _gauss_kernel;
  ov::image::ops::ovhog::OvHogFeature _features;
};

} // namespace ov_ks_fsv2::eyeclosure
