#pragma once
// HeadTrackerPack::HeadPoseTriggerV2: the auto-init trigger of jittery head poses. Its six
// features are the standard deviations of the pose components over the window (filtered
// or raw), judged by a two-class SVM whose positive decision values v mean steady
// tracking; the decision is 1 / (exp(c v) + 1), c the configuration's logistic
// coefficient. The shipped model lies in the library's embedded resources
// ("/resource_zezarededuzuzi_headposetriggerv2/headposetriggerv2.bin").
//
// Threading: as AutoInitTriggerV2.

#include "posekit/headtracker/AutoInitTriggerV2.h"

#include <memory>

namespace ov::learning::svm {
class BinarySVMClassifier;
}

namespace HeadTrackerPack {

class HeadPoseTriggerV2 : public AutoInitTriggerV2
{
public:
  /// The embedded model's path.
  static std::string defaultModelPath();

  /// The base construction, then the SVM model from model_path.
  /// - throws the base's errors; Debug::Error<IO::AbstractSaveable> ("LoadSaveError")
  ///   "Could not load the head pose trigger model: " (details the path) for a model file
  ///   that is missing, does not open or does not read.
  explicit HeadPoseTriggerV2(const std::string& configuration_path,
                             const std::string& model_path = defaultModelPath());
  ~HeadPoseTriggerV2() override;

  std::string triggerName() const override { return "HEAD_POSE_TRIGGER"; }
  int numFeatures() const override { return 6; }
  void computeFilteredFeatures(ov::vector::dVector& features) const override;
  void computeFeatures(ov::vector::dVector& features) const override;
  /// - requires: "features.dim() == numFeatures()".
  void computeDecisionValue(const ov::vector::dVector& features, double& decision) const override;

  /// The SVM's decision value of the features.
  double svmDecisionValue(const ov::vector::dVector& features) const;

private:
  std::unique_ptr<ov::learning::svm::BinarySVMClassifier> _classifier;
};

} // namespace HeadTrackerPack
