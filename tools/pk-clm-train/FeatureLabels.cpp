#include "FeatureLabels.h"

namespace posekit::clmtrain {

const std::array<FeatureInfo, 3>& features()
{
  static const std::array<FeatureInfo, 3> list{{
      {Feature::Lips,
       "lips",
       {4, 100, 101, 102, 5, 103, 104, 105, 201, 202, 203, 205, 206, 207},
       lipsFrame(),
       25},
      {Feature::RightEyebrow, "right_eyebrow", {0, 1, 300, 301, 302}, eyebrowFrame(), 7},
      {Feature::LeftEyebrow, "left_eyebrow", {2, 3, 400, 401, 402}, eyebrowFrame(), 7},
  }};
  return list;
}

FeatureLabels featureLabels(const landmarkdata::AnnotationSet& set, const FeatureInfo& feature)
{
  FeatureLabels labels;
  for (const landmarkdata::AnnotationFile& file : set.files)
    for (const landmarkdata::AnnotatedImage& image : file.images) {
      if (!image.labelled)
        continue;
      LabelledSet labelled{file.source, image.id, {}};
      for (int id : feature.landmarks) {
        const auto pixel = file.landmark(image, id);
        if (!pixel)
          break;
        labelled.pixels.push_back({pixel->x(), pixel->y()});
      }
      if (labelled.pixels.size() != feature.landmarks.size())
        continue;
      (set.split.isHeldOut(file.source, image.id) ? labels.held_out : labels.training)
          .push_back(std::move(labelled));
    }
  return labels;
}

ShapeModelContent trainFeatureShapeModel(const FeatureLabels& labels, const FeatureInfo& feature,
                                         double variance_share)
{
  std::vector<PointSet> sets;
  sets.reserve(labels.training.size());
  for (const LabelledSet& s : labels.training)
    sets.push_back(mirroredY(s.pixels));
  return trainShapeModel(sets, feature.frame, {variance_share, feature.max_bases});
}

} // namespace posekit::clmtrain
