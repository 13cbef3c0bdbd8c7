#pragma once
// EyeTrackerPack::EyeClosureCalibrator: adapts the classifier's raw openness
// of both eyes to the current viewer. Per eye it keeps a histogram of the raw
// values of the last 20 to 40 seconds (the sum of a ring of two 20-second
// window histograms over -1 .. 2 in 30 bins), and every 10 seconds, once it
// has 5 seconds of samples, it recomputes a scale and an offset so that the
// viewer's typical open eye (the histogram's well-populated mean) reads 0.95
// and the lower edge of the distribution reads 0. The calibration status
// rises from 0 (nothing learnt) to 1 (calibrated).
//
// Eye 0 is the right eye, eye 1 the left. Window rolling follows eye 0's
// window; the sample count that the status reports is eye 1's.
//
// Threading: none of its own; its owner serialises every call.

#include "posekit/numerics/Vector.h"

#include <array>
#include <deque>
#include <memory>
#include <vector>

namespace StatsPack {
class iHistogram1D;
}

namespace EyeTrackerPack {

/// One computed calibration: per eye, calibrated = (raw + offset) x scale.
struct EyeClosureCalibrationData
{
  std::array<double, 2> scale{1.0, 1.0};
  std::array<double, 2> offset{0.0, 0.0};
};

class EyeClosureCalibrator
{
public:
  using Histograms = std::vector<std::shared_ptr<StatsPack::iHistogram1D>>;

  /// Window length round(20 f), minimum sample count round(5 f) and update interval
  /// round(10 f), each rounded to the nearest integer, ties to even; then reset().
  /// - requires: "frame_rate > 0".
  explicit EyeClosureCalibrator(double frame_rate);
  ~EyeClosureCalibrator();
  EyeClosureCalibrator(const EyeClosureCalibrator&) = delete;
  EyeClosureCalibrator& operator=(const EyeClosureCalibrator&) = delete;

  /// Adds the frame's two raw values and, when an attempt is due, calibrates; `openness`
  /// receives (raw + offset) x scale clamped to 0 .. 1 per eye, with the calibration as it
  /// then stands, and `data` a new record when an attempt produced one (also a rejected one,
  /// which holds the reset values). Returns the status.
  /// - requires: "rhs.size() == fix_dim" (raw holds exactly 2 values).
  float calibrate(const std::vector<double>& raw, ov::vector::dVector2& openness,
                  std::shared_ptr<EyeClosureCalibrationData>& data);
  /// As above for a frame where not both eyes were judged: an eye not taken adds no sample
  /// to its histograms (its openness is still mapped from its raw value).
  float calibrate(const std::vector<double>& raw, const std::array<bool, 2>& taken,
                  ov::vector::dVector2& openness, std::shared_ptr<EyeClosureCalibrationData>& data);
  /// closure[i] = 1 - openness[i].
  static void closureFromOpenness(const ov::vector::dVector2& openness,
                                  ov::vector::dVector2& closure);
  /// Forgets the viewer: histograms and ring emptied, scale 1, offset 0, counter and status 0.
  void reset();

  static double openTarget() noexcept { return 0.95; }
  double frameRate() const noexcept { return _frameRate; }
  int windowLength() const noexcept { return _windowLength; }
  int minSampleCount() const noexcept { return _minSampleCount; }
  int updateInterval() const noexcept { return _updateInterval; }
  double status() const noexcept { return _status; }
  const std::array<double, 2>& scale() const noexcept { return _scale; }
  const std::array<double, 2>& offset() const noexcept { return _offset; }
  unsigned updateCounter() const noexcept { return _updateCounter; }
  const StatsPack::iHistogram1D& longTermHistogram(int eye) const;
  /// The ring's windows, oldest first (at most 2).
  const std::deque<Histograms>& windows() const noexcept { return _windows; }

private:
  void addSample(const std::vector<double>& raw, const std::array<bool, 2>& taken);
  bool hasEnoughSamples() const;
  bool isUpdateDue();
  bool computeCalibration(EyeClosureCalibrationData& result) const;
  void startNewWindow();

  double _frameRate;
  int _windowLength;
  int _minSampleCount;
  int _updateInterval;
  Histograms _longTerm;
  std::deque<Histograms> _windows;
  std::array<double, 2> _scale{1.0, 1.0};
  std::array<double, 2> _offset{0.0, 0.0};
  unsigned _updateCounter = 0;
  double _status = 0.0;
};

} // namespace EyeTrackerPack
