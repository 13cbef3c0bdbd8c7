#pragma once
// A strong classifier flattened for evaluation: the parameters of its weak
// classifiers, which must all be of one type, copied into one table of plain
// records, so that classify runs without virtual calls, shared pointers or
// allocation. It decides exactly as the weighted vote of the members would:
// each record's output is the one its member's own classify gives, and the
// window is accepted (+1) when the weighted sum of the outputs reaches
// threshold × sum of weights, rejected (-1) otherwise.
//
// Immutable after construction and independent of the strong classifier it
// was built from; classify only reads, so any number of threads may share one.

#include <cstdint>
#include <vector>

namespace ov::learning::classifier {

class StrongClassifier;

class StrongClassifierOptimised
{
public:
  struct PerceptronRecord
  {
    float threshold;
    std::int32_t parity;
    float positive_label;
    float negative_label;
    float weight;
  };

  struct BinRecord
  {
    float bin_offset;
    float bin_scale;
    float min_response;
    float max_response;
    std::vector<float> bin_labels;
    float weight;
  };

  /// - requires: at least one member (precondition "n > 0");
  /// - requires: all members of one type: PERCEPTRON, CONFIDENCE_BINS or MAP_BINS (check
  ///   conditions on the first member's type and on each later member's).
  explicit StrongClassifierOptimised(const StrongClassifier& strong_classifier);

  /// +1 (accept) or -1 (reject) for the feature responses, element i belonging to member i.
  /// - requires: `responses` holds at least one value per member;
  /// - bin members throw boost::math::rounding_error for a response whose bin position is not
  ///   finite or lies outside the int range (a NaN response, for one).
  float classify(const float* responses) const;

  int classifierType() const { return _classifier_type; }
  /// Filled for PERCEPTRON, empty otherwise; record i describes member i.
  const std::vector<PerceptronRecord>& perceptrons() const { return _perceptrons; }
  /// Filled for the two bin types, empty otherwise; record i describes member i.
  const std::vector<BinRecord>& bins() const { return _bins; }
  float sumOfWeights() const { return _sum_of_weights; }
  float threshold() const { return _threshold; }

private:
  int _classifier_type;
  std::vector<PerceptronRecord> _perceptrons;
  std::vector<BinRecord> _bins;
  float _sum_of_weights;
  float _threshold;
};

} // namespace ov::learning::classifier
