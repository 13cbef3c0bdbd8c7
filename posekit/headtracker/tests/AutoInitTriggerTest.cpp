// The auto-init triggers: their configurations (embedded and broken), reset, the filter,
// the head pose features and decision, smoothing and hysteresis, the eye-confidence
// trigger's refusals and medians, the preconditions and a missing or damaged model.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/headtracker/EyeConfTriggerV2.h"
#include "posekit/headtracker/HeadPoseTriggerV2.h"
#include "posekit/headtracker/TriggerResources.h"
#include "posekit/numerics/LinearFilter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

namespace auto_init_trigger_test {

using EyeTrackerPack::EyeConfTriggerV2;
using HeadTrackerPack::AutoInitTriggerV2;
using HeadTrackerPack::HeadPoseTriggerV2;

// The blank ending the first piece keeps the fourth and fifth number apart when the pieces are
// joined. The values are 0.34029 times 1, -6, 15, -20, 15, -6, 1, which add up to 0 apart from
// rounding; a constant signal therefore dies out.
const char* const kB = "0.34029378681197 -2.0417627208718 5.1044068021795 -6.8058757362394 "
                       "5.1044068021795 -2.0417627208718 0.34029378681197";
// With every sign taken as plus, these add up to about 21.7788, and so do those of kB. That ratio
// of 1 is the filter's gain for a signal that alternates between 1 and -1.
const char* const kA = "1 -3.8835181988486 6.5441182988812 -6.0605626931066 3.2349162656929 "
                       "-0.93988700926518 0.11579989017144";

// The file is opened without text mode, so a "\r\n" arrives unchanged. A failed open is recorded,
// but the function goes on and returns what it could read, so a caller must check the size before
// it cuts the text up.
std::string readResource(const std::string& path)
{
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll().toStdString();
}

// A trigger of any configuration whose decision value the test sets.
class ScriptedTrigger : public AutoInitTriggerV2
{
public:
  using AutoInitTriggerV2::AutoInitTriggerV2;
  std::string triggerName() const override { return "SCRIPTED"; }
  int numFeatures() const override { return 1; }
  void computeFilteredFeatures(ov::vector::dVector&) const override {}
  void computeFeatures(ov::vector::dVector&) const override {}
  // Ignores the features, so the smoothing, thresholds and arming of the base class can be driven
  // with a chosen decision. Left at 0, it makes the smoothed decision fall as fast as the
  // configuration allows.
  void computeDecisionValue(const ov::vector::dVector&, double& d) const override { d = decision; }
  double decision = 0.0;
};

// Returns a copy of the error thrown by the call. An exception of another type passes through and
// fails the test. If nothing is thrown, the failure is recorded and an empty error comes back, so
// the caller can go on.
template <class Error, class F> Error errorOf(F&& call)
{
  try {
    call();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error("", "", Debug::CodeLocation(0, "", ""));
}

// The text returned when nothing is thrown matches none of the expected messages, so a missing
// precondition failure shows up in the comparison.
std::string fatalMessage(const std::function<void()>& call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& e) {
    return e.message();
  }
  return "no error";
}

TEST(AutoInitTriggerTest, EmbeddedConfigurationsReadAsShipped)
{
  struct Case
  {
    std::string path;
    int features;
    double unused, smoothing, logistic;
  };
  const Case cases[] = {{HeadTrackerPack::headPoseTriggerConfigurationPath(), 6, 0.2, 0.01, -0.2},
                        {HeadTrackerPack::eyeConfTriggerConfigurationPath(), 2, 0.5, 0.001, -0.8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = readResource(c.path);
    // Stops here on a shorter text, for which size() - 2 below would wrap round to a huge
    // position.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    std::istringstream in(text);
    const auto config = HeadTrackerPack::readAutoInitTriggerConfiguration(in, c.path);
    EXPECT_EQ(config.windowSize, 64);
    EXPECT_EQ(config.numCoefficients, 7);
    EXPECT_EQ(config.numFeatures, c.features);
    // The expected numbers are also read from text by a stream, so they round to the same doubles
    // as the configuration and can be compared exactly.
    std::istringstream b(kB), a(kA);
    for (int i = 0; i < 7; ++i) {
      double bi = 0, ai = 0;
      b >> bi;
      a >> ai;
      EXPECT_EQ(config.numerator[i], bi);
      EXPECT_EQ(config.denominator[i], ai);
    }
    EXPECT_EQ(config.unused, c.unused);
    EXPECT_EQ(config.highThreshold, 0.8);
    EXPECT_EQ(config.smoothing, c.smoothing);
    EXPECT_EQ(config.logisticCoefficient, c.logistic);
  }
  const HeadPoseTriggerV2 head(HeadTrackerPack::headPoseTriggerConfigurationPath());
  EXPECT_EQ(head.triggerName(), "HEAD_POSE_TRIGGER");
  EXPECT_EQ(head.windowSize(), 64);
  const EyeConfTriggerV2 eyes(HeadTrackerPack::eyeConfTriggerConfigurationPath());
  EXPECT_EQ(eyes.triggerName(), "EYE_CONF_TRIGGER");
  // 25 degrees in radians.
  EXPECT_EQ(eyes.maxHeadAngle(), 0.4363323129985824);
}

TEST(AutoInitTriggerTest, BrokenConfigurationsAreLoadErrors)
{
  QTemporaryDir dir;
  // A complete and valid rest of a configuration, so that a case which puts its own three counts
  // in front fails because of those counts.
  const std::string tail = std::string(kB) + " " + kA + " 0.5 0.8 0.001 -0.8\r\n";
  struct Case
  {
    const char* what;
    std::string text; // empty: no file at all
    const char* message;
  };
  // The messages tell how far reading came. Bad counts are refused before the lists are read: with
  // 65 coefficients announced and 7 present, the error is still the general one and not the end of
  // file inside a list. The last case has both lists but lacks the final two numbers.
  const Case cases[] = {
      {"missing file", "", "Could open file: "},
      {"no window", "0 7 2 " + tail, "Could not load configuration file: "},
      {"no coefficients", "64 0 2 " + tail, "Could not load configuration file: "},
      {"window too long", "65537 7 2 " + tail, "Could not load configuration file: "},
      {"too many coefficients", "64 65 2 " + tail, "Could not load configuration file: "},
      {"a count that is no number", "sixty 7 2 " + tail, "Could not load configuration file: "},
      {"short list", "64 7 2 1 2 3", "End of file while reading container elements"},
      {"a word in a list", "64 7 2 1 2 x 4", "Error reading value from file while reading container elements"},
      {"no thresholds", "64 7 2 " + std::string(kB) + " " + kA + " 0.5 0.8", "Could not load configuration file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.filePath(QString::fromLatin1(c.what)).toStdString();
    // The temporary stream closes the file at the end of this statement, so the text is on disk
    // before the trigger opens it.
    if (!c.text.empty())
      std::ofstream(path) << c.text;
    const auto e = errorOf<Debug::Error<IO::AbstractSaveable>>([&] { EyeConfTriggerV2 t(path); });
    EXPECT_EQ(e.title(), "LoadSaveError");
    EXPECT_EQ(e.message(), c.message);
    // True for messages that begin with "Could"; those carry the path in their details. For the
    // two list errors the details are not checked.
    if (std::string(c.message).rfind("Could", 0) == 0) {
      EXPECT_EQ(e.details(), path);
    }
  }

  // The filter's own refusal is no load error.
  const std::string zero = dir.filePath(QStringLiteral("zero")).toStdString();
  // Seven denominator values of which the first is 0. The file reads without error, but a filter
  // is normalised by that first value, so LinearFilter refuses it with its own error type.
  std::ofstream(zero) << "64 7 2 " << kB << " 0 1 1 1 1 1 1 0.5 0.8 0.001 -0.8";
  EXPECT_THROW(EyeConfTriggerV2 t(zero), Debug::Error<SignalProcessingPack::LinearFilter>);
}

TEST(AutoInitTriggerTest, ResetArmsAndClearsTheWindow)
{
  EyeConfTriggerV2 trigger(HeadTrackerPack::eyeConfTriggerConfigurationPath());
  // Ten measurements in a window of 64 leave the median confidences at 1, for which the raw
  // decision is 0.667. Three tests therefore pull the smoothed decision just below its starting
  // value of 1.
  for (int i = 0; i < 10; ++i)
    trigger.addMeasurement({0.1, 0.1, 0.1}, {0.1, 0.2, 0.6}, {0.3, 0.4}, {0.2, 0.1}, 0.3f);
  double s = 0, d = 0;
  for (int i = 0; i < 3; ++i)
    (void)trigger.isTriggered(s, d);
  EXPECT_LT(trigger.filteredDecision(), 1.0);
  trigger.reset();
  EXPECT_TRUE(trigger.armed());
  EXPECT_EQ(trigger.filteredDecision(), 1.0);
  for (const auto& item : trigger.buffer()) {
    // Values 14 and 15 are the confidences. They start at 1, not 0, so slots that were never
    // measured count as good eyes and do not pull the medians down.
    for (std::size_t k = 0; k < 18; ++k)
      ASSERT_EQ(item.values[k], (k == 14 || k == 15) ? 1.0 : 0.0) << k;
  }
}

TEST(AutoInitTriggerTest, HighPassFilterPassesAlternationAndCutsConstants)
{
  const EyeConfTriggerV2 trigger(HeadTrackerPack::eyeConfTriggerConfigurationPath());
  // Both filters are copies, so running them leaves the trigger as it was.
  SignalProcessingPack::LinearFilter alternating = trigger.filter(0);
  SignalProcessingPack::LinearFilter constant = trigger.filter(7);
  double a = 0, c = 0;
  // 400 samples give the start-up transient time to die out before the last outputs are compared.
  for (int k = 0; k < 400; ++k) {
    a = alternating.filter(k % 2 == 0 ? 1.0 : -1.0);
    c = constant.filter(1.0);
  }
  EXPECT_NEAR(std::abs(a), 1.0, 1e-6);
  EXPECT_NEAR(c, 0.0, 1e-9);
}

TEST(AutoInitTriggerTest, HeadPoseFeaturesRunOverTheWholeWindow)
{
  HeadPoseTriggerV2 trigger(HeadTrackerPack::headPoseTriggerConfigurationPath());
  const AutoInitTriggerV2::Angles r{0.1, -0.2, 0.3};
  const AutoInitTriggerV2::Position p{0.01, 0.02, 0.5};
  trigger.addMeasurement(r, p, {0, 0}, {1, 1}, 0.2f);
  ov::vector::dVector features(6);
  features.fill(0.0);
  trigger.computeFeatures(features);
  const double values[6] = {r[0], r[1], r[2], p[0], p[1], p[2]};
  for (unsigned i = 0; i < 6; ++i) {
    // One value v among 63 zeros: mean v / 64.
    const double v = values[i], m = v / 64;
    // Sample standard deviation, with 63 as the divisor for 64 values. It comes down to |v| / 8:
    // the angle 0.3 gives 0.0375, and -0.2 gives 0.025.
    const double expected = std::sqrt(((v - m) * (v - m) + 63 * m * m) / 63);
    EXPECT_NEAR(features[i], expected, 1e-15) << i;
  }
  double d = 0;
  trigger.computeDecisionValue(features, d);
  // The logistic curve with the configured coefficient of -0.2: a model value of 0 gives 0.5, and
  // larger values come closer to 1.
  EXPECT_DOUBLE_EQ(d, 1.0 / (std::exp(-0.2 * trigger.svmDecisionValue(features)) + 1.0));

  ov::vector::dVector wrong(5);
  EXPECT_EQ(fatalMessage([&] { trigger.computeFeatures(wrong); }),
            "Precondition failure: features.dim() == numFeatures()");
  EXPECT_EQ(fatalMessage([&] { trigger.computeDecisionValue(wrong, d); }),
            "Precondition failure: features.dim() == numFeatures()");
}

// The smoothed decision starts at 1 and, with a raw decision of 0, is multiplied by 1 minus the
// smoothing at each test. 0.99 to the power n drops below 0.2 at n = 161, and 0.999 to the power n
// at n = 1609.
TEST(AutoInitTriggerTest, SmoothedDecisionFallsAtTheConfiguredRate)
{
  struct Case
  {
    std::string path;
    int tests;
  };
  for (const Case& c : {Case{HeadTrackerPack::headPoseTriggerConfigurationPath(), 161},
                        Case{HeadTrackerPack::eyeConfTriggerConfigurationPath(), 1609}}) {
    ScriptedTrigger trigger(c.path);
    trigger.addMeasurement({0, 0, 0}, {0, 0, 0}, {0, 0}, {1, 1}, 0.2f);
    double s = 0, d = 0;
    EXPECT_FALSE(trigger.isTriggered(s, d)) << "the first test after a reset";
    // Starts at 1 because the test in the expectation above has already smoothed once.
    int tests = 1;
    while (s >= 0.2) {
      (void)trigger.isTriggered(s, d);
      ++tests;
    }
    EXPECT_EQ(tests, c.tests);
  }
}

TEST(AutoInitTriggerTest, HysteresisBetweenTheTwoThresholds)
{
  ScriptedTrigger trigger(HeadTrackerPack::headPoseTriggerConfigurationPath());
  // The last argument is the trigger threshold that the following tests use.
  trigger.addMeasurement({0, 0, 0}, {0, 0, 0}, {0, 0}, {1, 1}, 0.3f);
  double s = 0, d = 0;
  int tests = 0;
  while (!trigger.isTriggered(s, d))
    ++tests;
  EXPECT_LT(s, 0.3);
  EXPECT_FALSE(trigger.armed());
  // 0.99 to the power n first falls below 0.3 at n = 120. The loop counts the tests that did not
  // report, hence 119.
  EXPECT_EQ(tests, static_cast<int>(std::ceil(std::log(0.3) / std::log(0.99))) - 1);
  // Good decisions: reported until the smoothed one passes 0.8, which re-arms.
  trigger.decision = 1.0;
  // The smoothed decision climbs from about 0.299 towards 1 and passes 0.8 on the 125th test.
  // Until then the trigger keeps reporting, although 0.3 was passed long before; that gap is the
  // hysteresis.
  while (trigger.isTriggered(s, d))
    ASSERT_LE(s, 0.8);
  EXPECT_GT(s, 0.8);
  EXPECT_TRUE(trigger.armed());

  // Good eyes alone give 0.667 and never re-arm the eye trigger.
  EyeConfTriggerV2 eyes(HeadTrackerPack::eyeConfTriggerConfigurationPath());
  for (int i = 0; i < 64; ++i)
    eyes.addMeasurement({0, 0, 0}, {0, 0, 0.5}, {0, 0}, {0.0, 0.0}, 0.3f);
  // Ends because confidences of 0 in all 64 slots give a decision of 0, so the smoothed value
  // sinks below 0.3 after 1204 tests.
  while (!eyes.isTriggered(s, d)) {
  }
  for (int i = 0; i < 64; ++i)
    eyes.addMeasurement({0, 0, 0}, {0, 0, 0.5}, {0, 0}, {1.0, 1.0}, 0.3f);
  // After 8000 tests the smoothed value has practically reached 0.667. It stays under the 0.8
  // needed for re-arming, so each test still reports.
  for (int i = 0; i < 8000; ++i)
    ASSERT_TRUE(eyes.isTriggered(s, d));
  EXPECT_NEAR(d, 0.667, 1e-12);
}

TEST(AutoInitTriggerTest, EyeTriggerRefusalsAndMedians)
{
  EyeConfTriggerV2 trigger(HeadTrackerPack::eyeConfTriggerConfigurationPath());
  ov::vector::dVector features(2);
  auto medians = [&] {
    trigger.computeFeatures(features);
    return std::pair{features[0], features[1]};
  };
  // A turned head adds nothing, and its test answers 1, 1 and no report.
  const double turn = 25.0 * 3.14159265358979323846 / 180.0;
  for (const AutoInitTriggerV2::Angles& r : {AutoInitTriggerV2::Angles{turn, 0, 0}, AutoInitTriggerV2::Angles{0, -turn, 0}}) {
    trigger.addMeasurement(r, {0, 0, 0.5}, {0.5, 0.5}, {0.0, 0.0}, 0.3f);
    EXPECT_TRUE(trigger.skipped());
    // The confidence of 0 that was offered did not enter the window; the slot still has its value
    // from the start.
    EXPECT_EQ(trigger.buffer().newest().values[14], 1.0);
    double s = 0, d = 0;
    EXPECT_FALSE(trigger.isTriggered(s, d));
    EXPECT_EQ(s, 1.0);
    EXPECT_EQ(d, 1.0);
  }
  // The second form keeps the reused slot's confidences.
  for (int i = 0; i < 64; ++i)
    trigger.addMeasurement({0, 0, 0}, {0, 0, 0.5}, 0.5, 0.5, 0.3f);
  EXPECT_FALSE(trigger.skipped());
  // The extra parentheses keep the macro from splitting the pair at its comma.
  EXPECT_EQ(medians(), (std::pair{1.0, 1.0}));
  // The lower median of 64: 1 until 32 items hold less.
  for (int i = 0; i < 31; ++i)
    trigger.addMeasurement({0, 0, 0}, {0, 0, 0.5}, {0.5, 0.5}, {0.4, 0.6}, 0.3f);
  EXPECT_EQ(medians(), (std::pair{1.0, 1.0}));
  trigger.addMeasurement({0, 0, 0}, {0, 0, 0.5}, {0.5, 0.5}, {0.4, 0.6}, 0.3f);
  EXPECT_EQ(medians(), (std::pair{0.4, 0.6}));
  double d = 0;
  // Uses the features left by the last medians() call, 0.4 and 0.6; the expected decision is
  // 0.2668.
  trigger.computeDecisionValue(features, d);
  EXPECT_DOUBLE_EQ(d, 0.667 * 0.4);
}

TEST(AutoInitTriggerTest, ThresholdPreconditionLooksAtThePreviousMeasurement)
{
  EyeConfTriggerV2 trigger(HeadTrackerPack::eyeConfTriggerConfigurationPath());
  EXPECT_EQ(trigger.triggerThreshold(), 0.3f);
  // 0.9 lies above the high threshold of 0.8 and is still taken, because the check looks at the
  // stored 0.3. The next call is the one that fails, although its own 0.2 would do.
  trigger.addMeasurement({0, 0, 0}, {0, 0, 0.5}, {0, 0}, {1, 1}, 0.9f);
  EXPECT_EQ(trigger.triggerThreshold(), 0.9f);
  EXPECT_EQ(fatalMessage([&] { trigger.addMeasurement({0, 0, 0}, {0, 0, 0.5}, {0, 0}, {1, 1}, 0.2f); }),
            "Precondition failure: _trigger_threshold < _high_threshold");
}

TEST(AutoInitTriggerTest, MissingOrDamagedModelIsALoadError)
{
  QTemporaryDir dir;
  const std::string damaged = dir.filePath(QStringLiteral("damaged.bin")).toStdString();
  std::ofstream(damaged) << "not a model";
  const std::string truncated = dir.filePath(QStringLiteral("truncated.bin")).toStdString();
  {
    const std::string shipped = readResource(HeadPoseTriggerV2::defaultModelPath());
    // Half of the real model, so loading begins with genuine content and breaks off later than
    // with the damaged file. Binary mode keeps the bytes as they are.
    std::ofstream(truncated, std::ios::binary) << shipped.substr(0, shipped.size() / 2);
  }
  for (const std::string& path : {dir.filePath(QStringLiteral("none.bin")).toStdString(), damaged, truncated}) {
    SCOPED_TRACE(path);
    const auto e = errorOf<Debug::Error<IO::AbstractSaveable>>(
        [&] { HeadPoseTriggerV2 t(HeadTrackerPack::headPoseTriggerConfigurationPath(), path); });
    EXPECT_EQ(e.title(), "LoadSaveError");
    // The configuration is intact in all three cases, so the details must name the model file.
    EXPECT_EQ(e.details(), path);
  }
}

} // namespace auto_init_trigger_test
