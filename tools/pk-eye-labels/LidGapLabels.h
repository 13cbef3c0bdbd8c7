#pragma once
// Eye states of the annotated faces from the face mesh's eyelids: the gap between the upper
// and the lower lid point at the eye's middle over the eye's width (its two corner points).
// An eye whose gap reaches the open threshold is open, one whose gap is at most the closed
// threshold is closed, and the eyes between are left out of training and measurement alike.
//
// The eyes are the eye closure processor's: eye 0 between landmarks 0 and 1 (mesh vertices
// 33 and 133, lids 159 and 145), eye 1 between landmarks 2 and 3 (362 and 263, lids 386 and
// 374), the one the classifier mirrors.

#include "LandmarkAnnotations.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace posekit::eyelabels {

enum class EyeState { Open, Closed, Between };

struct LidGapThresholds
{
  /// The mesh's open eyes lie at gaps of 0.27 to 0.46 of the eye's width in the clips...
  double open = 0.28;
  /// ...and its blinks dip to 0.13 to 0.25: it never draws a lid fully shut.
  double closed = 0.25;
};

/// The gap over the width of one eye of a labelled image; nullopt when the image is not
/// labelled, a vertex is missing or the corners coincide.
std::optional<double> lidGap(const landmarkdata::AnnotationFile& file,
                             const landmarkdata::AnnotatedImage& image, int eye);

EyeState eyeState(double gap, const LidGapThresholds& thresholds);

struct StateCounts
{
  int open = 0;
  int closed = 0;
  int between = 0;
};

/// The counts of one source, training and held-out apart.
struct SourceCounts
{
  std::string source;
  StateCounts training;
  StateCounts heldOut;
};

/// The eyes of every labelled image of every file, counted by state.
std::vector<SourceCounts> countEyeStates(const landmarkdata::AnnotationSet& set,
                                         const LidGapThresholds& thresholds);

/// Whether held-out eyes can tell a classifier from always "open": a closed one among them.
bool heldOutCanMeasure(const std::vector<SourceCounts>& counts);

} // namespace posekit::eyelabels
