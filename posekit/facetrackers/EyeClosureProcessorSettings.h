#pragma once
// The eye closure processor's settings: three switches of the classifier's
// feature extraction, read on every frame, once per eye, so a change applies
// from the next eye image on. Each parameter takes its own lock, so a panel's
// thread may change them at any time.

#include "posekit/diagnostics/ParamBool.h"

namespace EyeTrackerPack {

struct EyeClosureProcessorSettings
{
  /// The feature weight mask is 0 on and around pixels brighter than 230.
  Property::ParamBool removeReflections{true, "Remove reflections"};
  /// The weight mask is smoothed with a 5-tap Gaussian.
  Property::ParamBool blurMask{true, "Blur mask"};
  /// The features are normalised per cell.
  Property::ParamBool normalisedHistograms{false, "Normalised histograms"};
};

} // namespace EyeTrackerPack
