/*
 * Loads one of two kinds of model through their common base and passes vectors on to it. A read
 * goes from the version to the type number to the model's own reader, and classifying needs one
 * read that has succeeded.
 */
#include "posekit/learning/BinarySVMClassifier.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/SVMModelOVCompressed.h"
#include "posekit/learning/detail/ModelStreamChecks.h"

#include <QtCore/QDataStream>

namespace ov::learning::svm {

struct BinarySVMClassifier::Impl
{
  std::unique_ptr<SVMModelOVBase> svm_model;
};

BinarySVMClassifier::BinarySVMClassifier() : _impl(std::make_unique<Impl>()) {}

BinarySVMClassifier::~BinarySVMClassifier() = default;

void BinarySVMClassifier::inputFromStream(QDataStream& stream)
{
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  quint32 model_type = 0;
  ov::io::load(stream, model_type);
  std::unique_ptr<SVMModelOVBase> model;
  if (model_type == 0)
    model = std::make_unique<SVMModelOV>();
  else if (model_type == 1)
    model = std::make_unique<SVMModelOVCompressed>();
  else
    ov::learning::detail::refuseStreamData(stream, OV_SOURCE_LOCATION());
  // The pointer is set here because the refusal above throws for other type numbers. The model is
  // read in a local, so an exception in this call skips the assignment below.
  model->inputFromStream(stream);
  _impl->svm_model = std::move(model);
}

bool BinarySVMClassifier::classify(const Vector& x, double& decision_value) const
{
  OV_PRECONDITION(_impl->svm_model);
  // The transform works in place, so it gets a copy and the caller's vector keeps its values.
  Vector transformed = x;
  _impl->svm_model->transformInputData(transformed);
  return _impl->svm_model->classify(transformed, decision_value);
}

QDataStream& operator>>(QDataStream& stream, BinarySVMClassifier& classifier)
{
  classifier.inputFromStream(stream);
  return stream;
}

} // namespace ov::learning::svm
