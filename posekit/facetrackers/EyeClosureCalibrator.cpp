/*
 * Learns for each eye a linear map from raw openness to a common scale. The path runs through
 * calibrate(): it adds the sample and, when an attempt is due, derives a new scale and offset from
 * the long-term histograms, tests them on the current frame and either adopts them or starts over.
 * The frame is then mapped with whatever calibration stands. The long-term histograms must stay
 * the sum of the windows in the ring, so samples, window drops and resets are applied to both.
 */
#include "posekit/facetrackers/EyeClosureCalibrator.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/RoundHalfEven.h"
#include "posekit/numerics/iHistogram1D.h"
#include "posekit/numerics/iHistogram1DAnalysis.h"

#include <algorithm>
#include <limits>

namespace EyeTrackerPack {

namespace {

// Thirty bins over -1 to 2 make each bin 0.1 wide, which is also the step in which the low edge
// can move.
constexpr double kHistogramMinimum = -1.0;
constexpr double kHistogramMaximum = 2.0;
constexpr int kHistogramBins = 30;
constexpr std::size_t kRingCapacity = 2;
constexpr double kMeanFraction = 0.15;
constexpr double kLowFraction = 0.02;
constexpr double kLargestScale = 3.0;
constexpr double kSmallestSpread = 1e-8;
constexpr double kLargestCheck = 2.0;

int roundedCount(double frames)
{
  return static_cast<int>(ov::math::roundHalfEven(frames));
}

std::shared_ptr<StatsPack::iHistogram1D> newHistogram()
{
  return std::make_shared<StatsPack::iHistogram1D>(kHistogramMinimum, kHistogramMaximum,
                                                   kHistogramBins);
}

} // namespace

EyeClosureCalibrator::EyeClosureCalibrator(double frame_rate)
    : _frameRate(frame_rate), _windowLength(roundedCount(frame_rate * 20.0)),
      _minSampleCount(roundedCount(frame_rate * 5.0)),
      _updateInterval(roundedCount(frame_rate * 10.0))
{
  DEBUG_PRECONDITION(frame_rate > 0);
  // The histograms must exist before reset(), which clears them through their pointers.
  _longTerm = {newHistogram(), newHistogram()};
  reset();
}

EyeClosureCalibrator::~EyeClosureCalibrator() = default;

const StatsPack::iHistogram1D& EyeClosureCalibrator::longTermHistogram(int eye) const
{
  return *_longTerm.at(static_cast<std::size_t>(eye));
}

void EyeClosureCalibrator::reset()
{
  _updateCounter = 0;
  _status = 0.0;
  for (const auto& histogram : _longTerm)
    histogram->clearCounts();
  _windows.clear();
  _scale = {1.0, 1.0};
  _offset = {0.0, 0.0};
}

void EyeClosureCalibrator::startNewWindow()
{
  if (_windows.size() == kRingCapacity)
    _windows.pop_front();
  _windows.push_back({newHistogram(), newHistogram()});
}

void EyeClosureCalibrator::addSample(const std::vector<double>& raw,
                                     const std::array<bool, 2>& taken)
{
  if (_windows.empty())
    startNewWindow();
  if (_windows.back()[0]->totalCount() >= _windowLength) {
    // The oldest window must leave the sums before startNewWindow() pops it, or its counts would
    // stay in them. At 30 frames per second with both eyes taken, sample 1201 removes samples 1 to
    // 600.
    if (_windows.size() == kRingCapacity)
      for (std::size_t eye = 0; eye < 2; ++eye)
        _longTerm[eye]->subtract(*_windows.front()[eye]);
    startNewWindow();
  }
  for (std::size_t eye = 0; eye < 2; ++eye) {
    if (!taken[eye])
      continue;
    _longTerm[eye]->accumulate(raw[eye], 1);
    _windows.back()[eye]->accumulate(raw[eye], 1);
  }
}

bool EyeClosureCalibrator::hasEnoughSamples() const
{
  return _longTerm[1]->totalCount() >= _minSampleCount;
}

// Asking advances the counter, and calibrate() asks only once there are enough samples. At 30
// frames per second with both eyes taken, the first question comes at sample 150 and the 301st,
// the first to exceed 300, at sample 450, the same total by which calibrate() divides its
// progress.
bool EyeClosureCalibrator::isUpdateDue()
{
  ++_updateCounter;
  if (_updateCounter > static_cast<unsigned>(_updateInterval)) {
    _updateCounter = 0;
    return true;
  }
  return false;
}

bool EyeClosureCalibrator::computeCalibration(EyeClosureCalibrationData& result) const
{
  bool succeeded = true;
  for (std::size_t eye = 0; eye < 2; ++eye) {
    const StatsPack::iHistogram1D& histogram = *_longTerm[eye];
    double mean = 0.0;
    try {
      mean = StatsPack::iHistogram1DAnalysis::computeMean(histogram, kMeanFraction);
    } catch (const Debug::Error<StatsPack::iHistogram1DAnalysis>&) {
      return false;
    }
    const double peak = histogram.counts()[std::size_t(histogram.peakBin())];
    // Stays at the maximum if no bin qualifies, as in an empty histogram; the spread is then
    // negative and the attempt fails.
    double low = std::numeric_limits<double>::max();
    const std::vector<std::int32_t>& counts = histogram.counts();
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
      if (counts[bin] > kLowFraction * peak) {
        low = double(bin) * histogram.range() / kHistogramBins + histogram.minRanges();
        break;
      }
    }
    const double spread = mean - low;
    if (spread <= kSmallestSpread) {
      succeeded = false;
      continue;
    }
    // Mean 0.6 and low edge 0.1 give scale 0.95 / 0.5 = 1.9 and offset (0.95 - 1.14) / 1.9 = -0.1,
    // so 0.6 reads 0.95 and 0.1 reads 0. A spread under about 0.32 hits the cap: the mean still
    // reads 0.95, but the low edge reads above 0.
    const double scale = std::min(openTarget() / spread, kLargestScale);
    result.scale[eye] = scale;
    result.offset[eye] = (openTarget() - mean * scale) / scale;
  }
  return succeeded;
}

