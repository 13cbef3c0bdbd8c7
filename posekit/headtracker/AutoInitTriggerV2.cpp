/*
 * Loads a trigger's numbers from text, keeps a ring of raw and filtered measurements, and runs the
 * smoothing and hysteresis that turn decision values into a report. The constructor sizes the ring
 * and copies the filters before reset() clears both. A frame then goes through addMeasurement,
 * which overwrites one slot, and through one of the isTriggered calls, where the subclass computes
 * features and a decision from the window. Filter histories, smoothed decision and armed flag
 * carry over between calls, so results depend on the order and number of calls.
 */
#include "posekit/headtracker/AutoInitTriggerV2.h"

#include "posekit/diagnostics/ContainerText.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <istream>
#include <sstream>

namespace HeadTrackerPack {

namespace {

// The line comes from the caller, so the error points at the check that failed and not at this
// helper.
[[noreturn]] void throwLoadError(const char* message, const std::string& file_name, int line)
{
  throw Debug::Error<IO::AbstractSaveable>("LoadSaveError", message, file_name,
                                           Debug::CodeLocation(line, "headtracker", "AutoInitTriggerV2"));
}

void readValues(std::istream& in, int count, std::vector<double>& out)
{
  Container::readElements(in, count, out, [](std::istream& s, double& v) { s >> v; },
                          "HeadTrackerPack::readAutoInitTriggerConfiguration");
}

} // namespace

void requireFeatureCount(const ov::vector::dVector& features, int count)
{
  if (static_cast<int>(features.dim()) != count)
    Debug::Private::raiseContractFailure("Precondition failure: ", "features.dim() == numFeatures()",
                                         DEBUG_CODE_LOCATION);
}

AutoInitTriggerConfiguration readAutoInitTriggerConfiguration(std::istream& in,
                                                              const std::string& file_name)
{
  static const char* const kNotLoaded = "Could not load configuration file: ";
  AutoInitTriggerConfiguration c;
  in >> c.windowSize >> c.numCoefficients >> c.numFeatures;
  // Checked before the lists are read, because numCoefficients is the number of elements to read
  // next and windowSize later sizes the ring.
  if (in.fail() || c.windowSize < 1 || c.numCoefficients < 1 ||
      c.windowSize > AutoInitTriggerConfiguration::kMaxWindow ||
      c.numCoefficients > AutoInitTriggerConfiguration::kMaxCoefficients)
    throwLoadError(kNotLoaded, file_name, __LINE__);
  // Both lists have the same length, so swapping these two reads would raise no error here and
  // would silently give a different filter.
  readValues(in, c.numCoefficients, c.numerator);
  readValues(in, c.numCoefficients, c.denominator);
  in >> c.unused >> c.highThreshold >> c.smoothing >> c.logisticCoefficient;
  // One check covers all four reals: once an extraction fails, the stream stays failed and the
  // later ones read nothing.
  if (in.fail())
    throwLoadError(kNotLoaded, file_name, __LINE__);
  return c;
}

AutoInitTriggerV2::AutoInitTriggerV2(const std::string& configuration_path)
{
  QFile file(QString::fromStdString(configuration_path));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throwLoadError("Could open file: ", configuration_path, __LINE__);
  std::istringstream in(file.readAll().toStdString());
  const AutoInitTriggerConfiguration c = readAutoInitTriggerConfiguration(in, configuration_path);
  // At least 1, since reading refuses less; computePoseStdDevs divides by this size.
  _buffer.resize(c.windowSize);
  _unused = c.unused;
  _high_threshold = c.highThreshold;
  _smoothing = c.smoothing;
  _logistic_coefficient = c.logisticCoefficient;
  // One filter is built and then copied, so the eight signals share coefficients but each has its
  // own history: 0–2 angles, 3–5 position, 6–7 closures.
  const SignalProcessingPack::LinearFilter filter(c.numerator, c.denominator);
  _filters.fill(filter);
  reset();
}

AutoInitTriggerV2::~AutoInitTriggerV2() = default;

// Leaves the configuration values and the last trigger threshold as they are.
void AutoInitTriggerV2::reset()
{
  _armed = true;
  _filtered_decision = 1.0;
  for (std::size_t i = 0; i < _buffer.size(); ++i)
    _buffer.rotate() = BufferItem();
  for (SignalProcessingPack::LinearFilter& f : _filters)
    f.reset(0.0);
}

// Writes every value except the confidences, 14 and 15. Filtering advances a history, so this must
// run once per measurement.
void AutoInitTriggerV2::store(BufferItem& item, const Angles& r, const Position& p, double c0,
                              double c1)
{
  auto& v = item.values;
  for (std::size_t k = 0; k < 3; ++k) {
    // Filtered pose values lie six places after the raw ones, which computePoseStdDevs relies on:
    // for k = 1 the angle goes to 1 and 7, the position to 4 and 10.
    v[6 + k] = _filters[k].filter(r[k]);
    v[9 + k] = _filters[3 + k].filter(p[k]);
    v[k] = r[k];
    v[3 + k] = p[k];
  }
  v[16] = _filters[6].filter(c0);
  v[17] = _filters[7].filter(c1);
  v[12] = c0;
  v[13] = c1;
}

void AutoInitTriggerV2::addMeasurement(const Angles& r, const Position& p, const Pair& closures,
                                       const Pair& confidences, float threshold)
{
  DEBUG_PRECONDITION(_trigger_threshold < _high_threshold);
  _trigger_threshold = threshold;
  // Rotating moves the ring on, so it is done once and the reference is kept for the confidences.
  BufferItem& item = _buffer.rotate();
  store(item, r, p, closures[0], closures[1]);
  item.values[14] = confidences[0];
  item.values[15] = confidences[1];
}

void AutoInitTriggerV2::addMeasurement(const Angles& r, const Position& p, double closure0,
                                       double closure1, float threshold)
{
  DEBUG_PRECONDITION(_trigger_threshold < _high_threshold);
  _trigger_threshold = threshold;
  store(_buffer.rotate(), r, p, closure0, closure1);
}

bool AutoInitTriggerV2::isTriggered(double& smoothed, double& decision)
{
  return test(smoothed, decision, true);
}

bool AutoInitTriggerV2::isTriggeredUnfiltered(double& smoothed, double& decision)
{
  return test(smoothed, decision, false);
}

// Both public tests end here and share the smoothed decision and the armed flag, so two calls for
// one frame smooth twice.
bool AutoInitTriggerV2::test(double& smoothed, double& decision, bool filtered)
{
  _features.resize(static_cast<unsigned>(numFeatures()));
  _features.fill(0.0);
  if (filtered)
    computeFilteredFeatures(_features);
  else
    computeFeatures(_features);
  computeDecisionValue(_features, decision);
  // With smoothing 0.1 and decisions of 0, the value falls from 1 to 0.9, then 0.81, and first
  // drops below 0.3 on the twelfth call. The clamp holds it in 0..1 even if a subclass's decision
  // lies outside.
  _filtered_decision = std::clamp((1.0 - _smoothing) * _filtered_decision + _smoothing * decision, 0.0, 1.0);
  smoothed = _filtered_decision;
  // With thresholds of, say, 0.3 and 0.6, a value of 0.28 disarms, 0.5 keeps reporting, and 0.65
  // re-arms. The gap stops the report from flickering around a single limit.
  if (!_armed && _filtered_decision > _high_threshold) {
    _armed = true;
    return false;
  }
  if (_armed && _filtered_decision < _trigger_threshold)
    _armed = false;
  return !_armed;
}

// Takes the means in one pass and the squared deviations in a second. Only features 0–5 are
// written, so the trigger needs at least six; further ones are left to the caller.
void AutoInitTriggerV2::computePoseStdDevs(ov::vector::dVector& features, bool filtered) const
{
  requireFeatureCount(features, numFeatures());
  const std::size_t first = filtered ? 6 : 0;
  // The whole window counts, including slots still at their reset values. With four slots holding
  // 2, 0, 0, 0 the mean is 0.5, the squares sum to 3, and the result is sqrt(3 / 3) = 1.
  const double n = static_cast<double>(_buffer.size());
  std::array<double, 6> mean{};
  for (const BufferItem& item : _buffer)
    for (std::size_t i = 0; i < 6; ++i)
      mean[i] += item.values[first + i];
  for (double& m : mean)
    m /= n;
  std::array<double, 6> variance{};
  for (const BufferItem& item : _buffer)
    for (std::size_t i = 0; i < 6; ++i) {
      const double d = item.values[first + i] - mean[i];
      variance[i] += d * d;
    }
  // A window of one item has no spread.
  for (unsigned i = 0; i < 6; ++i)
    features[i] = _buffer.size() > 1 ? std::sqrt(variance[i] / (n - 1.0)) : 0.0;
}

} // namespace HeadTrackerPack
