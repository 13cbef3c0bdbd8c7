#pragma once
// An integer setting with bounds (type code 2); changes are clamped to
// [minimum, maximum]. Bounds, steps and percentages: RangedParameter.h.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/RangedParameter.h"

namespace Property {

class ParamInt : public RangedParameter<int>
{
public:
  using Parameter<int>::set;

  ParamInt(int value, int minimum, int maximum, const std::string& name, bool active = true,
           bool hidden = false, bool readOnly = false);
  /// Copies value, default, bounds and steps; history and signals are new.
  ParamInt(const ParamInt& other);

  bool set(const int& value, bool notify, bool force) override;
  /// The public change without the history step; returns the value held now.
  int setValue(int value);

  int type() const override { return 2; }

protected:
  void loadConfig() override;
  void saveConfig() override;
};

} // namespace Property
