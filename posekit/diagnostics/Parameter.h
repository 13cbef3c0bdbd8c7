#pragma once
// The value holder of the typed parameters: current value, default, an undo
// history and the parameter's own recursive lock.
//
// The history fills only while recording is on (off after construction): the
// public one-argument `set` then records the value held after each change,
// newest first, at most historyDepth() records. `undo` re-applies the newest
// record and removes it, so the first undo after a recorded change restores
// that same value and the next one the value before it.
//
// Threading: thread-safe. Readers take the own lock; changes take the
// parent's lock first, then the own lock. Under a parent that shares its lock
// with its parameters, the own lock is the parent's: the whole group then has
// one lock, so a parent's answer to a change may read and change the group's
// other parameters in any order. The members of a compound parameter (the
// bounds and value of a float range) take the compound's lock as their own.

#include "posekit/diagnostics/Lockable.h"
#include "posekit/diagnostics/ParameterError.h"
#include "posekit/diagnostics/detail/ChangeLock.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"

#include <cstddef>
#include <deque>

namespace Property {

class ParameterParent;

template <class T> class Parameter : public virtual Thread::Lockable
{
public:
  explicit Parameter(const T& value) : _value(value), _default(value) {}

  /// Copies value, default and lock parent under the other's lock; history,
  /// recording and lock are new.
  Parameter(const Parameter& other) : Thread::Lockable(other)
  {
    ov::thread::Lock lock(&other.guard());
    _value = other._value;
    _default = other._default;
    _lockParent = other._lockParent;
    if (&other.guard() != &other._mutex)
      _guard = &other.guard();
  }
  Parameter& operator=(const Parameter&) = delete;
  ~Parameter() override = default;

  T value() const
  {
    ov::thread::Lock lock(&guard());
    return _value;
  }

  T defaultValue() const
  {
    ov::thread::Lock lock(&guard());
    return _default;
  }

  /// The typed change: bound, compare, permission, store, announce. True
  /// exactly when a value was stored.
  virtual bool set(const T& value, bool notify, bool force) = 0;

  /// A change from outside (notify, not forced); returns the value held now,
  /// whether or not the change was stored.
  T set(const T& value)
  {
    detail::ChangeLock lock(_lockParent, guard());
    set(value, true, false);
    if (_recording)
      recordHistory();
    return _value;
  }

  virtual void setParent(ParameterParent* parent)
  {
    _lockParent = parent;
    if (_compoundGuard != nullptr)
      _guard = _compoundGuard;
    else
      _guard =
          parent != nullptr && parent->sharesLockWithParameters() ? &parent->mutex() : &_mutex;
  }

  /// Makes the value's lock the lock of the compound parameter this one is a
  /// member of, whatever parent it gets later: the compound's members then
  /// share one lock, and the compound re-applies the bounds of one member
  /// after a change of another without taking a second lock.
  void guardWith(ov::thread::Mutex& lock)
  {
    _compoundGuard = &lock;
    _guard = &lock;
  }

  /// Switches recording of the public `set`'s results on or off.
  void setHistoryRecording(bool on)
  {
    ov::thread::Lock lock(&guard());
    _recording = on;
  }
  bool isRecordingHistory() const
  {
    ov::thread::Lock lock(&guard());
    return _recording;
  }
  static constexpr int historyDepth() { return 20; }

  /// Pushes the current value in front of the history, dropping the oldest
  /// record beyond the depth.
  void recordHistory()
  {
    ov::thread::Lock lock(&guard());
    _history.push_front(_value);
    if (_history.size() > static_cast<std::size_t>(historyDepth()))
      _history.pop_back();
  }

  /// Re-applies the newest record (notify, not forced) and removes it.
  /// Throws Property::ParameterError when the history is empty.
  void undo()
  {
    detail::ChangeLock lock(_lockParent, guard());
    if (_history.empty())
      throw ParameterError("Parameter::undo() - Unable to undo, no history");
    const T record = _history.front();
    set(record, true, false);
    _history.pop_front();
  }

  void undoIfRecording()
  {
    detail::ChangeLock lock(_lockParent, guard());
    if (_recording)
      undo();
  }

  /// Returns to the default (notify, not forced); when that stores a value,
  /// the stored (bounded) value becomes the default.
  void useDefault()
  {
    detail::ChangeLock lock(_lockParent, guard());
    if (set(_default, true, false))
      _default = _value;
  }

  /// Stores a new default and leaves the value as it is.
  void setDefault(const T& value)
  {
    ov::thread::Lock lock(&guard());
    _default = value;
  }

  ov::thread::Mutex& mutex() override { return guard(); }
  void lock() override { guard().lock(); }
  void unlock() override { guard().unlock(); }

protected:
  /// The lock of the value: the own mutex, or the parent's when the parent shares its lock.
  ov::thread::Mutex& guard() const { return *_guard; }

  T _value;
  T _default;
  std::deque<T> _history;
  bool _recording = false;
  ParameterParent* _lockParent = nullptr;

private:
  mutable ov::thread::Mutex _mutex;
  ov::thread::Mutex* _guard = &_mutex;
  ov::thread::Mutex* _compoundGuard = nullptr;
};

} // namespace Property
