/*
 * Holds a Qt string whose changes and loaded values both go through storeChange, converting to and
 * from std::string only for the configuration record.
 */
#include "posekit/diagnostics/ParamQString.h"

namespace Property {

ParamQString::ParamQString(const QString& value, const std::string& name, bool active, bool hidden,
                           bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<QString>(value)
{
}

bool ParamQString::set(const QString& value, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  return storeChange(_value, value, notify, force);
}

void ParamQString::setParent(ParameterParent* parent)
{
  // Taken on the present lock, because the second call below may replace it with the new parent's.
  // Both bases need the parent: one to report changes, the other to lock it first.
  ov::thread::Lock lock(&guard());
  ParameterBase::setParent(parent);
  Parameter<QString>::setParent(parent);
}

void ParamQString::saveConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::saveConfig();
  writeString("Value", _value.toStdString());
}

void ParamQString::loadConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::loadConfig();
  set(QString::fromStdString(readString("Value")), true, true);
}

} // namespace Property
