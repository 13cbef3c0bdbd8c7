/*
 * Gives every parameter its id, flags, permission check and change announcements. A typed change
 * runs through storeChange, which asks canSet, stores the value and then calls announceChange. The
 * flags and the parent pointer are atomic, so they can be read without the parameter's lock.
 */
#include "posekit/diagnostics/ParameterBase.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/diagnostics/ProgramError.h"

namespace Property {

namespace {

// Atomic, so parameters built in different threads still get different ids.
std::atomic<std::int32_t> nextId{0};

} // namespace

ParameterBase::ParameterBase(const std::string& name, bool active, bool hidden, bool readOnly)
    : _id(nextId.fetch_add(1)), _name(name), _active(active), _hidden(hidden), _readOnly(readOnly)
{
}

// Atomics cannot be copied, so their values are loaded one by one; the signals are left out and
// start without connections.
ParameterBase::ParameterBase(const ParameterBase& other)
    : IO::Saveable(other), _id(nextId.fetch_add(1)), _name(other._name),
      _active(other._active.load()), _hidden(other._hidden.load()),
      _readOnly(other._readOnly.load()), _parent(other._parent.load())
{
}

ParameterBase::~ParameterBase() = default;

void ParameterBase::setFlag(std::atomic<bool>& flag, bool value)
{
  // The exchange stores and returns the old value in one step, so when two threads switch a flag
  // on together, only the one that saw it off sends the signal.
  if (flag.exchange(value) == value)
    return;
  _stateChanged.send(this);
}

void ParameterBase::setActive(bool active)
{
  setFlag(_active, active);
}

void ParameterBase::setHidden(bool hidden)
{
  setFlag(_hidden, hidden);
}

void ParameterBase::setReadOnly(bool readOnly)
{
  setFlag(_readOnly, readOnly);
}

bool ParameterBase::canSet(bool notify, bool force) const
{
  if (isBusy() || !notify)
    return true;
  // Force does not help here: it overrides read-only, not inactive.
  if (!_active) {
    Debug::logMessage("WARNING: Cannot set value: " + _name + " - INACTIVE",
                      Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterBase::canSet"));
    return false;
  }
  if (_readOnly && !force) {
    Debug::logMessage("WARNING: Cannot set value: " + _name + " - READONLY",
                      Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterBase::canSet"));
    return false;
  }
  return true;
}

void ParameterBase::setParent(ParameterParent* parent)
{
  _parent = parent;
}

void ParameterBase::announceChange(bool notify)
{
  // Read once, so the null check and the call use the same pointer.
  ParameterParent* parent = _parent;
  if (notify && parent != nullptr)
    parent->notifyParameterChanged(this);
  _valueChanged.send();
  _changed.send(this);
}

void ParameterBase::saveConfig()
{
  writeString("Parameter", _name);
  clearModified();
}

void ParameterBase::loadConfig()
{
  // A mismatch throws before the modified mark is cleared and before a typed parameter reads its
  // value.
  if (readString("Parameter") != _name)
    throw Debug::Error<IO::AbstractSaveable>(
        "LoadSaveError", "ParameterBase::loadConfig() - Expected Parameter: ", _name,
        Debug::CodeLocation(__LINE__, __FILE__, "Property::ParameterBase::loadConfig"));
  clearModified();
}

} // namespace Property
