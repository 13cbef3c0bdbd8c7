#pragma once
// The common part of the bounded number settings (ParamInt, ParamFloat):
// bounds, the slider steps of a panel, ordering new bounds, and the
// percentage view of the value. The typed setting clamps its changes with
// `clamped` and decides what counts as a change.
//
// The bounds are taken as given at construction (not ordered) and the
// initial value is not clamped.
//
// Threading and ownership as for every parameter (ParameterBase.h).

#include "posekit/diagnostics/Parameter.h"
#include "posekit/diagnostics/ParameterBase.h"
#include "posekit/diagnostics/detail/Percentage.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Property {

template <class T> class RangedParameter : public ParameterBase, public Parameter<T>
{
  static_assert(std::is_same_v<T, int> || std::is_same_v<T, float>);

public:
  using Parameter<T>::set;

  T minimum() const
  {
    ov::thread::Lock lock(&this->guard());
    return _minimum;
  }
  T maximum() const
  {
    ov::thread::Lock lock(&this->guard());
    return _maximum;
  }
  /// maximum - minimum; for integers wrapping, never overflowing.
  T range() const
  {
    ov::thread::Lock lock(&this->guard());
    if constexpr (std::is_integral_v<T>)
      return static_cast<T>(static_cast<std::uint32_t>(_maximum) -
                            static_cast<std::uint32_t>(_minimum));
    else
      return _maximum - _minimum;
  }

  /// The number of slider steps of a panel (50 after construction).
  int steps() const
  {
    ov::thread::Lock lock(&this->guard());
    return _steps;
  }
  /// Stores n when n > 1, else 1.
  void setSteps(int n)
  {
    ov::thread::Lock lock(&this->guard());
    _steps = n > 1 ? n : 1;
  }

  /// Stores the smaller of a and b as minimum and the larger as maximum; a
  /// value outside them is then moved in (with the caller's notify).
  void setRange(T a, T b, bool notify)
  {
    detail::ChangeLock lock(this->_lockParent, this->guard());
    _minimum = a < b ? a : b;
    _maximum = a < b ? b : a;
    if (this->_value < _minimum || this->_value > _maximum)
      this->set(this->_value, notify, false);
  }

  /// The value mapped from [minimum, maximum] to [0, 100]; 50 when the two
  /// bounds are equal.
  float percentage() const
  {
    ov::thread::Lock lock(&this->guard());
    return static_cast<float>(
        detail::mapThroughMidpoints(this->_value, _minimum, _maximum, 0.0, 100.0));
  }

  /// Maps p from [0, 100] to [minimum, maximum] (an integer rounded half to
  /// even) and sets it forced: a read-only parameter takes it, an inactive
  /// one does not. A p that is not a number changes nothing.
  void setPercentage(float p)
  {
    detail::ChangeLock lock(this->_lockParent, this->guard());
    const double mapped = detail::mapThroughMidpoints(p, 0.0, 100.0, _minimum, _maximum);
    if (std::isnan(mapped))
      return;
    if constexpr (std::is_integral_v<T>) {
      // Nearest integer, halves to the even neighbour.
      const double floor = std::floor(mapped);
      const double fraction = mapped - floor;
      double rounded = floor;
      if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0))
        rounded = floor + 1.0;
      // Out-of-range percentages clamp like any value; converting first must
      // not overflow.
      const double low = std::numeric_limits<T>::min();
      const double high = std::numeric_limits<T>::max();
      rounded = rounded < low ? low : (rounded > high ? high : rounded);
      this->set(static_cast<T>(rounded), true, true);
    } else {
      this->set(static_cast<T>(mapped), true, true);
    }
  }

  void setParent(ParameterParent* parent) override
  {
    ov::thread::Lock lock(&this->guard());
    ParameterBase::setParent(parent);
    Parameter<T>::setParent(parent);
  }

protected:
  RangedParameter(T value, T minimum, T maximum, const std::string& name, bool active, bool hidden,
                  bool readOnly)
      : ParameterBase(name, active, hidden, readOnly), Parameter<T>(value), _minimum(minimum),
        _maximum(maximum)
  {
  }
  /// Copies value, default, bounds and steps; history and signals are new.
  RangedParameter(const RangedParameter& other)
      : Thread::Lockable(), ParameterBase(other), Parameter<T>(other)
  {
    ov::thread::Lock lock(&other.guard());
    _minimum = other._minimum;
    _maximum = other._maximum;
    _steps = other._steps;
  }

  /// The value moved into [minimum, maximum]. Call with the own lock held.
  T clamped(T value) const
  {
    return value < _minimum ? _minimum : (value > _maximum ? _maximum : value);
  }

private:
  T _minimum;
  T _maximum;
  int _steps = 50;
};

extern template class RangedParameter<int>;
extern template class RangedParameter<float>;

} // namespace Property
