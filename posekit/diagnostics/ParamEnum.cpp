/*
 * Keeps an integer tied to a list of named entries, as the value itself and as a position in
 * _selected. set looks up a value and hands its position to select, which stores and announces the
 * change; selectEntry goes there directly. addEntry and setEnums alter the list and may write the
 * value themselves, bypassing select. Setting, saving and loading hold a ChangeLock, while plain
 * reads hold only guard().
 */
#include "posekit/diagnostics/ParamEnum.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <stdexcept>

namespace Property {

ParamEnum::ParamEnum(int value, const std::string& name, bool active, bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<int>(value)
{
  _entries.reserve(10);
}

ParamEnum::ParamEnum(int value, const std::vector<Entry>& entries, const std::string& name,
                     bool active, bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<int>(value), _entries(entries)
{
  // The set that follows turns the value into a position; if it throws, no object comes into
  // being.
  _entries.reserve(10);
  set(value, true, false);
}

// Takes no lock: callers already hold one, and the returned reference is good only until the entry
// list changes.
const ParamEnum::Entry& ParamEnum::entryAt(std::size_t position) const
{
  // Thrown explicitly so that the text is the same whatever the library.
  if (position >= _entries.size())
    throw std::out_of_range("invalid vector<T> subscript");
  return _entries[position];
}

bool ParamEnum::set(const int& value, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  // The first match wins: with values 3, 7, 7, set(7) selects position 1, and position 2 is
  // reachable only through selectEntry.
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].value == value) {
      select(i, notify, force);
      return true;
    }
  }
  const std::string name = ParameterBase::name();
  Debug::logMessage("WARNING: could not find value " + std::to_string(value) + " in ParamEnum " +
                        name,
                    Debug::CodeLocation(__LINE__, __FILE__, "Property::ParamEnum::set"));
  throw Debug::Error<ParamEnum>(
      "ParamEnum",
      "WARNING: could not find value in ParamEnum: ", std::to_string(value) + " " + name,
      Debug::CodeLocation(__LINE__, __FILE__, "Property::ParamEnum::set"));
}

void ParamEnum::select(std::size_t position, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, guard());
  const Entry& entry = entryAt(position);
  // An equal value moves only the position, silently and without asking canSet: with values 3, 7,
  // 7, going from position 1 to 2 sends nothing.
  if (!_forceNotify && entry.value == _value) {
    _selected = static_cast<std::uint32_t>(position);
    return;
  }
  if (!canSet(notify, force))
    return;
  // Value, position and flag are all written before the announcement, so a listener that reads the
  // parameter back finds the new state.
  _value = entry.value;
  _selected = static_cast<std::uint32_t>(position);
  _forceNotify = false;
  announceChange(notify);
  setModified();
}

void ParamEnum::selectEntry(std::size_t position)
{
  select(position, true, false);
}

std::size_t ParamEnum::selectedIndex() const
{
  ov::thread::Lock lock(&guard());
  return _selected;
}

std::string ParamEnum::selectedName() const
{
  ov::thread::Lock lock(&guard());
  // The name is copied out before the lock is released, so a later setEnums cannot invalidate it.
  // An empty list throws here.
  return entryAt(_selected).name;
}

std::string ParamEnum::entryName(std::size_t position) const
{
  ov::thread::Lock lock(&guard());
  return entryAt(position).name;
}

std::int32_t ParamEnum::entryValue(std::size_t position) const
{
  ov::thread::Lock lock(&guard());
  return entryAt(position).value;
}

bool ParamEnum::hasValue(std::int32_t value) const
{
  ov::thread::Lock lock(&guard());
  for (const Entry& e : _entries) {
    if (e.value == value)
      return true;
  }
  return false;
}

void ParamEnum::addEntry(const Entry& entry)
{
  ov::thread::Lock lock(&guard());
  // _selected is still 0 while the list is empty, so it already points at the entry about to be
  // appended.
  if (_entries.empty())
    _value = entry.value;
  _entries.push_back(entry);
  changed().send(this);
}

void ParamEnum::setEnums(const std::vector<Entry>& entries)
{
  if (entries.empty())
    throw Debug::FatalProgramError(
        "Fatal Error", "Precondition failure: !enum_values.empty()", "!enum_values.empty()",
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParamEnum::setEnums"));
  {
    ov::thread::Lock lock(&guard());
    _entries = entries;
    changed().send(this);
  }
  detail::ChangeLock lock(_lockParent, guard());
  // With value 7, new entries 9, 7 only move _selected to 1. New entries 1, 2 make set log its
  // warning and throw, and the handler falls back to value 1 at position 0.
  try {
    set(_value, true, false);
  } catch (const Debug::Error<ParamEnum>&) {
    _value = _entries.front().value;
    _selected = 0;
  }
}

void ParamEnum::setParent(ParameterParent* parent)
{
  ov::thread::Lock lock(&guard());
  ParameterBase::setParent(parent);
  Parameter<int>::setParent(parent);
}

void ParamEnum::saveConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  ParameterBase::saveConfig();
  writeInt("Value", _value);
}

void ParamEnum::loadConfig()
{
  detail::ChangeLock lock(_lockParent, guard());
  // The base part is loaded first, so it stays loaded even if the saved number matches no entry
  // and set throws.
  ParameterBase::loadConfig();
  set(readInt("Value"), true, true);
}

} // namespace Property
