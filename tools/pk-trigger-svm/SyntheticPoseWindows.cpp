/*
 * Builds synthetic head pose windows and reads back the features a trigger computes from them.
 * Every random value comes from the caller's generator, so the order of the draws is part of the
 * result: adding, dropping or swapping one changes all windows that follow for the same seed.
 */
#include "SyntheticPoseWindows.h"

#include <cmath>
#include <numbers>

namespace triggersvm {

namespace {

constexpr double kFrameRate = 30.0;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

double uniform(std::mt19937& rng, double a, double b)
{
  return std::uniform_real_distribution<double>(a, b)(rng);
}

} // namespace

// The drift limits add up to 30 mm and 9 degrees a second at 30 frames a second, slow enough to
// pass for a steady head.
Motion randomMotion(std::mt19937& rng)
{
  Motion m;
  m.sway_m = uniform(rng, 0.0, 0.03);
  m.sway_rad = uniform(rng, 0.0, 0.1);
  m.sway_hz = uniform(rng, 0.1, 0.8);
  m.drift_mm_per_frame = uniform(rng, -1.0, 1.0);
  m.drift_deg_per_frame = uniform(rng, -0.3, 0.3);
  return m;
}

void feedWindow(HeadTrackerPack::AutoInitTriggerV2& trigger, const Noise& noise,
                const Motion& motion, std::mt19937& rng)
{
  trigger.reset();
  std::normal_distribution<double> gauss(0.0, 1.0);
  HeadTrackerPack::AutoInitTriggerV2::Angles r0{uniform(rng, -0.3, 0.3), uniform(rng, -0.3, 0.3),
                                                uniform(rng, -0.2, 0.2)};
  HeadTrackerPack::AutoInitTriggerV2::Position p0{uniform(rng, -0.1, 0.1), uniform(rng, -0.1, 0.1),
                                                  uniform(rng, 0.5, 1.0)};
  // Each axis gets its own phase, three for rotation and then three for position, so the axes
  // share one frequency without moving in step.
  std::array<double, 6> phase{};
  for (double& ph : phase)
    ph = uniform(rng, 0.0, 2.0 * std::numbers::pi);
  const int frames = 2 * trigger.windowSize() + 16;
  for (int f = 0; f < frames; ++f) {
    // The sway angle at frame f: at 0.5 Hz a full turn takes 60 frames.
    const double w = 2.0 * std::numbers::pi * motion.sway_hz * f / kFrameRate;
    HeadTrackerPack::AutoInitTriggerV2::Angles r;
    HeadTrackerPack::AutoInitTriggerV2::Position p;
    for (std::size_t k = 0; k < 3; ++k) {
      r[k] = r0[k] + motion.sway_rad * std::sin(w + phase[k]) +
             motion.drift_deg_per_frame * kRadiansPerDegree * f +
             noise.rotation_deg * kRadiansPerDegree * gauss(rng);
      // Only depth, axis 2, gets the factor: 2 mm with a factor of 6 becomes 12 mm.
      const double position_noise_mm = k == 2 ? noise.position_mm * noise.depth_factor : noise.position_mm;
      p[k] = p0[k] + motion.sway_m * std::sin(w + phase[3 + k]) +
             motion.drift_mm_per_frame * 1e-3 * f + position_noise_mm * 1e-3 * gauss(rng);
    }
    trigger.addMeasurement(r, p, {0.0, 0.0}, {1.0, 1.0}, 0.2f);
  }
}

std::vector<double> filteredFeatures(const HeadTrackerPack::AutoInitTriggerV2& trigger)
{
  ov::vector::dVector features(static_cast<unsigned>(trigger.numFeatures()));
  features.fill(0.0);
  trigger.computeFilteredFeatures(features);
  return std::vector<double>(features.begin(), features.end());
}

} // namespace triggersvm
