/*
 * Turns an eye's features into a value from 0 to 1 with a model loaded once in the constructor,
 * whose success decides whether confidence can answer.
 */
#include "posekit/facefeatures/EyeConfidenceClassifier.h"

#include "posekit/facefeatures/detail/Level1Classifier.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/SourceLocation.h"

#include <cmath>

namespace ov_ks_fsv2::eyeclosure {

EyeConfidenceClassifier::EyeConfidenceClassifier(const ov::string::String& bundle_list)
{
  _enabled = ov_ks_fsv2::facefeatures::detail::readLevel1Classifier(
      bundle_list, "eye_confidence_classifier", _classifier);
  if (!_enabled)
    OV_LOG(1,
           ov::string::String("EyeConfidenceClassifier disabled - no resources could be loaded"));
}

EyeConfidenceClassifier::~EyeConfidenceClassifier() = default;

double EyeConfidenceClassifier::confidence(const ov::vector::dVector& features) const
{
  if (!_enabled)
    throw Exception(ov::string::String("No resources loaded"), OV_SOURCE_LOCATION());
  double decision_value = 0.0;
  _classifier.classify(features, decision_value);
  // A decision value of 2 gives about 0.83 and -2 about 0.17; a hugely negative one overflows exp
  // to infinity and yields 0.
  return 1.0 / (1.0 + std::exp(-0.8 * decision_value));
}

} // namespace ov_ks_fsv2::eyeclosure
