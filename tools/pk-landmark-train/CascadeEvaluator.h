#pragma once
// The trainer's own evaluation of a cascade in its stream form, deciding a
// training window as the library's evaluator does (learning/
// ImageClassificationCascadeSSE.h): every operation in single precision, each
// stage's members summed in record order (6-point features, then 8-point,
// then 9-point, each in stage order), the stage threshold the product of the
// relative threshold and the sum of weights the reader accumulates.
//
// Immutable after construction: any number of threads may evaluate at once.

#include "CascadeStreamWriter.h"
#include "WindowFeatures.h"

#include <vector>

namespace posekit::landmarktrain {

class CascadeEvaluator
{
public:
  explicit CascadeEvaluator(const cascadestream::Cascade& cascade);

  std::size_t stageCount() const { return _stages.size(); }
  /// The stage's sum for a window.
  float stageSum(std::size_t stage, const WindowView& window) const;
  /// The sum a stage must reach: float(relative threshold) × float(sum of weights).
  float stageThreshold(std::size_t stage) const { return _stages[stage].threshold; }
  /// Whether the window passes every stage.
  bool accepts(const WindowView& window) const;

  /// The sum of weights as the reader accumulates it: in double, rounded to float per member.
  static float sumOfWeights(const std::vector<float>& weights);
  /// The record order of a stage's features: indices by point count, then stage order.
  static std::vector<std::size_t> recordOrder(const std::vector<cascadestream::Feature>& features);
  /// The bin of a response-bin member: trunc(min(max((f - offset) × scale, 0), labels - 1)).
  static std::size_t binOf(float f, float offset, float scale, float last) noexcept
  {
    float t = (f - offset) * scale;
    t = t > 0.0f ? t : 0.0f;
    t = t < last ? t : last;
    return static_cast<std::size_t>(static_cast<std::int32_t>(t));
  }
  /// The mapping computeBinMapping makes: offset = minimum, scale = float(labels / float(max -
  /// min)), and the last bin as a float not above labels - 1.
  static void binMapping(const cascadestream::BinsMember& bins, float& offset, float& scale,
                         float& last);

private:
  struct Member
  {
    explicit Member(const cascadestream::Feature& f) : feature(f) {}
    WindowFeature feature;
    // perceptron
    float threshold_parity = 0.0f;
    float parity = 1.0f;
    float positive = 0.0f;
    float negative = 0.0f;
    // bins
    float offset = 0.0f;
    float scale = 0.0f;
    float last = 0.0f;
    std::vector<float> labels;
    float weight = 1.0f;
  };
  struct Stage
  {
    bool bins = false;
    std::vector<Member> members; ///< in record order
    float threshold = 0.0f;
  };
  std::vector<Stage> _stages;
};

} // namespace posekit::landmarktrain
