#pragma once
// Measures the level-1 landmark cascades on the held-out faces of the landmark annotations
// (tools/pk-landmark-data): for every held-out labelled frame whose pose fit holds, each of
// the nine level-1 landmarks (ids 0 to 7 and 500) is searched as the level-1 search does it
// (FacialFeatureDetectorV2 with the landmark's cascade, mirror flag and group search extent,
// at the landmark model's mean head point) under the pose fitted to the frame's labels.
//
// A landmark counts as found when one of the detector's first six candidates lies within
// 0.015 normalised face units of its label (the level-1 optimisers' outlier distance, about
// 23 % of the eye-centre distance), measured in the normalised face coordinates of the
// fitted pose (computeNormalisedFaceCoordinatesTransform). The error of a detection is that
// of its best candidate among the six; a detection without candidates has none.
//
// Three sets are measured: the held-out movie frames under their fitted poses, the same
// frames under poses turned as the trainer turns them (the search from a rough pose), and
// the held-out photographs alone; and, when a folder of photo labels is given, a fourth: the
// faces of the people that folder's identity split holds out, none of whom any training saw.
//
// Reentrant: every call works on its own data.

#include "posekit/facefeatures/FacialFeaturesDetectorV2.h"
#include "posekit/learning/ImageClassificationCascade.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace posekit::level1recall {

/// The level-1 cascades, in Level1CascadeIndex order.
using Level1Cascades =
    std::array<std::shared_ptr<const ov::learning::cascade::ImageClassificationCascade>,
               ov_ks_fsv2::facialfeaturedetector::kLevel1Cascades>;

struct RecallError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// Reads the five cascade files of a folder by their names (kLevel1CascadeNames) with the
/// library's cascade reader.
/// - throws RecallError naming a file that is missing or cannot be read, and the reader's
///   errors for a damaged one.
Level1Cascades loadLevel1Cascades(const std::string& folder);

inline constexpr double kFoundDistance = 0.015;
inline constexpr std::size_t kCandidatesCounted = 6;
inline constexpr double kRecallFloor = 0.8;

/// The figures of one landmark over one set of frames.
struct LandmarkFigures
{
  std::int32_t id = 0;
  /// Frames searched, and frames whose landmark was found.
  int frames = 0;
  int found = 0;
  /// Candidates over all detections.
  std::int64_t candidates = 0;
  /// The best candidate's error per detection that has candidates, in image pixels and in
  /// normalised face units.
  std::vector<double> errorsPixels;
  std::vector<double> errorsNormalised;

  double recall() const { return frames == 0 ? 0.0 : static_cast<double>(found) / frames; }
  double candidatesPerDetection() const
  {
    return frames == 0 ? 0.0 : static_cast<double>(candidates) / frames;
  }
};

/// The value below which the fraction q (0 to 1) of the values lie, by linear interpolation
/// between the order statistics; 0 for no values.
double quantile(std::vector<double> values, double q);

struct RecallSet
{
  std::string name;
  int frames = 0;
  /// One per level-1 landmark, in kLevel1Landmarks order.
  std::vector<LandmarkFigures> landmarks;
};

struct RecallSettings
{
  /// Turned poses per frame in the turned set.
  int augmentedPoses = 2;
  std::uint32_t seed = 20260316;
  /// Every frame_step-th held-out movie frame (1: all).
  int frameStep = 1;
  /// A folder of photo labels with its identities.txt (tools/pk-acquisition-check/faces) whose
  /// held-out people are measured too, under poses fitted to their labels; none when empty.
  std::string heldOutPeople;
};

struct RecallReport
{
  RecallSet heldOut;
  RecallSet heldOutTurned;
  RecallSet photograph;
  /// The held-out people of RecallSettings::heldOutPeople, each face once.
  RecallSet people;
  /// Held-out labelled frames whose pose fit was dropped.
  int droppedFits = 0;
};

/// Measures the cascades on the annotation folder's held-out frames, cut from the samples.
/// - throws the annotation readers' and the sources' errors.
RecallReport measureRecall(const std::string& annotation_folder, const std::string& sample_folder,
                           const Level1Cascades& cascades, const RecallSettings& settings);

/// The report as text: a table per set (landmark, recall, median and 90th-percentile error
/// in pixels and normalised units, candidates per detection).
std::string formatReport(const RecallReport& report);

} // namespace posekit::level1recall
