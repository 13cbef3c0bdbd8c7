/*
 * Rebuilds a cascade stage by stage in two passes, features first and weak classifiers second, so
 * that entry i of the features belongs to entry i of the members. The stream form has no place for
 * feature weights, so they are compared with the type's pattern and then dropped. A mismatch
 * throws, so the caller gets a whole cascade or none.
 */
#include "CascadeFromData.h"

#include "posekit/learning/ImageClassificationCascadeData.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"

#include <algorithm>
#include <string>

namespace posekit::landmarktrain {

cascadestream::Cascade cascadeFromData(const ov::learning::cascade::ImageClassificationCascadeData& data)
{
  using namespace ov::learning::classifier;
  cascadestream::Cascade cascade;
  cascade.window_size = {data.window_size.x(), data.window_size.y()};
  cascade.object_size = {data.object_size.x(), data.object_size.y()};
  cascade.anchor = {data.anchor.x(), data.anchor.y()};
  cascade.orientation = {data.orientation[0], data.orientation[1], data.orientation[2],
                         data.orientation[3]};
  for (std::size_t s = 0; s < data.stages.size(); ++s) {
    const auto& read = data.stages[s];
    const std::string where = "stage " + std::to_string(s);
    cascadestream::Stage stage;
    // Copied as the relative value; CascadeEvaluator multiplies it by the sum of weights itself.
    stage.threshold = read.strong_classifier.threshold();
    for (std::size_t f = 0; f < read.features.size(); ++f) {
      const auto& feature = read.features[f];
      const int type = feature.rectangle().type;
      const std::vector<int>& pattern = cascadestream::weightPattern(type);
      // The four-iterator form compares lengths too, so a weight list that is shorter or longer
      // than the pattern is refused without reading past its end.
      if (!std::equal(pattern.begin(), pattern.end(), feature.weights().begin(),
                      feature.weights().end()))
        throw cascadestream::StreamError(where + ", feature " + std::to_string(f) +
                                         ": weights other than its type's");
      cascadestream::Feature out;
      out.type = type;
      for (const auto& p : feature.points())
        out.points.push_back({p.x(), p.y()});
      stage.features.push_back(std::move(out));
    }
    for (unsigned m = 0; m < read.strong_classifier.numberOfWeakClassifiers(); ++m) {
      const auto& [weak, weight] = read.strong_classifier.weakClassifier(m);
      // The dynamic type picks the member list. A null pointer fails both casts and ends in the
      // throw below.
      if (const auto* p = dynamic_cast<const Perceptron*>(weak.get())) {
        // The braces fill the member by position, so this order has to follow the field order of
        // PerceptronMember.
        stage.perceptrons.push_back(
            {p->threshold(), p->parity(), p->positiveLabel(), p->negativeLabel(), weight});
      } else if (const auto* b = dynamic_cast<const ResponseBins*>(weak.get());
                 b != nullptr && b->classifierType() == weakclassifier::CONFIDENCE_BINS &&
                 b->codingBits() == 0) {
        stage.bins.push_back({b->minResponse(), b->maxResponse(), b->binLabels(), weight});
      } else {
        throw cascadestream::StreamError(where + ", member " + std::to_string(m) +
                                         ": not a perceptron or raw confidence bins");
      }
    }
    cascade.stages.push_back(std::move(stage));
  }
  return cascade;
}

} // namespace posekit::landmarktrain
