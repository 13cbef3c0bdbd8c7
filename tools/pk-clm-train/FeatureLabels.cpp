/*
 * Turns annotated landmarks into ordered point sets for each facial feature, and those sets into
 * shape models. A fixed table gives each feature's landmark ids, anchor frame, base limit and
 * patch point selection; the other functions take an entry of it and follow its order. Labels are
 * first gathered and split, then the training part alone goes to the shape trainer.
 */
#include "FeatureLabels.h"

#include "posekit/facefeatures/HeadModelMesh.h"

#include <algorithm>

namespace posekit::clmtrain {

namespace {

// The corners, then the brow ids by their position along the line from the first corner to
// the second on the neutral head model.
std::vector<int> eyebrowLandmarks(int first_corner, int second_corner, std::array<int, 3> brow)
{
  const ov_ks_fsv2::kelp::HeadModelMesh head;
  const auto at = [&head](int id) { return head.hLandmarks({id}).front(); };
  const ov::vector::dVector3 a = at(first_corner);
  const ov::vector::dVector3 direction = at(second_corner) - a;
  // The dot product with the unnormalised corner-to-corner direction is enough for sorting, since
  // its length scales all three values alike: with corners at x = 0 and 2, brow points at 1.5 and
  // 0.5 give 3 and 1, so the second comes first.
  const auto along = [&](int id) {
    const ov::vector::dVector3 p = at(id) - a;
    return p.x() * direction.x() + p.y() * direction.y() + p.z() * direction.z();
  };
  std::sort(brow.begin(), brow.end(), [&](int l, int r) { return along(l) < along(r); });
  return {first_corner, second_corner, brow[0], brow[1], brow[2]};
}

} // namespace

const std::array<FeatureInfo, 3>& features()
{
  // Built on the first call and kept until the program ends, so pointers to its entries stay
  // valid; FeatureModels stores such pointers. In the lips' last list, patch point 1 takes
  // searcher point 4, which is landmark 5.
  static const std::array<FeatureInfo, 3> list{{
      {Feature::Lips,
       "lips",
       {4, 100, 101, 102, 5, 103, 104, 105, 201, 202, 203, 205, 206, 207},
       lipsFrame(),
       25,
       {0, 4, 2, 6, 1, 7, 3, 5}},
      {Feature::RightEyebrow, "right_eyebrow", eyebrowLandmarks(0, 1, {300, 301, 302}),
       eyebrowFrame(), 7, {0, 1, 2, 3, 4}},
      {Feature::LeftEyebrow, "left_eyebrow", eyebrowLandmarks(2, 3, {400, 401, 402}),
       eyebrowFrame(), 7, {0, 1, 2, 3, 4}},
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
      // The loop above stops at the first missing landmark, so a short set marks an incomplete
      // image, which goes into neither list.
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
    sets.push_back(s.pixels);
  return trainShapeModel(sets, feature.frame,
                         {variance_share, feature.max_bases, kMinShapeBases});
}

PointSet clmPoints(const PointSet& points, const FeatureInfo& feature)
{
  PointSet out;
  out.reserve(feature.clm_points.size());
  for (std::size_t i : feature.clm_points)
    out.push_back(points.at(i));
  return out;
}

} // namespace posekit::clmtrain
