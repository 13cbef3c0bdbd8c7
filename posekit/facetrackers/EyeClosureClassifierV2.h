#pragma once
// EyeTrackerPack::EyeClosureClassifierV2: judges one eye at a time. From a
// gray camera image and the eye's two corners it cuts the normalised 64 x 40
// eye image (EyeImageWarp.h), builds a weight mask that leaves out specular
// reflections, takes 40 gradient-histogram features (cells 1, 3, 4, 5 and 7
// of the extractor's 3 x 3 grid, eight directions each) and evaluates three
// support vector machines on them: a two-class model (open or closed), a
// regression model (the raw openness, larger meaning more open) and a second
// two-class model whose decision value d gives the confidence
// 1 / (1 + exp(-0.8 d)). The left eye is mirrored first, so both eyes reach
// the models in the same orientation.
//
// The models come from the eye model resource folder (EyeModelResource.h):
// "eye_model_binary.bin", "eye_model_regression.bin" and
// "eye_model_confidence.bin", each the SVM classifier file header and a
// classifier record (learning/BinarySVMClassifier.h,
// RegressionSVMClassifier.h), all over the same 40 features.
//
// Threading: one thread at a time (every eye rewrites the mask, the work image
// and the extractor's state). The processor that owns it calls it under its
// lock. The blur kernel is a process-wide constant built on first use.

#include "posekit/image/Image.h"
#include "posekit/image/proto/SIFTFeatureExtractorV2.h"
#include "posekit/learning/BinarySVMClassifier.h"
#include "posekit/learning/RegressionSVMClassifier.h"
#include "posekit/numerics/Vector.h"

namespace EyeTrackerPack {

/// What the classifier concluded of one eye.
struct EyeJudgement
{
  bool eyeClass = false;
  double confidence = 0.0;
  double decisionValue = 0.0;
  double rawOpenness = 0.0;
};

class EyeClosureClassifierV2 : public SIFTFeatureExtractorV2
{
public:
  /// Reads the three models, the two-class file first, then the regression and the
  /// confidence file.
  /// - a missing file: fatal "Condition failure: file.exists()"; one that cannot be opened
  ///   read-only: fatal "Condition failure: file.open(QIODevice::ReadOnly)";
  /// - a wrong header or record: the SVM readers' ov::exception::LoadException.
  EyeClosureClassifierV2();
  ~EyeClosureClassifierV2();
  EyeClosureClassifierV2(const EyeClosureClassifierV2&) = delete;
  EyeClosureClassifierV2& operator=(const EyeClosureClassifierV2&) = delete;

  /// Judges the eye whose corners a and b (lens-image coordinates of the gray image's chain)
  /// are given; the eye image is resized to 64 x 40 and overwritten. Returns true when the
  /// eye image lay inside the gray image and was warped; otherwise nothing but `warped` (and
  /// the eye image) is written.
  /// - the image operations' exceptions pass through.
  bool classifyEye(bool remove_reflections, bool blur_mask, bool normalised_histograms, bool mirror,
                   const ov::image::Image<ov::image::GRAY_8U>& gray, const ov::vector::dVector2& a,
                   const ov::vector::dVector2& b, ov::image::Image<ov::image::GRAY_8U>& eye_image,
                   bool& warped, EyeJudgement& judgement);

  /// The second half of classifyEye, on a 64 x 40 eye image: mirrored first (pixels and
  /// chain, x' = 63 - x) when `mirror` is set, then the mask, the features and the models.
  void computeEyeOutputs(bool remove_reflections, bool blur_mask, bool normalised_histograms,
                         bool mirror, ov::image::Image<ov::image::GRAY_8U>& eye_image,
                         EyeJudgement& judgement);

  /// The mask takes the eye image's size and chain: 1, and 0 where the eye image is above
  /// 230, the zeros then widened by three 3 x 3 erosions of the interior (the outermost rows
  /// and columns keep their values).
  static void computeReflectionMask(const ov::image::Image<ov::image::GRAY_8U>& eye_image,
                                    ov::image::Image<ov::image::GRAY_32F>& mask);
  /// Smooths the mask with the 5-tap Gaussian of sigma 2 along columns, then rows, over a
  /// replicated border of 2 pixels.
  static void blurMask(ov::image::Image<ov::image::GRAY_32F>& mask);
  /// The blur kernel: taps proportional to exp(-x^2 / 8), x = -2 .. 2, summing to 1.
  static const ov::vector::fVector& blurKernel();
  /// 1 / (1 + exp(-0.8 d)).
  static double confidenceOf(double decision_value);

  /// What the last eye left: its weight mask, its float image and its features.
  const ov::image::Image<ov::image::GRAY_32F>& weightMask() const noexcept { return _mask; }
  const ov::image::Image<ov::image::GRAY_32F>& workImage() const noexcept { return _work; }
  const ov::vector::dVector& features() const noexcept { return _features; }

private:
  ov::learning::svm::BinarySVMClassifier _binary;
  ov::learning::svm::RegressionSVMClassifier _regression;
  ov::learning::svm::BinarySVMClassifier _confidence;
  ov::image::Image<ov::image::GRAY_32F> _mask;
  ov::image::Image<ov::image::GRAY_32F> _work;
  ov::vector::dVector _features;
};

} // namespace EyeTrackerPack