float EyeClosureCalibrator::calibrate(const std::vector<double>& raw,
                                      ov::vector::dVector2& openness,
                                      std::shared_ptr<EyeClosureCalibrationData>& data)
{
  return calibrate(raw, {true, true}, openness, data);
}

float EyeClosureCalibrator::calibrate(const std::vector<double>& raw,
                                      const std::array<bool, 2>& taken,
                                      ov::vector::dVector2& openness,
                                      std::shared_ptr<EyeClosureCalibrationData>& data)
{
  const ov::vector::dVector2 values(raw);
  addSample(raw, taken);
  if (!hasEnoughSamples() || !isUpdateDue()) {
    const double progress =
        double(_longTerm[1]->totalCount()) / double(_minSampleCount + _updateInterval);
    _status = std::clamp(progress, 0.0, 1.0);
  } else {
    EyeClosureCalibrationData computed;
    if (computeCalibration(computed)) {
      bool rejected = false;
      for (std::size_t eye = 0; eye < 2; ++eye)
        rejected =
            rejected ||
            (values[unsigned(eye)] + computed.offset[eye]) * computed.scale[eye] > kLargestCheck;
      if (rejected) {
        // The default record equals the state after reset(), so the caller sees that the old
        // calibration is gone. A failed computation also resets but leaves the caller's record as
        // it was.
        reset();
        data = std::make_shared<EyeClosureCalibrationData>();
      } else {
        _scale = computed.scale;
        _offset = computed.offset;
        _status = 1.0;
        data = std::make_shared<EyeClosureCalibrationData>(computed);
      }
    } else {
      reset();
    }
  }
  for (unsigned eye = 0; eye < 2; ++eye)
    openness[eye] = std::clamp((values[eye] + _offset[eye]) * _scale[eye], 0.0, 1.0);
  return static_cast<float>(_status);
}

void EyeClosureCalibrator::closureFromOpenness(const ov::vector::dVector2& openness,
                                               ov::vector::dVector2& closure)
{
  closure[0] = 1.0 - openness[0];
  closure[1] = 1.0 - openness[1];
}

} // namespace EyeTrackerPack
