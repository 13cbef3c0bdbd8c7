/*
 * Smooths frame times with a least-squares line over a sliding window. correctSample holds the
 * lock and calls correctLocked, which lets samples through until the window is full; after that it
 * has fitLine fit the window twice, by frame number and by position, and keeps the better line.
 * The window stores measured times while the caller receives fitted ones, so corrected times do
 * not feed into later fits. _lastSample sets the lower limits for the next number and time.
 */
#include "posekit/cameras/FrameTimeRegressor.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/RoundHalfEven.h"

namespace CameraPack::Private {

using ov::timer::PreciseTimeValue;

// A size below 1 becomes 1, so that a full window has a front and a back.
FrameTimeRegressor::FrameTimeRegressor(int windowSize, double nominalFrameRate)
    : _window_size(static_cast<std::size_t>(windowSize > 0 ? windowSize : 1)),
      _nominalFrameRate(nominalFrameRate)
{
  reset();
}

void FrameTimeRegressor::reset()
{
  std::lock_guard<std::mutex> lock(_mutex);
  _slope = 1.0 / _nominalFrameRate;
  _samples.clear();
}

FrameTimeSample FrameTimeRegressor::lastSample() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _lastSample;
}

double FrameTimeRegressor::slope() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _slope;
}

double FrameTimeRegressor::intercept() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _intercept;
}

void FrameTimeRegressor::correctSample(FrameTimeSample& sample)
{
  std::lock_guard<std::mutex> lock(_mutex);
  correctLocked(sample);
  _lastSample = sample;
}

void FrameTimeRegressor::correctLocked(FrameTimeSample& sample)
{
  if (_samples.size() < _window_size) {
    _samples.push_back(sample);
    return;
  }
  DEBUG_CONDITION(_samples.size() == _window_size);
  DEBUG_CONDITION(sample.frameUpTime() >= _samples.back().frameUpTime());

  try {
    // Both fits go into locals, so a MatrixException leaves the slope, intercept and stored
    // numbers as they were.
    double slopeA = 0.0;
    double interceptA = 0.0;
    double slopeB = 0.0;
    double interceptB = 0.0;
    const double residualA = fitLine(false, slopeA, interceptA);
    const double residualB = fitLine(true, slopeB, interceptB);
    if (residualA > residualB) {
      // The numbers do not fit the times as well as consecutive numbers do: the gaps
      // were jitter, not lost frames.
      const std::int32_t newest = _samples.back().frameNumber();
      // The newest entry keeps its number: 10, 11, 13 becomes 11, 12, 13.
      std::int32_t k = 0;
      for (auto entry = _samples.rbegin(); entry != _samples.rend(); ++entry, ++k)
        entry->setFrameNumber(newest - k);
      _slope = slopeB;
      _intercept = interceptB;
    } else {
      _slope = slopeA;
      _intercept = interceptA;
    }

    const FrameTimeSample& front = _samples.front();
    const double t = (sample.frameUpTime() - front.frameUpTime()).toSeconds();
    // Solves the line for the frame offset; the number the sample came with is not used. With
    // slope 0.1, intercept 0 and t 0.52 the estimate is 5. The bound keeps the numbers rising:
    // front 100 and last 104 demand at least 5.
    const auto estimate =
        static_cast<std::int32_t>(ov::math::roundHalfEven((t - _intercept) / _slope));
    const std::int32_t lowerBound = _lastSample.frameNumber() - front.frameNumber() + 1;
    const std::int32_t w = estimate > lowerBound ? estimate : lowerBound;
    const std::int32_t number = front.frameNumber() + w;
    const PreciseTimeValue frontUpTime = front.frameUpTime();

    _samples.emplace_back(number, sample.frameUpTime(), sample.frameUtcTime());

    PreciseTimeValue fitted = frontUpTime;
    fitted += static_cast<double>(w) * _slope;
    fitted += _intercept;
    PreciseTimeValue floor = _lastSample.frameUpTime();
    floor += 0.001;
    if (fitted < floor)
      fitted = floor;

    // Taken before the up time is overwritten, since the UTC time needs the same shift.
    const PreciseTimeValue delta = fitted - sample.frameUpTime();
    sample.setFrameNumber(number);
    sample.setFrameUtcTime(sample.frameUtcTime() + delta);
    sample.setFrameUpTime(fitted);
    _samples.pop_front();
  } catch (const ov::exception::MatrixException&) {
    // The line cannot be solved for this window: the frame passes as it came.
    _samples.push_back(sample);
    _samples.pop_front();
  }
}

double FrameTimeRegressor::fitLine(bool useIndex, double& slope, double& intercept) const
{
  // For x 0, 1, 2 and t 0, 0.1, 0.2 the sums are sxx 5, sx 3, sxt 0.5 and st 0.3, giving
  // determinant 6, slope 0.1 and intercept 0. If all x are equal, as in a window of one entry, the
  // determinant is 0.
  const FrameTimeSample& front = _samples.front();
  double sxx = 0.0;
  double sx = 0.0;
  double sxt = 0.0;
  double st = 0.0;
  std::size_t i = 0;
  for (const FrameTimeSample& entry : _samples) {
    const double t = (entry.frameUpTime() - front.frameUpTime()).toSeconds();
    const double x = useIndex ? static_cast<double>(i)
                              : static_cast<double>(entry.frameNumber() - front.frameNumber());
    sxx += x * x;
    sx += x;
    sxt += x * t;
    st += t;
    ++i;
  }
  const auto n = static_cast<double>(_samples.size());
  ov::matrix::dMatrix2x2 normal(sxx, sx, sx, n);
  ov::matrix::dMatrix2x2 inverse;
  ov::matrix::ops::inverse2x2(normal, inverse);
  slope = inverse(0, 0) * sxt + inverse(0, 1) * st;
  intercept = inverse(1, 0) * sxt + inverse(1, 1) * st;

  double residual = 0.0;
  i = 0;
  for (const FrameTimeSample& entry : _samples) {
    const double t = (entry.frameUpTime() - front.frameUpTime()).toSeconds();
    const double x = useIndex ? static_cast<double>(i)
                              : static_cast<double>(entry.frameNumber() - front.frameNumber());
    const double r = slope * x + intercept - t;
    residual += r * r;
    ++i;
  }
  return residual;
}

} // namespace CameraPack::Private
