#include "posekit/diagnostics/ParamBool.h"

namespace Property {

ParamBool::ParamBool(bool value, const std::string& name, bool active, bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<bool>(value)
{
}

ParamBool::ParamBool(const ParamBool& other)
    : Thread::Lockable(), ParameterBase(other), Parameter<bool>(other)
{
}

bool ParamBool::set(const bool& value, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  if (!_forceNotify && value == _value)
    return false;
  if (!canSet(notify, force))
    return false;
  _value = value;
  _forceNotify = false;
  announceChange(notify);
  if (value)
    _switchedOn.send();
  else
    _switchedOff.send();
  setModified();
  return true;
}

void ParamBool::setParent(ParameterParent* parent)
{
  ov::thread::Lock lock(&_mutex);
  ParameterBase::setParent(parent);
  Parameter<bool>::setParent(parent);
}

void ParamBool::saveConfig()
{
  detail::ChangeLock lock(_lockParent, _mutex);
  ParameterBase::saveConfig();
  writeBool("Value", _value);
}

void ParamBool::loadConfig()
{
  detail::ChangeLock lock(_lockParent, _mutex);
  ParameterBase::loadConfig();
  set(readBool("Value"), true, true);
}

} // namespace Property
