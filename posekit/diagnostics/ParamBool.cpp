/*
 * Holds a boolean parameter whose direct and loaded changes both go through set. It hands
 * storeChange a comparison and a callback that picks the signal for the new value.
 */
#include "posekit/diagnostics/ParamBool.h"

namespace Property {

ParamBool::ParamBool(bool value, const std::string& name, bool active, bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<bool>(value)
{
}

// _switchedOn and _switchedOff are not copied: the copy starts with fresh signals, without the
// listeners of the original.
ParamBool::ParamBool(const ParamBool& other)
    : Thread::Lockable(), ParameterBase(other), Parameter<bool>(other)
{
}

bool ParamBool::set(const bool& value, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  return storeChange(
      _value, value, notify, force, [](bool a, bool b) { return a == b; },
      [&] { (value ? _switchedOn : _switchedOff).send(); });
}

void ParamBool::setParent(ParameterParent* parent)
{
  ov::thread::Lock lock(&guard());
  ParameterBase::setParent(parent);
  Parameter<bool>::setParent(parent);
}

void ParamBool::saveConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::saveConfig();
  writeBool("Value", _value);
}

void ParamBool::loadConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::loadConfig();
  set(readBool("Value"), true, true);
}

} // namespace Property
