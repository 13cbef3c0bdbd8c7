#pragma once
// EyeTrackerPack::EyeConfTriggerV2: the auto-init trigger of poorly seen eyes. Its two
// features are the lower medians of each eye's closure confidence over the window; the
// decision is 0.667 times the smaller, so good eyes alone (0.667) never re-arm a trigger
// whose high threshold is above that. Measurements of a head turned 25 degrees or more in
// the first or second rotation angle are refused, and the test after one reports nothing.
//
// Threading: as HeadTrackerPack::AutoInitTriggerV2.

#include "posekit/headtracker/AutoInitTriggerV2.h"

namespace EyeTrackerPack {

class EyeConfTriggerV2 : public HeadTrackerPack::AutoInitTriggerV2
{
public:
  /// - throws the base's errors.
  explicit EyeConfTriggerV2(const std::string& configuration_path);

  std::string triggerName() const override { return "EYE_CONF_TRIGGER"; }
  void addMeasurement(const Angles& r, const Position& p, const Pair& closures,
                      const Pair& confidences, float threshold) override;
  void addMeasurement(const Angles& r, const Position& p, double closure0, double closure1,
                      float threshold) override;
  /// Both outputs 1 and false after a refused measurement, else the base's test.
  bool isTriggered(double& smoothed, double& decision) override;
  bool isTriggeredUnfiltered(double& smoothed, double& decision) override;
  int numFeatures() const override { return 2; }
  void computeFilteredFeatures(ov::vector::dVector& features) const override;
  void computeFeatures(ov::vector::dVector& features) const override;
  /// - requires: "features.dim() == numFeatures()".
  void computeDecisionValue(const ov::vector::dVector& features, double& decision) const override;

  bool skipped() const noexcept { return _skipped; }
  double maxHeadAngle() const noexcept { return _max_head_angle; }

private:
  bool accepts(const Angles& r);
  void computeMedianConf(ov::vector::dVector& features) const;

  bool _skipped = false;
  double _max_head_angle = 0.4363323129985824;
  mutable std::vector<double> _conf0;
  mutable std::vector<double> _conf1;
};

} // namespace EyeTrackerPack
