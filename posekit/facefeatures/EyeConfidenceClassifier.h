#pragma once
// The open-eye confidence of an eye's features: a two-class SVM's decision value through a
// logistic. The model is the classifier file "eye_confidence_classifier" of the level-1
// model bundle (0x88888888, the data-stream version, a BinarySVMClassifier record).
//
// Threading: immutable after construction; confidence is reentrant.

#include "posekit/foundation/String.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/learning/BinarySVMClassifier.h"
#include "posekit/numerics/Vector.h"

namespace ov_ks_fsv2::eyeclosure {

class EyeConfidenceClassifier
{
public:
  using Exception = ov::exception::detail::Exception<EyeConfidenceClassifier>;

  /// Reads the model of the level-1 bundle that `bundle_list` selects. A missing model
  /// disables the classifier and logs the warning "EyeConfidenceClassifier disabled - no
  /// resources could be loaded".
  /// - throws ov::exception::LoadException (1102) for a model that cannot be read.
  explicit EyeConfidenceClassifier(const ov::string::String& bundle_list);
  EyeConfidenceClassifier(const EyeConfidenceClassifier&) = delete;
  EyeConfidenceClassifier& operator=(const EyeConfidenceClassifier&) = delete;
  ~EyeConfidenceClassifier();

  /// 1 / (1 + exp(-0.8 d)) of the SVM's decision value d: 0.5 at d = 0, towards 1 for open eyes.
  /// - throws Exception "No resources loaded" when disabled; the classifier's checks of the
  ///   features' size.
  double confidence(const ov::vector::dVector& features) const;

  /// The model was loaded.
  bool enabled() const noexcept { return _enabled; }

private:
  ov::learning::svm::BinarySVMClassifier _classifier;
  bool _enabled = false;
};

} // namespace ov_ks_fsv2::eyeclosure
