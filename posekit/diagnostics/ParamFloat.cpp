/*
 * Stores a float after clamping it and ignores differences within the tolerance, both for direct
 * changes and for values read back from a configuration.
 */
#include "posekit/diagnostics/ParamFloat.h"

#include <cmath>
#include <limits>

namespace Property {

ParamFloat::ParamFloat(float value, float minimum, float maximum, const std::string& name,
                       bool active, bool hidden, bool readOnly)
    : RangedParameter<float>(value, minimum, maximum, name, active, hidden, readOnly)
{
}

// Lockable is a virtual base, so this most derived class initialises it, here as new and not as a
// copy.
ParamFloat::ParamFloat(const ParamFloat& other) : Thread::Lockable(), RangedParameter<float>(other)
{
}

bool ParamFloat::set(const float& requested, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  // Clamping comes before the comparison, so a request beyond a bound already held changes
  // nothing. The tolerance is absolute: the next float above 1 differs by 2^-23 and is ignored,
  // while the next above 2 differs by 2^-22 and is stored.
  return storeChange(
      _value, clamped(requested), notify, force,
      [](float a, float b) { return std::fabs(a - b) <= kTolerance; }, [] {});
}

void ParamFloat::saveConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::saveConfig();
  writeDouble("Value", static_cast<double>(_value));
}

void ParamFloat::loadConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::loadConfig();
  double value = readDouble("Value");
  // Narrowed within the float range (a larger double has no float value);
  // the setter then clamps it to the bounds.
  const double largest = std::numeric_limits<float>::max();
  // A double such as 1e39 becomes the largest float here, before the cast, whose result would
  // otherwise be undefined.
  value = value > largest ? largest : (value < -largest ? -largest : value);
  set(static_cast<float>(value), true, true);
}

} // namespace Property
