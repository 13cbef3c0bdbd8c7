#pragma once
// The label sets of the lips and the two eyebrows in the landmark annotations
// (tools/pk-landmark-data), in the point order of their searchers, split as the committed
// split says:
// - the lips' 14 points: the corners (landmarks 4 and 5) at 0 and 4, the upper outer lip
//   (100 to 102) at 1 to 3, the lower outer lip (103 to 105) at 5 to 7, the upper inner lip
//   (201 to 203) at 8 to 10 and the lower inner lip (205 to 207) at 11 to 13; the inner
//   corners 200 and 204 are the outer ones and are left out;
// - an eyebrow: its eye corners (0 and 1 for the right, 2 and 3 for the left), then its
//   three brow points (300 to 302, 400 to 402) in the order they lie along the line from
//   the first corner to the second on the head model. Both eyebrows then run the same way
//   across the face (from the image's left to its right), as the searchers' symmetry step
//   needs: it takes brow point i of one eyebrow for the mirror image of point 6 − i of the
//   other.
//
// The patch models (CLMs) take the lips' 8 outer points in their own order (the corners,
// the middle of the upper and of the lower lip, then the upper and lower lip on the left
// and on the right) and an eyebrow's 5 points as they are.

#include "ShapeModelTraining.h"

#include "LandmarkAnnotations.h"

#include <array>
#include <string>
#include <vector>

namespace posekit::clmtrain {

enum class Feature { Lips, RightEyebrow, LeftEyebrow };

struct FeatureInfo
{
  Feature feature;
  /// The stem of its model names: "lips", "right_eyebrow", "left_eyebrow".
  const char* stem;
  /// The landmark id of each searcher point.
  std::vector<int> landmarks;
  AnchorFrame frame;
  /// The most bases its shape model may keep.
  std::size_t max_bases;
  /// The searcher point (index into landmarks) of each patch model point.
  std::vector<std::size_t> clm_points;
};

/// The three features; the eyebrows' brow order is read off the head model once.
const std::array<FeatureInfo, 3>& features();

/// The shape models keep at least these many bases: the searchers start from four shape
/// coefficients.
constexpr std::size_t kMinShapeBases = 4;

/// One labelled image's points of a feature, in pixels of its source image.
struct LabelledSet
{
  std::string source;
  int id = 0;
  PointSet pixels;
};

struct FeatureLabels
{
  std::vector<LabelledSet> training;
  std::vector<LabelledSet> held_out;
};

/// The sets of every labelled image that has all the feature's landmarks.
FeatureLabels featureLabels(const landmarkdata::AnnotationSet& set, const FeatureInfo& feature);

/// The shape model of the feature's training sets.
ShapeModelContent trainFeatureShapeModel(const FeatureLabels& labels, const FeatureInfo& feature,
                                         double variance_share = 0.98);

/// The patch model's points of a set of searcher points.
PointSet clmPoints(const PointSet& points, const FeatureInfo& feature);

} // namespace posekit::clmtrain
