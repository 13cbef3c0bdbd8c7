#pragma once
// The contour fitter's five tables from the annotated mouths and the mouth shape model:
//
// - states: the first three shape coefficients of every training mouth, grouped into
//   kStates clusters by k-means (started from evenly spaced mouths in the order of the
//   lower lip's height, a fixed number of rounds: no random step), each cluster's centre a
//   state; the states are listed from the highest to the lowest lower lip (mouth closed to
//   open);
// - offsets: every state tries -0.005, 0 and 0.005 along the head's vertical (step 0.005);
// - transitions: a state may follow itself, and the states whose lower lips lie within the
//   frame-to-frame lip change that the training sequences reach (their 95th percentile) of
//   each other, and any pair that consecutive training frames show;
// - motion bounds: with a jaw moving by m metres (positive downwards, opening), a change to
//   a state whose lower lip lies d metres lower needs m above min(d / 2, cap) and is not
//   limited above; one whose lower lip lies higher needs m below max(d / 2, -cap); the same
//   state allows any motion (±1.218293). cap is the median jaw motion of the training frame
//   pairs that reach the fitter's default motion threshold (0.004 m), so that a typical
//   jaw movement passes every state in its direction.
//
// The head-frame scale is that of the mouth record's default transform: 0.079 m per model
// unit.

#include "MouthShapeModelTraining.h"

#include <string>

namespace posekit::mouthmodel {

constexpr int kStates = 78;
constexpr int kStateCoefficients = 3;
constexpr double kOffsetStep = 0.005;
constexpr double kMetresPerUnit = 0.079;
constexpr double kUnlimitedMotion = 1.218293;
constexpr double kMotionThreshold = 0.004;

struct ContourTableTexts
{
  std::string shapes;
  std::string offsets;
  std::string transitions;
  std::string motionMax;
  std::string motionMin;
};

struct ContourTableFigures
{
  int allowedTransitions = 0;
  double motionCap = 0.0;
  double lipChangeLimit = 0.0;
};

/// The tables of the model over the annotations' training sequences.
ContourTableTexts contourTables(const ShapeModel& model, const landmarkdata::AnnotationSet& set,
                                ContourTableFigures* figures = nullptr);

} // namespace posekit::mouthmodel
