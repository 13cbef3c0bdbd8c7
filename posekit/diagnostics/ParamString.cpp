/*
 * Holds a std::string setting and writes it unconverted to its configuration record, with loaded
 * values taking the same path as direct changes.
 */
#include "posekit/diagnostics/ParamString.h"

namespace Property {

ParamString::ParamString(const std::string& value, const std::string& name, bool active,
                         bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<std::string>(value)
{
}

bool ParamString::set(const std::string& value, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  return storeChange(_value, value, notify, force);
}

void ParamString::setParent(ParameterParent* parent)
{
  // Locks the mutex in use before the switch; Parameter's setParent may then choose the new
  // parent's.
  ov::thread::Lock lock(&guard());
  ParameterBase::setParent(parent);
  Parameter<std::string>::setParent(parent);
}

void ParamString::saveConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::saveConfig();
  writeString("Value", _value);
}

void ParamString::loadConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  // Checks the name first, so a record of another parameter throws before the value is touched.
  ParameterBase::loadConfig();
  set(readString("Value"), true, true);
}

} // namespace Property
