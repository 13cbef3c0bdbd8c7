/*
 * Trains the shape and patch models of all features in two passes. The first uses labels alone: it
 * fits each shape model, sets up a patch trainer with its points and notes which image feeds which
 * sample. The second reads the sources and hands each frame to the trainers that need it, after
 * which the trainers are finished. Models and trainers share one index per feature.
 */
#include "FeatureModels.h"

#include "LandmarkSources.h"

#include <map>
#include <utility>

namespace posekit::clmtrain {

ClmGeometry clmGeometry(const FeatureInfo& feature)
{
  return feature.feature == Feature::Lips ? lipsClmGeometry() : eyebrowClmGeometry();
}

ClmTrainingParams clmParams(const FeatureInfo& feature)
{
  ClmTrainingParams params;
  if (feature.feature != Feature::Lips) {
    params.max_shape = 7;
    params.combined = 15;
  }
  return params;
}

std::string FeatureModels::shapeName() const { return std::string(feature->stem) + "_shape_model"; }

std::string FeatureModels::clmName() const { return std::string(feature->stem) + "_clm_model"; }

QByteArray FeatureModels::clmStream() const { return clmstream::writeClm(clm, kClmTextureBits); }

std::vector<FeatureModels> trainFeatureModels(const landmarkdata::AnnotationSet& set,
                                              const std::string& sample_folder)
{
  std::vector<FeatureModels> models;
  std::vector<std::unique_ptr<ClmTrainer>> trainers;
  // (source, image id) -> (feature, sample) of every training set.
  std::map<std::pair<std::string, int>, std::vector<std::pair<std::size_t, std::size_t>>> uses;
  for (const FeatureInfo& feature : features()) {
    const FeatureLabels labels = featureLabels(set, feature);
    FeatureModels m;
    m.feature = &feature;
    m.training_sets = labels.training.size();
    m.held_out_sets = labels.held_out.size();
    m.shape = trainFeatureShapeModel(labels, feature);
    std::vector<PointSet> points;
    for (const LabelledSet& s : labels.training) {
      // Both sizes are read before their push_back, so they are the indices this model and this
      // sample are about to get: the first training set of the second feature is noted as (1, 0).
      // Noting it after the push would shift the sample numbers by one.
      uses[{s.source, s.id}].emplace_back(models.size(), points.size());
      points.push_back(clmPoints(s.pixels, feature));
    }
    trainers.push_back(std::make_unique<ClmTrainer>(points, clmGeometry(feature), clmParams(feature)));
    models.push_back(std::move(m));
  }

  for (const landmarkdata::LandmarkSource& source : landmarkdata::landmarkSources()) {
    bool used = false;
    for (const auto& [key, list] : uses)
      used = used || key.first == source.file;
    if (!used)
      continue;
    landmarkdata::forEachLabelledFrame(source, sample_folder, [&](int id, const auto& frame) {
      const auto found = uses.find({source.file, id});
      if (found == uses.end())
        return;
      for (const auto& [feature, sample] : found->second)
        trainers[feature]->addFrame(sample, frame);
    });
  }
  // A training image that its source did not deliver leaves its sample unadded, and finish() then
  // throws instead of giving a model from fewer frames.
  for (std::size_t f = 0; f < models.size(); ++f)
    models[f].clm = trainers[f]->finish(&models[f].summary);
  return models;
}

} // namespace posekit::clmtrain
