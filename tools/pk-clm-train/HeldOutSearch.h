#pragma once
// The held-out check of the lips and eyebrow models: the version-2 face searcher at search
// level 1, on the model libraries of a folder (bundles "facesearchv2_level0=cdefault;
// facesearchv2_level1=cdefault"), runs over every held-out span of the annotations (movie
// spans tracked frame by frame, photos searched alone) with lip and eyebrow points on. For
// every level-1 face it measures how far from the labels lie
// - the points the mouth and eyebrow searchers end with (as the face searcher runs them, the
//   eyebrows made symmetric), and
// - the points the head model places when no searcher moves them (its mean lips and brows
//   on the fitted head),
// in normalised face units of the pose fitted to the labels, over each feature's points
// other than its anchors (the mouth corners, the eye corners), which both place alike.
//
// Needs the samples and the built libraries. Not reentrant: the model library folder is the
// process's.

#include "FeatureLabels.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/numerics/PlanarEstimation.h"

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace posekit::clmtrain {

struct HeldOutSearchSettings
{
  std::string sample_folder;
  /// The folder of the model resource libraries.
  std::string library_folder;
  /// Only these sources when not empty.
  std::vector<std::string> sources;
  /// The search level (the feature searchers run on level-1 faces only).
  int level = 1;
  /// Held-out images of higher ids are left out.
  int last_id = std::numeric_limits<int>::max();
};

/// One searched held-out image, as the check measured it.
struct HeldOutFrame
{
  const landmarkdata::AnnotationFile& file;
  /// Null for an image without labels.
  const landmarkdata::AnnotatedImage* image;
  int id;
  /// What the face searcher gave, the lip and eyebrow points being the head model's.
  const ov::facesearch::FaceSearcherResults& results;
  /// Whether a pose fits the labels, and then label pixels to its normalised face units.
  bool fitted;
  ov::projgeom::Similarity2D normalised;
};
using HeldOutFrameUse = std::function<void(const HeldOutFrame&)>;

/// Per-face errors of one feature, in normalised face units and in pixels: the mean over
/// the feature's non-anchor points of each point's distance from its label.
struct FeatureErrors
{
  std::vector<double> searcher;
  std::vector<double> mean_shape;
  std::vector<double> searcher_pixels;
  std::vector<double> mean_shape_pixels;
  /// Per searcher point (empty for the anchors), each point's distances in normalised units.
  std::vector<std::vector<double>> searcher_points;
  std::vector<std::vector<double>> mean_shape_points;
};

struct HeldOutSearchReport
{
  struct Source
  {
    std::string file;
    int frames = 0;
    int level1_faces = 0;
  };
  std::vector<Source> sources;
  /// In features() order.
  std::array<FeatureErrors, 3> features;
};

/// Runs the check. A feature whose searcher the library leaves disabled gets no errors.
/// - throws landmarkdata::SourceError for a missing sample.
/// `use`, when given, sees every searched image after it is measured.
HeldOutSearchReport searchHeldOut(const landmarkdata::AnnotationSet& set,
                                  const HeldOutSearchSettings& settings,
                                  const HeldOutFrameUse& use = {});

} // namespace posekit::clmtrain
