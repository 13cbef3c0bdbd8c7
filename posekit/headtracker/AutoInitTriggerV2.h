#pragma once
// HeadTrackerPack::AutoInitTriggerV2: judges from a window of the last N per-frame
// measurements whether tracking has become poor enough to start auto-initialisation
// afresh. Each measurement (pose, eye closures, their confidences) is kept raw and
// through the configuration's high-pass filter; a concrete trigger turns the window into
// features and a decision value d in 0..1 (1: good tracking). The decision is smoothed,
// s ← (1 − α) s + α d, and a hysteresis reports: s below the caller's trigger threshold
// disarms the trigger (a report, until re-armed), s above the configuration's high
// threshold re-arms it.
//
// Configuration: plain text of white-space separated numbers, N M K, M numerator and M
// denominator coefficients of the filter, then four reals (one unused, the high
// threshold, the smoothing factor α and the logistic coefficient). Counts are outside
// input: N above 65 536 or M above 64 is refused before anything is allocated.
//
// Threading: no lock; the owner calls it under its own lock.

#include "posekit/diagnostics/RingBuffer.h"
#include "posekit/numerics/LinearFilter.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

namespace HeadTrackerPack {

/// The numbers of a trigger's configuration file.
struct AutoInitTriggerConfiguration
{
  static constexpr int kMaxWindow = 65536;
  static constexpr int kMaxCoefficients = 64;

  int windowSize = 0;
  int numCoefficients = 0;
  int numFeatures = 0;
  std::vector<double> numerator;
  std::vector<double> denominator;
  double unused = 0.0;
  double highThreshold = 0.0;
  double smoothing = 0.0;
  double logisticCoefficient = 0.0;
};

/// Reads a configuration from text; file_name only names it in errors.
/// - throws Debug::Error<IO::AbstractSaveable> ("LoadSaveError"): "Could not load
///   configuration file: " (details file_name) for counts that do not read or lie outside
///   1..65 536 (N) or 1..64 (M), or a failed read of the four reals; "End of file while
///   reading container elements" or "Error reading value from file while reading container
///   elements" for the coefficient lists.
AutoInitTriggerConfiguration readAutoInitTriggerConfiguration(std::istream& in,
                                                              const std::string& file_name);

/// - requires: "features.dim() == numFeatures()" (count the trigger's number of features).
void requireFeatureCount(const ov::vector::dVector& features, int count);

class AutoInitTriggerV2
{
public:
  using Angles = std::array<double, 3>;
  using Position = std::array<double, 3>;
  using Pair = std::array<double, 2>;

  /// One measurement: values 0–2 the rotation angles, 3–5 the position, 6–11 both after
  /// the filters, 12–13 the eye closures, 14–15 their confidences, 16–17 the closures
  /// after the filters. A default item has every value 0 but the confidences, 1.
  struct BufferItem
  {
    BufferItem() { values.fill(0.0), values[14] = 1.0, values[15] = 1.0; }
    std::array<double, 18> values;
  };

  /// Reads the configuration file (a file or an embedded resource path), then resets.
  /// - throws Debug::Error<IO::AbstractSaveable> "Could open file: " (details the file
  ///   name) for a file that does not open, and readAutoInitTriggerConfiguration's errors;
  ///   Debug::Error<SignalProcessingPack::LinearFilter> for coefficients the filter
  ///   refuses (no load error).
  explicit AutoInitTriggerV2(const std::string& configuration_path);
  virtual ~AutoInitTriggerV2();

  virtual std::string triggerName() const = 0;
  /// Stores threshold as the trigger threshold, then the measurement.
  /// - requires: "_trigger_threshold < _high_threshold", of the threshold stored before.
  virtual void addMeasurement(const Angles& r, const Position& p, const Pair& closures,
                              const Pair& confidences, float threshold);
  /// The same without confidences: the reused slot keeps those it held.
  virtual void addMeasurement(const Angles& r, const Position& p, double closure0,
                              double closure1, float threshold);
  /// The test over the raw values.
  virtual bool isTriggeredUnfiltered(double& smoothed, double& decision);
  virtual int numFeatures() const = 0;
  virtual void computeFilteredFeatures(ov::vector::dVector& features) const = 0;
  virtual void computeFeatures(ov::vector::dVector& features) const = 0;
  virtual void computeDecisionValue(const ov::vector::dVector& features, double& decision) const = 0;
  /// The test over the filtered values: true while the trigger is disarmed.
  virtual bool isTriggered(double& smoothed, double& decision);

  /// Armed, smoothed decision 1, every item at its reset values, the filters' histories 0.
  void reset();

  bool armed() const noexcept { return _armed; }
  double filteredDecision() const noexcept { return _filtered_decision; }
  float triggerThreshold() const noexcept { return _trigger_threshold; }
  double highThreshold() const noexcept { return _high_threshold; }
  double smoothing() const noexcept { return _smoothing; }
  double logisticCoefficient() const noexcept { return _logistic_coefficient; }
  int windowSize() const noexcept { return static_cast<int>(_buffer.size()); }
  const Container::RingBuffer<BufferItem>& buffer() const noexcept { return _buffer; }
  const SignalProcessingPack::LinearFilter& filter(int i) const { return _filters.at(static_cast<std::size_t>(i)); }

protected:
  /// The standard deviations (divisor N − 1) over all N items of the six pose values, the
  /// filtered ones (6–11) or the measured ones (0–5).
  /// - requires: "features.dim() == numFeatures()".
  void computePoseStdDevs(ov::vector::dVector& features, bool filtered) const;

private:
  void store(BufferItem& item, const Angles& r, const Position& p, double c0, double c1);
  bool test(double& smoothed, double& decision, bool filtered);

  Container::RingBuffer<BufferItem> _buffer;
  std::array<SignalProcessingPack::LinearFilter, 8> _filters;
  double _filtered_decision = 1.0;
  bool _armed = true;
  double _unused = 0.0;
  double _high_threshold = 0.0;
  double _smoothing = 0.0;
  double _logistic_coefficient = 0.0;
  float _trigger_threshold = 0.3f;
  ov::vector::dVector _features;
};

} // namespace HeadTrackerPack
