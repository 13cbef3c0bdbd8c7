/*
 * Loads a kernel model from a Qt data stream and returns its function value for a vector. A read
 * has to come before a prediction, since a new object holds a null model pointer, which predict
 * refuses. A later read replaces the held model and destroys it.
 */
#include "posekit/learning/RegressionSVMClassifier.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/detail/ModelStreamChecks.h"

#include <QtCore/QDataStream>

namespace ov::learning::svm {

struct RegressionSVMClassifier::Impl
{
  std::unique_ptr<SVMModelOV> svm_model;
};

RegressionSVMClassifier::RegressionSVMClassifier() : _impl(std::make_unique<Impl>()) {}

// Defaulted here, where Impl is complete: the header only declares it, and a unique_ptr cannot
// destroy an incomplete type.
RegressionSVMClassifier::~RegressionSVMClassifier() = default;

void RegressionSVMClassifier::inputFromStream(QDataStream& stream)
{
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  quint32 model_type = 0;
  ov::io::load(stream, model_type);
  if (model_type != 0)
    ov::learning::detail::refuseStreamData(stream, OV_SOURCE_LOCATION());
  auto model = std::make_unique<SVMModelOV>();
  model->inputFromStream(stream);
  _impl->svm_model = std::move(model);
}

double RegressionSVMClassifier::predict(const Vector& x) const
{
  OV_PRECONDITION(_impl->svm_model);
  Vector transformed = x;
  _impl->svm_model->transformInputData(transformed);
  return _impl->svm_model->predictFunctionValue(transformed);
}

QDataStream& operator>>(QDataStream& stream, RegressionSVMClassifier& classifier)
{
  classifier.inputFromStream(stream);
  return stream;
}

} // namespace ov::learning::svm
