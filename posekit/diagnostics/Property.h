#pragma once
// Typed properties: a named, observable value with bounds, a default, a
// state and an optional undo history, belonging to a PropertyOwner.
//
//   class Processor : public PropertyPack::PropertyOwner, public Thread::Lockable
//   {
//     void onPropertyChanged();
//     PropertyPack::Property<bool> enabled{
//         "Enabled", {{false, true}, true},
//         {this, &Processor::lock, &Processor::unlock, &Processor::onPropertyChanged}};
//   };
//
// Values are not moved into the bounds: a value outside them is stored as
// given, and new bounds leave the value where it is. A new value equal to
// the current one, or one for a property that is not valid or is read-only,
// is ignored without a message unless forced. With the history on, every
// stored change first records the value it replaces.
//
// Threading and ownership: PropertyBase.h. Slots connected with the FIFO
// policy run later on the FIFO thread, with copies of the arguments.

#include "posekit/diagnostics/Bounds.h"
#include "posekit/diagnostics/PropertyBase.h"
#include "posekit/diagnostics/PropertyHistory.h"
#include "posekit/diagnostics/detail/ChangeFrame.h"
#include "posekit/foundation/ObjectLevelLockable.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace PropertyPack {

/// The typed face of a property.
template <class T> class PropertyValue : public PropertyBase
{
public:
  using ValueSignal = ov::pattern::signalslot::Signal<void(T)>;
  using BoundsSignal = ov::pattern::signalslot::Signal<void(Pattern::Bounds<T>)>;

  bool hasValueType(const std::type_info& type) const override { return type == typeid(T); }

  /// Applies the value (not silent, not forced); returns the value held
  /// afterwards, the old one when the change was refused.
  virtual T set(const T& value) = 0;
  /// The value; warns first when the property is not valid.
  virtual T value() const = 0;
  operator T() const { return value(); }
  /// The value as text ("1" or "0" for a bool); warns first when the
  /// property is not valid.
  virtual std::string toString() const = 0;
  virtual Pattern::Bounds<T> bounds() const = 0;
  /// New bounds send the bounds signal, and the value signal too when a
  /// handler or slot changed the value meanwhile.
  virtual void setBounds(const Pattern::Bounds<T>& bounds) = 0;
  virtual T defaultValue() const = 0;
  /// Stores the default without a notification; with apply, then useDefault.
  virtual void setDefaultValue(const T& value, bool apply) = 0;
  virtual ValueSignal& valueChangedSignal() = 0;
  virtual BoundsSignal& boundsChangedSignal() = 0;
  /// The one way a value is stored. Unless forced, a value equal to the
  /// current one or a property that is not writable stops it; then the old
  /// value is recorded (history on, not inhibited), the new one stored and,
  /// unless silent, announced.
  virtual void setValue(const T& value, bool silent, bool force) = 0;

protected:
  PropertyValue(const std::string& name, const PropertyBinding& binding,
                const Pattern::BoundedValue<T>& initial)
      : PropertyBase(name, binding), _bounds(initial.bounds), _value(initial.value),
        _defaultValue(initial.value)
  {
  }

  /// Call with the own lock held: the binding's handler, then the signal.
  virtual void notifyValueChanged() = 0;
  virtual void notifyBoundsChanged() = 0;

  Pattern::Bounds<T> _bounds;
  T _value;
  T _defaultValue;
  PropertyHistory<T> _history;
};

namespace detail {

/// A value drawn with the C library's generator: for a bool, true when rand
/// gives an odd number; else uniform over [lower, upper].
template <class T> T drawValue(const T& lower, const T& upper)
{
  if constexpr (std::is_same_v<T, bool>) {
    return std::rand() % 2 == 1;
  } else if constexpr (std::is_integral_v<T>) {
    using Unsigned = std::make_unsigned_t<T>;
    const Unsigned span = Unsigned(Unsigned(upper) - Unsigned(lower));
    // Two draws, since RAND_MAX may be as small as 2^15 - 1.
    const std::uint64_t r =
        (std::uint64_t(unsigned(std::rand())) << 31) ^ std::uint64_t(unsigned(std::rand()));
    const Unsigned offset = span == std::numeric_limits<Unsigned>::max()
                                ? Unsigned(r)
                                : Unsigned(r % (std::uint64_t(span) + 1));
    return T(Unsigned(Unsigned(lower) + offset));
  } else {
    const T f = T(std::rand()) / T(RAND_MAX);
    // Written so that a range wider than the type's largest value does not
    // overflow.
    return lower * (T(1) - f) + upper * f;
  }
}

} // namespace detail

/// The concrete property. LockPolicy gives the property its one recursive
/// mutex (ov::thread::policy::ObjectLevelLockable, made before everything
/// else).
template <class T, template <class> class LockPolicy = ov::thread::policy::ObjectLevelLockable>
class Property : public LockPolicy<PropertyBase>, public PropertyValue<T>
{
  using Guard = typename LockPolicy<PropertyBase>::Lock;
  using Frame = ::Property::detail::ChangeFrame<PropertyBase::OwnerLock>;

public:
  using typename PropertyValue<T>::ValueSignal;
  using typename PropertyValue<T>::BoundsSignal;
  using typename PropertyBase::DestroyedSignal;
  using typename PropertyBase::StateSignal;

  /// The state is valid, not flagged, not read-only; the default is the
  /// initial value; the history is off with depth 20. Fails with the
  /// registry's error for a name the owner already holds.
  Property(const std::string& name, const Pattern::BoundedValue<T>& initial,
           const PropertyBinding& binding = PropertyBinding())
      : PropertyValue<T>(name, binding, initial)
  {
  }

