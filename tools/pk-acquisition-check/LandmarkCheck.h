#pragma once
// How well the level-1 search finds the landmarks of the benchmark's movies and fits the head
// pose to them, measured under the true pose. Each frame of a movie is rendered again as the
// movie has it; the truth of the nine level-1 landmarks (ids 0 to 7 and 500) is the projection
// of their canonical-mesh vertices (the landmark-to-vertex map the labels use), the level-1
// start pose is the head model's landmark model fitted to that truth (LandmarkPoses), with its
// depth scaled to stand for a level-0 face found nearer (scale < 1) or farther, and the
// landmark detectors, the sampling fit and the least-squares fit of pose and shape run under
// it with the face searcher's fit settings (without lip points). Landmark errors are the
// best-ranked candidate's distance from the truth over the eye-corner span (landmarks 0 to 3); the
// fit's error is the angle of the rotation between the fitted pose and the truth's.
//
// Reentrant: every call works on its own data; the level-1 bundle is read from the resource
// bundle folder set beforehand.

#include "AcquisitionCheck.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace posekit::acquisition {

/// The truth of landmarks 0 to 7 and 500 (poseLandmarkIds order) in the movie's pixels: the
/// weighted projections of their mesh vertices at the pose, through the rendered size's camera
/// and the movie's reduction.
std::vector<dVector2> truthLandmarks(const MovieRecipe& recipe, const FaceMesh& mesh,
                                     const HeadPose& pose);

struct LandmarkCheckSettings
{
  int firstFrame = 2;
  int lastFrame = 12;
  /// The start pose's depth over the truth's.
  double depthScale = 1.0;
  /// The bundle list the level-1 cascades are chosen by.
  std::string bundleList = "facesearchv2_level1=cdefault";
};

/// One frame of a movie.
struct LandmarkFrame
{
  int frame = 0;
  /// Per landmark, in poseLandmarkIds order: the best-ranked candidate's error over the
  /// eye-corner span; none without candidates.
  std::vector<std::optional<double>> errors;
  /// The rotation error of the fit, degrees; none when a fit refused.
  std::optional<double> fitError;
};

/// The frames of one movie.
/// - throws AcquisitionError when the level-1 cascades cannot be read, or the truth's own pose
///   fit or a frame is missing.
std::vector<LandmarkFrame> measureLandmarks(const MovieRecipe& recipe, const FaceRenderer& renderer,
                                            const FaceMesh& mesh,
                                            const LandmarkCheckSettings& settings);

/// Per movie one line: the median error of the eye corners, the mouth corners and the nose
/// (landmarks without candidates count as one eye-corner span off), the median and largest
/// fit error and the refused fits.
std::string formatLandmarkLine(const std::string& movie, const std::vector<LandmarkFrame>& frames);

} // namespace posekit::acquisition
