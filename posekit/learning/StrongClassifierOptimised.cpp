/*
 * Flattens a strong classifier into one table of records and evaluates the weighted vote over it.
 * The constructor establishes the common type first, since that type selects both the table to
 * fill and, later, the loop classify runs. Each record carries its member's weight, and the
 * per-member output comes from shared helper functions.
 */
#include "posekit/learning/StrongClassifierOptimised.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/StrongClassifier.h"
#include "posekit/learning/detail/BinIndex.h"
#include "posekit/learning/detail/PerceptronOutput.h"

namespace ov::learning::classifier {

StrongClassifierOptimised::StrongClassifierOptimised(const StrongClassifier& strong_classifier)
{
  const unsigned n = strong_classifier.numberOfWeakClassifiers();
  // Must come before the first member is fetched, as weakClassifier does not check its index.
  OV_PRECONDITION(n > 0);
  _sum_of_weights = strong_classifier.sumOfWeights();
  _threshold = strong_classifier.threshold();
  const int classifier_type = strong_classifier.weakClassifier(0).first->classifierType();
  OV_CHECKCONDITION(classifier_type == weakclassifier::PERCEPTRON ||
                    classifier_type == weakclassifier::CONFIDENCE_BINS ||
                    classifier_type == weakclassifier::MAP_BINS);
  _classifier_type = classifier_type;
  // One type for all members is what allows a single table and makes the casts below valid.
  for (unsigned i = 1; i < n; ++i)
    OV_CHECKCONDITION(strong_classifier.weakClassifier(i).first->classifierType() ==
                      _classifier_type);

  switch (_classifier_type) {
  case weakclassifier::PERCEPTRON:
    _perceptrons.resize(n, PerceptronRecord{});
    for (unsigned i = 0; i < n; ++i) {
      const auto& [wc, weight] = strong_classifier.weakClassifier(i);
      const auto& p = dynamic_cast<const Perceptron&>(*wc);
      _perceptrons[i] = {p.threshold(), p.parity(), p.positiveLabel(), p.negativeLabel(), weight};
    }
    break;
  case weakclassifier::CONFIDENCE_BINS:
  case weakclassifier::MAP_BINS:
    _bins.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      const auto& [wc, weight] = strong_classifier.weakClassifier(i);
      const auto& b = dynamic_cast<const ResponseBins&>(*wc);
      // The record holds its own vector of labels, so it doesn't depend on the member's lifetime.
      // The response limits are carried along, but classify does not consult them; binIndex does
      // the clamping.
      _bins[i] = {b.binOffset(),   b.binScale(),  b.minResponse(),
                  b.maxResponse(), b.binLabels(), weight};
    }
    break;
  default:
    OV_CHECKCONDITION(false && "Can't be");
  }
}

float StrongClassifierOptimised::classify(const float* responses) const
{
  float s = 0.0f;
  switch (_classifier_type) {
  case weakclassifier::PERCEPTRON:
    for (std::size_t i = 0; i < _perceptrons.size(); ++i) {
      const PerceptronRecord& r = _perceptrons[i];
      const float h = ov::learning::detail::perceptronOutput(responses[i], r.threshold, r.parity,
                                                             r.positive_label, r.negative_label);
      // The product and addition run in double and the sum is rounded to float after every member,
      // so the result depends on member order. Reordering or widening the sum can flip a decision
      // close to the bound.
      s = static_cast<float>(static_cast<double>(r.weight) * h + s);
    }
    break;
  case weakclassifier::CONFIDENCE_BINS:
  case weakclassifier::MAP_BINS:
    for (std::size_t i = 0; i < _bins.size(); ++i) {
      const BinRecord& r = _bins[i];
      // With offset -1, scale 2 and 4 labels, response 0.5 gives position 3 and bin 3, response 2
      // gives 6 and is clamped to bin 3, and response -3 gives -4 and goes to bin 0.
      const std::size_t k = ov::learning::detail::binIndex(responses[i], r.bin_offset, r.bin_scale,
                                                           r.bin_labels.size());
      s = static_cast<float>(static_cast<double>(r.bin_labels[k]) * r.weight + s);
    }
    break;
  default:
    throw ov::exception::detail::Exception<StrongClassifierOptimised>(
        "Unknown weak classifier type", OV_SOURCE_LOCATION());
  }
  // With threshold 0.5 and weights summing to 3 the bound is 1.5, and a sum of exactly 1.5
  // accepts. A NaN sum fails the comparison and rejects.
  const float bound = static_cast<float>(static_cast<double>(_threshold) * _sum_of_weights);
  return s >= bound ? 1.0f : -1.0f;
}

} // namespace ov::learning::classifier