  /// Sends the destroyed signal first; an error from its slots is logged.
  ~Property() override
  {
    DEBUG_DESTRUCTOR_GUARD_BEGIN
    _destroyedSignal.send();
    DEBUG_DESTRUCTOR_GUARD_END
  }

  const PropertyState& state() const override
  {
    Guard guard(*this);
    return this->_state;
  }

  void setState(const PropertyState& state) override
  {
    Frame frame(this->_binding, this->objectMutex());
    if (state == this->_state)
      return;
    this->_state = state;
    notifyStateChanged();
  }
  void setValid(bool valid) override { setFlag(&PropertyState::valid, valid); }
  void setUserFlag(bool userFlag) override { setFlag(&PropertyState::userFlag, userFlag); }
  void setReadOnly(bool readOnly) override { setFlag(&PropertyState::readOnly, readOnly); }

  bool isWritable() const override
  {
    Guard guard(*this);
    return this->_state.valid && !this->_state.readOnly;
  }

  void useDefault() override
  {
    Frame frame(this->_binding, this->objectMutex());
    setValue(this->_defaultValue, false, false);
  }

  /// A drawn value when the lower end is less than the upper, else the lower
  /// end.
  void randomize() override
  {
    Frame frame(this->_binding, this->objectMutex());
    const Pattern::Bounds<T>& b = this->_bounds;
    const T value = b.lower() < b.upper() ? detail::drawValue(b.lower(), b.upper()) : b.lower();
    setValue(value, false, false);
  }

  void undo() override
  {
    Frame frame(this->_binding, this->objectMutex());
    PropertyHistory<T>& history = this->_history;
    if (!history.enabled || history.inhibited || history.values.empty())
      return;
    const T entry = history.pop();
    history.inhibited = true;
    try {
      setValue(entry, false, false);
    } catch (...) {
      history.inhibited = false;
      throw;
    }
    history.inhibited = false;
  }

  bool historyEnabled() const override
  {
    Guard guard(*this);
    return this->_history.enabled;
  }
  void setHistoryEnabled(bool enabled) override
  {
    Guard guard(*this);
    if (enabled == this->_history.enabled)
      return;
    this->_history.enabled = enabled;
    if (!enabled)
      this->_history.values.clear();
  }
  unsigned historySize() const override
  {
    Guard guard(*this);
    return unsigned(this->_history.values.size());
  }
  unsigned historyDepth() const override
  {
    Guard guard(*this);
    return this->_history.depth;
  }
  void setHistoryDepth(unsigned depth) override
  {
    Guard guard(*this);
    if (depth == this->_history.depth)
      return;
    this->_history.depth = depth;
    if (this->_history.enabled)
      this->_history.trim();
  }
  void clearHistory() override
  {
    Guard guard(*this);
    this->_history.values.clear();
  }

  StateSignal& stateChangedSignal() override { return _stateSignal; }
  DestroyedSignal& destroyedSignal() override { return _destroyedSignal; }

  T set(const T& value) override
  {
    Frame frame(this->_binding, this->objectMutex());
    setValue(value, false, false);
    return this->_value;
  }

  T value() const override
  {
    Guard guard(*this);
    this->checkValid();
    return this->_value;
  }

  std::string toString() const override
  {
    Guard guard(*this);
    this->checkValid();
    return Pattern::detail::valueText(this->_value);
  }

  Pattern::Bounds<T> bounds() const override
  {
    Guard guard(*this);
    return this->_bounds;
  }

  void setBounds(const Pattern::Bounds<T>& bounds) override
  {
    Frame frame(this->_binding, this->objectMutex());
    if (bounds == this->_bounds)
      return;
    const T before = this->_value;
    this->_bounds = bounds;
    notifyBoundsChanged();
    if (!(this->_value == before))
      notifyValueChanged();
  }

  T defaultValue() const override
  {
    Guard guard(*this);
    return this->_defaultValue;
  }

  void setDefaultValue(const T& value, bool apply) override
  {
    Frame frame(this->_binding, this->objectMutex());
    this->_defaultValue = value;
    if (apply)
      useDefault();
  }

  ValueSignal& valueChangedSignal() override { return _valueSignal; }
  BoundsSignal& boundsChangedSignal() override { return _boundsSignal; }

  void setValue(const T& value, bool silent, bool force) override
  {
    Frame frame(this->_binding, this->objectMutex());
    const PropertyState& state = this->_state;
    if (!force && (value == this->_value || !state.valid || state.readOnly))
      return;
    if (this->_history.enabled && !this->_history.inhibited)
      this->_history.push(this->_value);
    this->_value = value;
    if (!silent)
      notifyValueChanged();
  }

protected:
  void notifyValueChanged() override
  {
    if (this->_binding.valueChanged)
      this->_binding.valueChanged();
    const T value = this->_value;
    _valueSignal.send(value);
  }
  void notifyBoundsChanged() override
  {
    if (this->_binding.boundsChanged)
      this->_binding.boundsChanged();
    const Pattern::Bounds<T> bounds = this->_bounds;
    _boundsSignal.send(bounds);
  }
  void notifyStateChanged() override
  {
    if (this->_binding.stateChanged)
      this->_binding.stateChanged();
    const PropertyState state = this->_state;
    _stateSignal.send(state);
  }

private:
  void setFlag(bool PropertyState::*flag, bool value)
  {
    Frame frame(this->_binding, this->objectMutex());
    if (this->_state.*flag == value)
      return;
    this->_state.*flag = value;
    notifyStateChanged();
  }

  // Destroyed in the reverse order: destroyed, state, bounds, value.
  ValueSignal _valueSignal;
  BoundsSignal _boundsSignal;
  StateSignal _stateSignal;
  DestroyedSignal _destroyedSignal;
};

extern template class Property<bool>;

} // namespace PropertyPack
