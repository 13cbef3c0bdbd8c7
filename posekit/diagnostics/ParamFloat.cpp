#include "posekit/diagnostics/ParamFloat.h"

#include "posekit/diagnostics/detail/Percentage.h"

#include <cmath>
#include <limits>

namespace Property {

ParamFloat::ParamFloat(float value, float minimum, float maximum, const std::string& name,
                       bool active, bool hidden, bool readOnly)
    : ParameterBase(name, active, hidden, readOnly), Parameter<float>(value), _minimum(minimum),
      _maximum(maximum)
{
}

ParamFloat::ParamFloat(const ParamFloat& other)
    : Thread::Lockable(), ParameterBase(other), Parameter<float>(other)
{
  ov::thread::Lock lock(&other._mutex);
  _minimum = other._minimum;
  _maximum = other._maximum;
  _steps = other._steps;
}

bool ParamFloat::set(const float& requested, bool notify, bool force)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  float value = requested;
  if (value < _minimum)
    value = _minimum;
  else if (value > _maximum)
    value = _maximum;
  return storeChange(
      _value, value, notify, force, [](float a, float b) { return std::fabs(a - b) <= kTolerance; },
      [] {});
}

float ParamFloat::minimum() const
{
  ov::thread::Lock lock(&_mutex);
  return _minimum;
}

float ParamFloat::maximum() const
{
  ov::thread::Lock lock(&_mutex);
  return _maximum;
}

float ParamFloat::range() const
{
  ov::thread::Lock lock(&_mutex);
  return _maximum - _minimum;
}

int ParamFloat::steps() const
{
  ov::thread::Lock lock(&_mutex);
  return _steps;
}

void ParamFloat::setSteps(int n)
{
  ov::thread::Lock lock(&_mutex);
  _steps = n > 1 ? n : 1;
}

void ParamFloat::setRange(float a, float b, bool notify)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  _minimum = a < b ? a : b;
  _maximum = a < b ? b : a;
  if (_value < _minimum || _value > _maximum)
    set(_value, notify, false);
}

float ParamFloat::percentage() const
{
  ov::thread::Lock lock(&_mutex);
  return static_cast<float>(detail::mapThroughMidpoints(_value, _minimum, _maximum, 0.0, 100.0));
}

void ParamFloat::setPercentage(float p)
{
  detail::ChangeLock lock(_lockParent, _mutex);
  const double mapped = detail::mapThroughMidpoints(p, 0.0, 100.0, _minimum, _maximum);
  set(static_cast<float>(mapped), true, true);
}

void ParamFloat::setParent(ParameterParent* parent)
{
  ov::thread::Lock lock(&_mutex);
  ParameterBase::setParent(parent);
  Parameter<float>::setParent(parent);
}

void ParamFloat::saveConfig()
{
  detail::ChangeLock lock(_lockParent, _mutex);
  ParameterBase::saveConfig();
  writeDouble("Value", static_cast<double>(_value));
}

void ParamFloat::loadConfig()
{
  detail::ChangeLock lock(_lockParent, _mutex);
  ParameterBase::loadConfig();
  double value = readDouble("Value");
  // Narrowed within the float range (a larger double has no float value);
  // the setter then clamps it to the bounds.
  const double largest = std::numeric_limits<float>::max();
  value = value > largest ? largest : (value < -largest ? -largest : value);
  set(static_cast<float>(value), true, true);
}

} // namespace Property
