// The shipped head pose trigger model on held-out synthetic windows, and the tool's
// repeatability.

#include "SyntheticPoseWindows.h"
#include "TriggerSvmTraining.h"

#include "posekit/headtracker/HeadPoseTriggerV2.h"
#include "posekit/headtracker/TriggerResources.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace trigger_svm_test {

// Feeds 100 windows of each noise level to the shipped model and counts how often the sign of the
// decision value matches the expected class. One trigger serves all cases because feedWindow
// resets it, but the generator runs on, so reordering the cases changes their windows.
TEST(TriggerSvmTest, ShippedModelTellsSteadyFromJitteryHeldOutWindows)
{
  HeadTrackerPack::HeadPoseTriggerV2 trigger(HeadTrackerPack::headPoseTriggerConfigurationPath());
  // A seed the training never uses.
  std::mt19937 rng(7);
  struct Case
  {
    const char* what;
    // Cases that give two numbers keep the default depth factor of 1, which makes depth as noisy
    // as the sideways position.
    triggersvm::Noise noise;
    bool steady;
  };
  // The webcam cases carry the depth noise of a face 100 pixels wide.
  const Case cases[] = {{"steady", {0.2, 0.05}, true},
                        {"steady webcam", {0.3, 0.3, 6.0}, true},
                        {"jittery", {3.0, 1.0}, false},
                        {"jittery webcam", {2.0, 1.2, 6.0}, false}};
  for (const Case& c : cases) {
    int right = 0;
    const int windows = 100;
    for (int i = 0; i < windows; ++i) {
      triggersvm::feedWindow(trigger, c.noise, triggersvm::randomMotion(rng), rng);
      const std::vector<double> f = triggersvm::filteredFeatures(trigger);
      ov::vector::dVector features(6);
      for (unsigned k = 0; k < 6; ++k)
        features[k] = f[k];
      const double v = trigger.svmDecisionValue(features);
      // A value of exactly zero counts as jittery.
      if ((v > 0) == c.steady)
        ++right;
      double d = 0.0;
      trigger.computeDecisionValue(features, d);
      EXPECT_EQ(d > 0.5, v > 0) << "the logistic decision follows the SVM's sign";
    }
    // Up to five misjudged windows in a hundred are tolerated for each case, so one weak case
    // cannot hide behind the others.
    EXPECT_GE(right, 95) << c.what;
  }
}

TEST(TriggerSvmTest, SameSeedWritesTheSameModel)
{
  QTemporaryDir dir;
  triggersvm::TrainingSetup setup;
  // 60 windows per class give 120 samples, enough to compare two runs in less time than the
  // default 400 per class.
  setup.windowsPerClass = 60;
  const std::string a = dir.filePath(QStringLiteral("a.bin")).toStdString(), b = dir.filePath(QStringLiteral("b.bin")).toStdString();
  const std::string config = HeadTrackerPack::headPoseTriggerConfigurationPath();
  ASSERT_TRUE(triggersvm::trainAndWrite(setup, config, a));
  ASSERT_TRUE(triggersvm::trainAndWrite(setup, config, b));
  QFile fa(QString::fromStdString(a)), fb(QString::fromStdString(b));
  ASSERT_TRUE(fa.open(QIODevice::ReadOnly));
  ASSERT_TRUE(fb.open(QIODevice::ReadOnly));
  const QByteArray bytes = fa.readAll();
  // Without a least size, two equally empty files would pass the comparison below.
  EXPECT_GT(bytes.size(), 100);
  EXPECT_EQ(bytes, fb.readAll());
  // A model the trigger reads.
  EXPECT_NO_THROW(HeadTrackerPack::HeadPoseTriggerV2(config, a));
}

} // namespace trigger_svm_test
