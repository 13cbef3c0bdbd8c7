#include "posekit/diagnostics/ParamInt.h"

#include "posekit/diagnostics/detail/Percentage.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Property {

ParamInt::ParamInt(int value, int minimum, int maximum, const std::string& name, bool active,
                   bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<int>(value), _minimum(minimum),
      _maximum(maximum)
{
}

ParamInt::ParamInt(const ParamInt& other)
    : Thread::Lockable(), ParameterBase(other), Parameter<int>(other)
{
  ov::thread::Lock lock(&other._mutex);
  _minimum = other._minimum;
  _maximum = other._maximum;
  _steps = other._steps;
}

bool ParamInt::set(const int& requested, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  int value = requested;
  if (value < _minimum)
    value = _minimum;
  else if (value > _maximum)
    value = _maximum;
  return storeChange(_value, value, notify, force);
}

int ParamInt::setValue(int value)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  set(value, true, false);
  return _value;
}

int ParamInt::minimum() const
{
  ov::thread::Lock lock(&_mutex);
  return _minimum;
}

int ParamInt::maximum() const
{
  ov::thread::Lock lock(&_mutex);
  return _maximum;
}

int ParamInt::range() const
{
  ov::thread::Lock lock(&_mutex);
  return static_cast<int>(static_cast<std::uint32_t>(_maximum) -
                          static_cast<std::uint32_t>(_minimum));
}

int ParamInt::steps() const
{
  ov::thread::Lock lock(&_mutex);
  return _steps;
}

void ParamInt::setSteps(int n)
{
  ov::thread::Lock lock(&_mutex);
  _steps = n > 1 ? n : 1;
}

void ParamInt::setRange(int a, int b, bool notify)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  _minimum = a < b ? a : b;
  _maximum = a < b ? b : a;
  if (_value < _minimum || _value > _maximum)
    set(_value, notify, false);
}

float ParamInt::percentage() const
{
  ov::thread::Lock lock(&_mutex);
  return static_cast<float>(detail::mapThroughMidpoints(_value, _minimum, _maximum, 0.0, 100.0));
}

void ParamInt::setPercentage(float p)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  const double mapped = detail::mapThroughMidpoints(p, 0.0, 100.0, _minimum, _maximum);
  if (std::isnan(mapped))
    return;
  // Nearest integer, halves to the even neighbour.
  const double floor = std::floor(mapped);
  const double fraction = mapped - floor;
  double rounded = floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0))
    rounded = floor + 1.0;
  // Out-of-range percentages clamp like any value; converting first must not
  // overflow an int.
  const double low = std::numeric_limits<int>::min();
  const double high = std::numeric_limits<int>::max();
  rounded = rounded < low ? low : (rounded > high ? high : rounded);
  set(static_cast<int>(rounded), true, true);
}

void ParamInt::setParent(ParameterParent* parent)
{
  ov::thread::Lock lock(&_mutex);
  ParameterBase::setParent(parent);
  Parameter<int>::setParent(parent);
}

void ParamInt::saveConfig()
{
  detail::ChangeLock lock(_lockParent, _mutex);
  ParameterBase::saveConfig();
  writeInt("Value", _value);
}

void ParamInt::loadConfig()
{
  detail::ChangeLock lock(_lockParent, _mutex);
  ParameterBase::loadConfig();
  set(readInt("Value"), true, true);
}

} // namespace Property
