/*
 * Stores an integer after clamping it to its bounds, with direct changes and loaded values taking
 * the same path through the three-argument set.
 */
#include "posekit/diagnostics/ParamInt.h"

namespace Property {

ParamInt::ParamInt(int value, int minimum, int maximum, const std::string& name, bool active,
                   bool hidden, bool readOnly)
    : RangedParameter<int>(value, minimum, maximum, name, active, hidden, readOnly)
{
}

ParamInt::ParamInt(const ParamInt& other) : Thread::Lockable(), RangedParameter<int>(other) {}

bool ParamInt::set(const int& requested, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  return storeChange(_value, clamped(requested), notify, force);
}

int ParamInt::setValue(int value)
{
  // Held until the return, so the result belongs to this call: with bounds 0 to 10, a stored
  // request for 15 returns 10, and a refused one returns the old value.
  detail::ChangeLock lock(_lockParent, guard());
  set(value, true, false);
  return _value;
}

void ParamInt::saveConfig()
{
  // Writes the name line before the value, the order in which loadConfig reads them.
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::saveConfig();
  writeInt("Value", _value);
}

void ParamInt::loadConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::loadConfig();
  set(readInt("Value"), true, true);
}

} // namespace Property
