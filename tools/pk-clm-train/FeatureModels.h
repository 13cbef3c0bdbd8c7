#pragma once
// The six lips and eyebrow models of the level-1 search from the landmark annotations and
// the sample images: per feature its shape model (the searcher's, ShapeModelTraining.h)
// and its patch model (ClmModelTraining.h), trained on the images the split does not hold
// out, each frame read once for all three features.
//
// No step is random. Reentrant.

#include "ClmModelTraining.h"
#include "FeatureLabels.h"

#include <QtCore/QByteArray>

#include <string>
#include <vector>

namespace posekit::clmtrain {

/// The patch model geometry and training settings of a feature.
ClmGeometry clmGeometry(const FeatureInfo& feature);
ClmTrainingParams clmParams(const FeatureInfo& feature);

struct FeatureModels
{
  const FeatureInfo* feature = nullptr;
  std::size_t training_sets = 0;
  std::size_t held_out_sets = 0;
  ShapeModelContent shape;
  clmstream::ClmModel clm;
  ClmTrainingSummary summary;

  /// "<stem>_shape_model" and "<stem>_clm_model".
  std::string shapeName() const;
  std::string clmName() const;
  /// The two model streams.
  QByteArray shapeStream() const { return shape.stream(); }
  QByteArray clmStream() const;
};

/// The models of the three features, in features() order.
/// - throws landmarkdata::SourceError for a missing or unreadable sample, TrainingError as
///   the trainers.
std::vector<FeatureModels> trainFeatureModels(const landmarkdata::AnnotationSet& set,
                                              const std::string& sample_folder);

} // namespace posekit::clmtrain
