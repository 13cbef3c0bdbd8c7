#pragma once
// A float setting with bounds (type code 1); changes are clamped to
// [minimum, maximum], and a change by no more than 2^-23 (absolute) counts as
// no change. Saved as a double. The bounds are taken as given at
// construction (not ordered) and the initial value is not clamped.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"

namespace Property {

class ParamFloat : public ParameterBase, public Parameter<float>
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

  float minimum() const;
  float maximum() const;
  float range() const;
  int steps() const;
  void setSteps(int n);
  /// As ParamInt::setRange.
  void setRange(float a, float b, bool notify);

  /// The value mapped from [minimum, maximum] to [0, 100]; 50 when the two
  /// bounds are equal.
  float percentage() const;
  /// Maps p from [0, 100] to [minimum, maximum] and sets it forced.
  void setPercentage(float p);

  int type() const override { return 1; }
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;

private:
  float _minimum;
  float _maximum;
  int _steps = 50;
};

} // namespace Property
