#pragma once
// An integer setting with bounds (type code 2); changes are clamped to
// [minimum, maximum]. The bounds are taken as given at construction (not
// ordered) and the initial value is not clamped.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"

namespace Property {

class ParamInt : public ParameterBase, public Parameter<int>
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

  int minimum() const;
  int maximum() const;
  /// maximum - minimum (wrapping, never overflowing).
  int range() const;
  /// The number of slider steps of a panel (50 after construction).
  int steps() const;
  /// Stores n when n > 1, else 1.
  void setSteps(int n);

  /// Stores the smaller of a and b as minimum and the larger as maximum; a
  /// value outside them is then moved in (with the caller's notify).
  void setRange(int a, int b, bool notify);

  /// The value mapped from [minimum, maximum] to [0, 100]; 50 when the two
  /// bounds are equal.
  float percentage() const;
  /// Maps p from [0, 100] to [minimum, maximum], rounds half to even and sets
  /// it forced (a read-only parameter takes it, an inactive one does not). A
  /// p that is not a number changes nothing.
  void setPercentage(float p);

  int type() const override { return 2; }
  void setParent(ParameterParent* parent) override;

protected:
  void loadConfig() override;
  void saveConfig() override;

private:
  int _minimum;
  int _maximum;
  int _steps = 50;
};

} // namespace Property
