#pragma once
// The untyped face of a property: its name, its state, the binding to its
// owner, its undo-history settings and its state and destroyed signals.
//
// A property is registered with the process-wide property registry for
// exactly the span between the end of this base part's constructor and the
// start of its destructor; two properties of one owner (or two without an
// owner) cannot share a name.
//
// Threading: thread-safe. Readers take the property's own recursive lock.
// Every change runs in a change frame: the binding's lockOwner, the own lock,
// the work with its notifications, the own unlock, the binding's
// unlockOwner, so the owner's lock always comes before the property's. The
// binding's handler runs before the slots of the matching signal; both run
// with the two locks held and may call back into the property and its owner.
//
// Ownership: the property keeps its own copy of the binding; it owns its
// signals (destroying it disconnects their slots), not its owner.

#include "posekit/diagnostics/PropertyOwner.h"
#include "posekit/foundation/Signal.h"

#include <functional>
#include <string>
#include <typeinfo>

namespace PropertyPack {

namespace Private {
class PropertyRegistry;
}

/// Three flags. A property that is not valid, or read-only, refuses new
/// values unless forced; neither flag stops changes of the bounds, the
/// default or the state. The user flag means nothing to the property.
struct PropertyState
{
  bool valid = true;
  bool userFlag = false;
  bool readOnly = false;

  friend bool operator==(const PropertyState& a, const PropertyState& b)
  {
    return a.valid == b.valid && a.userFlag == b.userFlag && a.readOnly == b.readOnly;
  }
  friend bool operator!=(const PropertyState& a, const PropertyState& b) { return !(a == b); }
};

/// What ties a property to its owner. Every callable may be empty (then
/// nothing is called).
struct PropertyBinding
{
  using Callable = std::function<void()>;

  PropertyBinding() = default;

  /// The form owners use: their lock, their unlock and their value handler,
  /// bound to the owner; a null member pointer gives an empty callable. The
  /// state and bounds handlers stay empty.
  template <class Owner, class Lock, class Unlock, class ValueChanged>
  PropertyBinding(Owner* owner, Lock lockFunction, Unlock unlockFunction,
                  ValueChanged valueChangedFunction)
      : owner(owner), lockOwner(bind(owner, lockFunction)),
        unlockOwner(bind(owner, unlockFunction)), valueChanged(bind(owner, valueChangedFunction))
  {
  }

  PropertyOwner* owner = nullptr;
  /// Called at the start of every change, before the property's own lock.
  Callable lockOwner;
  /// Called at the end of every change, after the own lock is released, also
  /// when the change fails.
  Callable unlockOwner;
  /// Called when the value, the state or the bounds changed, before the
  /// matching signal is sent.
  Callable valueChanged;
  Callable stateChanged;
  Callable boundsChanged;

private:
  template <class Owner, class Member> static Callable bind(Owner* owner, Member member)
  {
    if (owner == nullptr || member == nullptr)
      return Callable();
    return [owner, member] { (owner->*member)(); };
  }
};

class PropertyBase
{
public:
  using StateSignal = ov::pattern::signalslot::Signal<void(PropertyState)>;
  using DestroyedSignal = ov::pattern::signalslot::Signal<void()>;

  PropertyBase(const PropertyBase&) = delete;
  PropertyBase& operator=(const PropertyBase&) = delete;
  /// Unregisters the property; an error is logged, not passed on.
  virtual ~PropertyBase();

  /// True exactly when type is the property's value type.
  virtual bool hasValueType(const std::type_info& type) const = 0;
  /// The live state: reading through the reference later is not guarded by
  /// the property's lock.
  virtual const PropertyState& state() const = 0;
  /// Each stores what differs and sends the state signal; nothing is sent when
  /// nothing changed.
  virtual void setState(const PropertyState& state) = 0;
  virtual void setValid(bool valid) = 0;
  virtual void setUserFlag(bool userFlag) = 0;
  virtual void setReadOnly(bool readOnly) = 0;
  /// Valid and not read-only.
  virtual bool isWritable() const = 0;
  virtual void useDefault() = 0;
  virtual void randomize() = 0;
  /// Applies the newest history entry without recording it; nothing happens
  /// when the history is off or empty.
  virtual void undo() = 0;
  virtual bool historyEnabled() const = 0;
  /// Switching the history off empties it.
  virtual void setHistoryEnabled(bool enabled) = 0;
  virtual unsigned historySize() const = 0;
  virtual unsigned historyDepth() const = 0;
  /// With the history on, the oldest entries beyond the new depth are dropped.
  virtual void setHistoryDepth(unsigned depth) = 0;
  virtual void clearHistory() = 0;
  virtual StateSignal& stateChangedSignal() = 0;
  /// Sent first thing in the destructor; its slots may still read the property.
  virtual DestroyedSignal& destroyedSignal() = 0;

  const std::string& name() const { return _name; }
  /// The owner of the binding, or null.
  PropertyOwner* owner() const { return _binding.owner; }

  /// Logs "WARNING: " + name + ": " + message.
  void warning(const std::string& message) const;
  /// Warns "Property is invalid - do not use value" when the state is not
  /// valid.
  void checkValid() const;

protected:
  /// Registers the property under the binding's owner; fails (and the
  /// property is not registered) when the registry refuses it.
  PropertyBase(const std::string& name, const PropertyBinding& binding);

  /// The outer level of the change frame: the owner's lock through the
  /// binding.
  class OwnerLock
  {
  public:
    explicit OwnerLock(const PropertyBinding& binding);
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
    /// An unlock that fails is logged: it cannot be passed on from here.
    ~OwnerLock();

  private:
    const PropertyBinding::Callable& _unlockOwner;
  };

  /// Calls the binding's state handler, then sends the state signal. Call
  /// with the own lock held.
  virtual void notifyStateChanged() = 0;

  PropertyState _state;
  PropertyBinding _binding;

private:
  friend class Private::PropertyRegistry;
  /// Empties the binding: the owner is going away while the property stays.
  void releaseOwner();

  const std::string _name;
};

} // namespace PropertyPack
