/*
 * Keeps several named switches in one integer by testing and changing it through each entry's bit
 * mask. Single-switch changes end in the three-argument set, which takes the locks and leaves
 * comparison, permission and announcement to storeChange.
 */
#include "posekit/diagnostics/ParamFlags.h"

#include <stdexcept>

namespace Property {

ParamFlags::ParamFlags(int value, const std::vector<Entry>& entries, const std::string& name,
                       bool active, bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<int>(value), _entries(entries)
{
}

bool ParamFlags::set(const int& value, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  return storeChange(_value, value, notify, force);
}

const ParamFlags::Entry& ParamFlags::entryAt(std::size_t index) const
{
  if (index >= _entries.size())
    throw std::out_of_range("ParamFlags - flag index out of range");
  return _entries[index];
}

std::string ParamFlags::entryName(std::size_t index) const { return entryAt(index).name; }

std::int32_t ParamFlags::entryMask(std::size_t index) const { return entryAt(index).mask; }

bool ParamFlags::isFlagSet(std::size_t index) const
{
  const std::int32_t mask = entryAt(index).mask;
  // Comparing with the mask, not with zero, demands every bit: value 5 with mask 6 gives 4, so the
  // entry is not set.
  return (value() & mask) == mask;
}

void ParamFlags::setFlag(std::size_t index, bool on)
{
  const std::int32_t mask = entryAt(index).mask;
  // Held from reading _value to storing it, so no other switch change is lost in between; set
  // locks again, which the recursive locks allow. From value 5, mask 6 gives 7 when switched on
  // and 1 when switched off.
  detail::ChangeLock lock(_lockParent, guard());
  set(on ? (_value | mask) : (_value & ~mask), true, false);
}

void ParamFlags::setParent(ParameterParent* parent)
{
  ov::thread::Lock lock(&guard());
  ParameterBase::setParent(parent);
  Parameter<int>::setParent(parent);
}

void ParamFlags::saveConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::saveConfig();
  writeInt("Value", _value);
}

void ParamFlags::loadConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::loadConfig();
  set(readInt("Value"), true, true);
}

} // namespace Property
