#pragma once
// A float setting with bounds (type code 1); changes are clamped to
// [minimum, maximum], and a change by no more than 2^-23 (absolute) counts as
// no change. Saved as a double. Bounds, steps and percentages:
// RangedParameter.h.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/RangedParameter.h"

namespace Property {

class ParamFloat : public RangedParameter<float>
{
public:
  using Parameter<float>::set;

  /// Changes by no more than this are not stored.
  static constexpr float kTolerance = 1.1920929e-7f;

  ParamFloat(float value, float minimum, float maximum, const std::string& name, bool active = true,
             bool hidden = false, bool readOnly = false);
  /// Copies value, default, bounds and steps; history and signals are new.
  ParamFloat(const ParamFloat& other);

  bool set(const float& value, bool notify, bool force) override;

  int type() const override { return 1; }

protected:
  void loadConfig() override;
  void saveConfig() override;
};

} // namespace Property
