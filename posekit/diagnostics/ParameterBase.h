#pragma once
// The common base of every named setting: name, process-unique id, the
// active, hidden and read-only flags, the owning group, three change signals,
// the permission check of every change and the parameter's first line in a
// configuration file. Values, defaults and bounds belong to the typed
// parameters.
//
// Every change is a request with two flags. notify: the change comes from
// outside the owner (a user, a panel, a file, another component); only such
// changes are checked against the active and read-only flags and reported to
// the parent's notifyParameterChanged. force: the change is made even when
// the parameter is read-only. A refused change logs a warning and stores
// nothing; it is not an error.
//
// Threading: thread-safe. A change takes the parent's lock and then the
// parameter's own (both recursive); signals are sent with both held, so
// directly connected slots run under them. The flag setters take no lock.
//
// Ownership: the parameter owns its signals (destroying it disconnects their
// slots); it does not own its parent.

#include "posekit/diagnostics/Saveable.h"
#include "posekit/foundation/Signal.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Property {

class ParameterParent;

class ParameterBase : public IO::Saveable
{
public:
  using ValueSignal = ov::pattern::signalslot::Signal<void()>;
  using ParameterSignal = ov::pattern::signalslot::Signal<void(ParameterBase*)>;

  ParameterBase(const std::string& name, bool active, bool hidden, bool readOnly);
  /// A new parameter with the same name, flags and parent: a new id, new
  /// signals without connections, and the saveable state of a new object.
  ParameterBase(const ParameterBase& other);
  ParameterBase& operator=(const ParameterBase&) = delete;
  ~ParameterBase() override;

  std::string name() const { return _name; }
  std::int32_t id() const { return _id; }
  bool isActive() const { return _active; }
  bool isHidden() const { return _hidden; }
  bool isReadOnly() const { return _readOnly; }
  ParameterParent* parent() const { return _parent; }

  /// Each stores a new flag value and sends `stateChanged`; a value equal to
  /// the current one changes and sends nothing. The flags are not saved and
  /// do not mark the parameter modified.
  void setActive(bool active);
  void setHidden(bool hidden);
  void setReadOnly(bool readOnly);

  /// Sent after every stored value change.
  ValueSignal& valueChanged() { return _valueChanged; }
  /// Sent with the parameter after every stored value change (and, for an
  /// enumeration, after every change of its entries).
  ParameterSignal& changed() { return _changed; }
  /// Sent with the parameter after a change of a flag.
  ParameterSignal& stateChanged() { return _stateChanged; }

  /// The permission check of every change: allowed while this parameter is
  /// being loaded or saved and for changes without notify; a notifying change
  /// of an inactive parameter, or of a read-only one unless forced, is refused
  /// with a logged warning.
  bool canSet(bool notify, bool force) const;

  /// The type code: 0 float range, 1 float, 2 integer, 3 boolean, 4 string,
  /// 5 enumeration, 6 switch set, 8 Qt string.
  virtual int type() const = 0;
  /// Called by the parent that adds the parameter.
  virtual void setParent(ParameterParent* parent);

protected:
  /// Reads the record's "Parameter" line and checks that it names this
  /// parameter.
  void loadConfig() override;
  /// Writes the record's "Parameter" line.
  void saveConfig() override;

  /// Steps after a value is stored: the parent hears of a notifying change,
  /// then `valueChanged` and `changed` are sent. Call with both locks held.
  void announceChange(bool notify);

  /// The common steps of a typed change, with both locks held and the value
  /// already bounded: unless this is the first change, a value that `same`
  /// finds equal to the current one stops it; then the permission check,
  /// storing, announcing, the type's own signals and the modified mark.
  /// Returns whether the value was stored.
  template <class T, class Same, class OwnSignals>
  bool storeChange(T& current, const T& value, bool notify, bool force, Same same,
                   OwnSignals ownSignals)
  {
    if (!_forceNotify && same(value, current))
      return false;
    if (!canSet(notify, force))
      return false;
    current = value;
    _forceNotify = false;
    announceChange(notify);
    ownSignals();
    setModified();
    return true;
  }
  template <class T> bool storeChange(T& current, const T& value, bool notify, bool force)
  {
    return storeChange(
        current, value, notify, force, [](const T& a, const T& b) { return a == b; }, [] {});
  }

  /// Set until the first stored change: the next change is carried out and
  /// announced even when the value stays the same. Guarded by the own lock.
  bool _forceNotify = true;

private:
  void setFlag(std::atomic<bool>& flag, bool value);

  ValueSignal _valueChanged;
  ParameterSignal _changed;
  ParameterSignal _stateChanged;
  const std::int32_t _id;
  const std::string _name;
  std::atomic<bool> _active;
  std::atomic<bool> _hidden;
  std::atomic<bool> _readOnly;
  std::atomic<ParameterParent*> _parent{nullptr};
};

} // namespace Property
