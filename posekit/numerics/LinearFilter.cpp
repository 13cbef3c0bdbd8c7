/*
 * Runs a recursive filter one sample at a time from two histories of fixed length. Construction
 * normalises the coefficients so that a0 is 1, and filter relies on this by never dividing by a0.
 */
#include "posekit/numerics/LinearFilter.h"

#include "posekit/diagnostics/ProgramError.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace SignalProcessingPack {

namespace {

// Maps a double's bits onto an unsigned scale that grows with the value, so
// that neighbouring doubles differ by 1 (and +0 and -0 coincide).
std::uint64_t orderedBits(double value)
{
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint64_t sign = std::uint64_t(1) << 63;
  // Negating the bits of a negative number reverses their order and puts them below the positives;
  // both zeros land on 2^63.
  return (bits & sign) ? ~bits + 1 : bits | sign;
}

// Equal within 3 units in the last place; a NaN equals nothing.
bool almostEqual(double x, double y)
{
  if (std::isnan(x) || std::isnan(y))
    return false;
  const std::uint64_t bx = orderedBits(x);
  const std::uint64_t by = orderedBits(y);
  // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
  return (bx > by ? bx - by : by - bx) < 4;
}

} // namespace

LinearFilter::LinearFilter() : _outputs(1, 0.0), _inputs(1, 0.0), _a(1, 1.0), _b(1, 1.0) {}

LinearFilter::LinearFilter(const std::vector<double>& b, const std::vector<double>& a)
    : _outputs(a.size(), 0.0), _inputs(b.size(), 0.0), _a(a), _b(b)
{
  checkCoefficients();
}

void LinearFilter::checkCoefficients()
{
  if (_b.empty() || _a.empty())
    throw Debug::Error<LinearFilter>("LinearFilter", "Empty coefficient vector", DEBUG_CODE_LOCATION);
  const double a0 = _a.front();
  if (almostEqual(a0, 0.0))
    throw Debug::Error<LinearFilter>("LinearFilter", "First denominator value is zero", DEBUG_CODE_LOCATION);
  if (almostEqual(a0, 1.0))
    return;
  // a0 is a copy because this loop overwrites the front element. For example, a = (2, 1) and b =
  // (4) become (1, 0.5) and (2).
  for (double& value : _a)
    value /= a0;
  for (double& value : _b)
    value /= a0;
}

double LinearFilter::filter(double x)
{
  _inputs.push_front(x);
  _inputs.pop_back();
  double s = 0.0;
  for (std::size_t i = 0; i < _b.size(); ++i)
    s += _b[i] * _inputs[i];
  // The new output is not stored yet, so _outputs[0] is still y[k-1].
  double r = 0.0;
  for (std::size_t i = 1; i < _a.size(); ++i)
    r += _a[i] * _outputs[i - 1];
  const double y = s - r;
  _outputs.push_front(y);
  _outputs.pop_back();
  return y;
}

void LinearFilter::reset(double v)
{
  for (double& value : _outputs)
    value = v;
  for (double& value : _inputs)
    value = v;
}

} // namespace SignalProcessingPack
