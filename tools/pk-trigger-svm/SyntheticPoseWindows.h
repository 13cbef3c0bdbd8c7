#pragma once
// Synthetic head pose windows for the head pose trigger's SVM: a head that sways and
// drifts smoothly, seen through measurement noise of given levels, fed frame by frame to
// an auto-init trigger so that its own filters and features see exactly what they would
// see in the pipe.

#include "posekit/headtracker/AutoInitTriggerV2.h"

#include <random>
#include <vector>

namespace triggersvm {

/// Standard deviations of the measurement noise. A single camera measures depth from the
/// face's size in the image, so the depth is noisier than the sideways position by about
/// the focal length over the face's width in pixels: depth_factor times position_mm.
struct Noise
{
  double position_mm = 0.0;
  double rotation_deg = 0.0;
  double depth_factor = 1.0;
};

/// The head's own smooth motion during a window.
struct Motion
{
  double sway_m = 0.0;         // amplitude of the position sway
  double sway_rad = 0.0;       // amplitude of the rotation sway
  double sway_hz = 0.5;        // at 30 frames a second
  double drift_mm_per_frame = 0.0;
  double drift_deg_per_frame = 0.0;
};

/// A random smooth motion of a head at rest or moving slowly.
Motion randomMotion(std::mt19937& rng);

/// Resets the trigger and feeds it frames measurements (enough to flush the filters'
/// start and fill the window: at least twice its length), noise of the given levels on
/// the motion about a random pose half a metre to a metre away.
void feedWindow(HeadTrackerPack::AutoInitTriggerV2& trigger, const Noise& noise,
                const Motion& motion, std::mt19937& rng);

/// The trigger's filtered features after feedWindow.
std::vector<double> filteredFeatures(const HeadTrackerPack::AutoInitTriggerV2& trigger);

/// A trigger over a configuration without any model: only its window and features.
class FeatureWindow : public HeadTrackerPack::AutoInitTriggerV2
{
public:
  explicit FeatureWindow(const std::string& configuration_path) : AutoInitTriggerV2(configuration_path) {}
  std::string triggerName() const override { return "FEATURE_WINDOW"; }
  int numFeatures() const override { return 6; }
  void computeFilteredFeatures(ov::vector::dVector& features) const override { computePoseStdDevs(features, true); }
  void computeFeatures(ov::vector::dVector& features) const override { computePoseStdDevs(features, false); }
  void computeDecisionValue(const ov::vector::dVector&, double& decision) const override { decision = 1.0; }
};

} // namespace triggersvm
