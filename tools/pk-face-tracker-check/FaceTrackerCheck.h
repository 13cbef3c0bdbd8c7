#pragma once
// The mouth and eyebrow processors on the annotated held-out frames, measured against the
// labels. Each held-out span of a movie is played through both processors as the head
// tracking pipe hands them its frames: every frame with head tracker state 4 (tracking), the
// head record of the annotation's pose fit and the face record of a level-1 face search of
// that face (tools/pk-annotated-faces), the span's first frame also carrying that search
// result. The head pose thus comes from the labels, not from a head tracker, and the trackers
// see the frames, models and settings of the head tracking engine.
//
// After each frame the face record's lip and eyebrow landmarks (the processors' points where
// they wrote them, the face search's head model points where not) are projected with the
// pose and compared with the labels; so are the head model's points alone, the trivial
// answer: the mean lips and brows that the face search places on the fitted head. Errors are
// pixel distances over the labelled outer eye corners' distance in pixels.

#include "LandmarkAnnotations.h"

#include <string>
#include <vector>

namespace VideoPipePack {
class VideoPipeInterface;
}

namespace posekit::facetrackercheck {

/// One processor over one span.
struct ProcessorFigures
{
  int frames = 0;
  /// Frames on which its tracker followed the feature (the mouth tracker inside its head
  /// rotation gate; the eyebrow tracker's fit succeeded).
  int trackedFrames = 0;
  /// One per compared point and frame: the landmarks of the face record, and the head
  /// model's alone.
  std::vector<double> errors;
  std::vector<double> trivialErrors;
  /// The eyebrow tracker's initial points alone: the eyebrow model's mean shape cast onto the
  /// eyebrow planes of the found face (eyebrows only).
  std::vector<double> modelMeanErrors;
};

struct SpanFigures
{
  std::string source;
  int first = 0;
  int last = 0;
  /// The labelled outer eye corners' distance in pixels, one per frame.
  std::vector<double> eyeDistances;
  ProcessorFigures mouth;
  ProcessorFigures eyebrows;
};

/// The held-out spans of every movie source, in source order: the processors are made on
/// `pipe` with the compiled-in models and the head tracking engine's settings, one pair per
/// span.
/// - throws landmarkdata::SourceError when a movie is missing from the sample folder, and
///   std::runtime_error when a processor's model does not load.
std::vector<SpanFigures> checkHeldOutSpans(const landmarkdata::AnnotationSet& set, const std::string& sample_folder,
                                           VideoPipePack::VideoPipeInterface& pipe);

} // namespace posekit::facetrackercheck
