/*
 * Judges from the two eyes' closure confidences whether tracking has gone bad. A new measurement
 * first passes a head angle check, which notes a refusal in a flag; the following test reads that
 * flag, so a measurement has to be added before its test. Features and decision are computed
 * afresh from the base class's window.
 */
#include "posekit/headtracker/EyeConfTriggerV2.h"

#include "posekit/numerics/Median.h"

#include <algorithm>
#include <cmath>

namespace EyeTrackerPack {

EyeConfTriggerV2::EyeConfTriggerV2(const std::string& configuration_path)
    : AutoInitTriggerV2(configuration_path)
{
  _conf0.resize(static_cast<std::size_t>(windowSize()));
  _conf1.resize(static_cast<std::size_t>(windowSize()));
}

bool EyeConfTriggerV2::accepts(const Angles& r)
{
  _skipped = true;
  // Written as a negated "less than" so that a NaN angle is refused as well. The limit is in
  // radians and ignores the sign: ±0.43 passes, ±0.44 does not.
  if (!(std::abs(r[0]) < _max_head_angle && std::abs(r[1]) < _max_head_angle))
    return false;
  _skipped = false;
  return true;
}

void EyeConfTriggerV2::addMeasurement(const Angles& r, const Position& p, const Pair& closures,
                                      const Pair& confidences, float threshold)
{
  if (accepts(r))
    AutoInitTriggerV2::addMeasurement(r, p, closures, confidences, threshold);
}

void EyeConfTriggerV2::addMeasurement(const Angles& r, const Position& p, double closure0,
                                      double closure1, float threshold)
{
  if (accepts(r))
    AutoInitTriggerV2::addMeasurement(r, p, closure0, closure1, threshold);
}

bool EyeConfTriggerV2::isTriggered(double& smoothed, double& decision)
{
  // Set ahead of the && below, which skips the base's test after a refusal and would otherwise
  // leave the caller's variables unwritten.
  smoothed = 1.0;
  decision = 1.0;
  return !_skipped && AutoInitTriggerV2::isTriggered(smoothed, decision);
}

bool EyeConfTriggerV2::isTriggeredUnfiltered(double& smoothed, double& decision)
{
  smoothed = 1.0;
  decision = 1.0;
  return !_skipped && AutoInitTriggerV2::isTriggeredUnfiltered(smoothed, decision);
}

void EyeConfTriggerV2::computeFilteredFeatures(ov::vector::dVector& features) const
{
  computeMedianConf(features);
}

void EyeConfTriggerV2::computeFeatures(ov::vector::dVector& features) const
{
  computeMedianConf(features);
}

void EyeConfTriggerV2::computeMedianConf(ov::vector::dVector& features) const
{
  HeadTrackerPack::requireFeatureCount(features, numFeatures());
  const std::size_t n = buffer().size();
  // Scratch members, overwritten here although the method is const, so two calls must not overlap.
  _conf0.resize(n);
  _conf1.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BufferItem& item = buffer().back(i);
    _conf0[i] = item.values[14];
    _conf1[i] = item.values[15];
  }
  features[0] = StatsPack::Detail::scalarMedian(_conf0);
  features[1] = StatsPack::Detail::scalarMedian(_conf1);
}

void EyeConfTriggerV2::computeDecisionValue(const ov::vector::dVector& features, double& decision) const
{
  HeadTrackerPack::requireFeatureCount(features, numFeatures());
  // One badly seen eye is enough to pull the result down: medians 0.9 and 0.3 give 0.667 · 0.3 =
  // 0.2001.
  decision = 0.667 * std::min(features[0], features[1]);
}

} // namespace EyeTrackerPack
