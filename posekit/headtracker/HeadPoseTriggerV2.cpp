/*
 * Turns the spread of the pose components into a decision between 0 and 1, using an SVM followed
 * by a logistic function. The constructor loads the model and tries it once through
 * svmDecisionValue, the same call that later serves computeDecisionValue, so an unusable model is
 * reported at construction and not on a later frame.
 */
#include "posekit/headtracker/HeadPoseTriggerV2.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/EmbeddedResourceRoot.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/headtracker/TriggerResources.h"
#include "posekit/learning/BinarySVMClassifier.h"

#include <QDataStream>
#include <QFile>

#include <cmath>
#include <exception>

namespace HeadTrackerPack {

std::string HeadPoseTriggerV2::defaultModelPath()
{
  return headPoseTriggerResourceRoot().filePath(QStringLiteral("headposetriggerv2.bin")).toStdString();
}

HeadPoseTriggerV2::HeadPoseTriggerV2(const std::string& configuration_path,
                                     const std::string& model_path)
    : AutoInitTriggerV2(configuration_path),
      _classifier(std::make_unique<ov::learning::svm::BinarySVMClassifier>())
{
  // A missing or damaged model is a load error like a bad configuration: the owner runs
  // without this trigger instead of failing its pipe.
  auto refuse = [&](int line) {
    // Always throws, so each call below ends the constructor; the line number tells which check
    // refused the model.
    throw Debug::Error<IO::AbstractSaveable>("LoadSaveError", "Could not load the head pose trigger model: ",
                                             model_path, Debug::CodeLocation(line, "headtracker", "HeadPoseTriggerV2"));
  };
  QFile file(QString::fromStdString(model_path));
  if (!file.exists() || !file.open(QIODevice::ReadOnly))
    refuse(__LINE__);
  QDataStream stream(&file);
  try {
    _classifier->inputFromStream(stream);
  } catch (const std::exception&) {
    refuse(__LINE__);
  }
  // QDataStream records a short read in its status instead of throwing, so a truncated file can
  // get past the try block above.
  if (stream.status() != QDataStream::Ok)
    refuse(__LINE__);
  // A model of another dimension would fail at the first test.
  try {
    // The length must match numFeatures(). The zeros are arbitrary: only whether the classifier
    // accepts the vector matters, and the value is discarded.
    ov::vector::dVector probe(6);
    probe.fill(0.0);
    (void)svmDecisionValue(probe);
  } catch (const std::exception&) {
    refuse(__LINE__);
  }
}

HeadPoseTriggerV2::~HeadPoseTriggerV2() = default;

void HeadPoseTriggerV2::computeFilteredFeatures(ov::vector::dVector& features) const
{
  computePoseStdDevs(features, true);
}

void HeadPoseTriggerV2::computeFeatures(ov::vector::dVector& features) const
{
  computePoseStdDevs(features, false);
}

double HeadPoseTriggerV2::svmDecisionValue(const ov::vector::dVector& features) const
{
  // The class returned by classify is dropped; callers need the signed value.
  double v = 0.0;
  (void)_classifier->classify(features, v);
  return v;
}

void HeadPoseTriggerV2::computeDecisionValue(const ov::vector::dVector& features, double& decision) const
{
  requireFeatureCount(features, numFeatures());
  // A product of coefficient and value of 0 gives 1 / (1 + 1) = 0.5, 2 gives about 0.12 and -2
  // about 0.88. If exp overflows to infinity, the result is 0.
  decision = 1.0 / (std::exp(logisticCoefficient() * svmDecisionValue(features)) + 1.0);
}

} // namespace HeadTrackerPack
