/*
 * Evaluates a two-class libsvm record through a dense copy of it. Loading reads the transform,
 * then the record, and converts the record into a support vector matrix, alphas and rho before the
 * model is replaced. The kernel type and its parameters are still taken from the record during
 * evaluation, so record and dense copy must stay in step. The class follows from the decision
 * value's sign and the record's first label. Evaluation takes its vector as given: the input
 * transform acts only through transformInputData(), which a caller runs beforehand.
 */
#include "posekit/learning/SVMModelOV.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/learning/SVMModelOVCompressed.h"
#include "posekit/learning/detail/LibSvmRecord.h"
#include "posekit/numerics/SignalAdaptor.h"

#include <algorithm>
#include <cstdlib>

namespace ov::learning::svm {

namespace {

// base^|exponent| by repeated squaring; its reciprocal for a negative exponent.
double power(double base, int exponent)
{
  double result = 1.0;
  double square = base;
  // Widening before abs keeps the most negative int from overflowing. For exponent 5 the loop runs
  // with e = 5, 2, 1 and multiplies in base and base^4; exponent 0 skips it and gives 1.
  for (unsigned e = static_cast<unsigned>(std::abs(static_cast<long long>(exponent))); e > 0;
       e /= 2) {
    if (e % 2 == 1)
      result *= square;
    square *= square;
  }
  return exponent < 0 ? 1.0 / result : result;
}

} // namespace

std::unique_ptr<SVMModel> SVMModelOV::clone() const
{
  return std::make_unique<SVMModelOV>(*this);
}

bool SVMModelOV::classify(const Vector& x, double& decision_value) const
{
  OV_PRECONDITION(_has_internal_representation);
  OV_PRECONDITION(_model_lib_svm._model->param.svm_type != algorithm::EPSILON_SVR &&
                  _model_lib_svm._model->param.svm_type != algorithm::NU_SVR);
  const svm_model& model = *_model_lib_svm._model;
  const double v = decisionValue(x);
  decision_value = v;
  // One-class is tested first because libsvm stores no labels for it, so label[0] must not be
  // read. Otherwise a positive value speaks for the first label: with label[0] = -1, a value of
  // -0.7 means the positive class.
  if (model.param.svm_type == algorithm::ONE_CLASS || model.label[0] == 1)
    return v > 0.0;
  return v < 0.0;
}

std::vector<std::uint32_t> SVMModelOV::numberOfSupportVectors() const
{
  return _model_lib_svm.numberOfSupportVectors();
}

std::uint64_t SVMModelOV::totalNumberOfSupportVectors() const
{
  return _model_lib_svm.totalNumberOfSupportVectors();
}

kernel::KernelType SVMModelOV::kernelType() const
{
  return _model_lib_svm.kernelType();
}

algorithm::SVMType SVMModelOV::svmType() const
{
  return _model_lib_svm.svmType();
}

bool SVMModelOV::isEqual(const SVMModel& other) const
{
  const auto* o = dynamic_cast<const SVMModelOV*>(&other);
  return o != nullptr && _model_lib_svm == o->_model_lib_svm && _transform == o->_transform &&
         _support_vector_matrix == o->_support_vector_matrix && _alphas == o->_alphas &&
         _rho == o->_rho && _has_internal_representation == o->_has_internal_representation;
}

void SVMModelOV::inputFromStream(QDataStream& stream)
{
  SVMModelOV read;
  // The order must match outputToStream(), and the conversion needs the finished record. All of it
  // happens in a local object, so an exception never reaches this one.
  read._transform.inputFromStream(stream);
  read._model_lib_svm.inputFromStream(stream);
  read.convertExternal2InternalModel();
  *this = std::move(read);
}

void SVMModelOV::inputFromStream(std::istream& stream)
{
  SVMModelOV read;
  read._transform.inputFromStream(stream);
  read._model_lib_svm.inputFromStream(stream);
  read.convertExternal2InternalModel();
  *this = std::move(read);
}

void SVMModelOV::outputToStream(QDataStream& stream) const
{
  // The dense form is not written, since the readers rebuild it from the record.
  _transform.outputToStream(stream);
  _model_lib_svm.outputToStream(stream);
}

void SVMModelOV::outputToStream(std::ostream& stream) const
{
  _transform.outputToStream(stream);
  _model_lib_svm.outputToStream(stream);
}

void SVMModelOV::setTransform(const Vector& offsets, const Vector& factors)
{
  _transform.setTransform(offsets, factors);
}

void SVMModelOV::transformInputData(Vector& input_data) const
{
  _transform.transformInputData(input_data);
}

std::shared_ptr<SVMModelOVBase> SVMModelOV::compress() const
{
  return std::make_shared<SVMModelOVCompressed>(*this);
}

double SVMModelOV::decisionValue(const Vector& x) const
{
  OV_PRECONDITION(_has_internal_representation);
  const svm_parameter& param = _model_lib_svm._model->param;
  const unsigned n = _support_vector_matrix.numberOfSupportVectors();
  switch (param.kernel_type) {
  case kernel::LINEAR:
    return _support_vector_matrix.weightedInnerProductSum(x) - _rho;
  case kernel::POLY: {
    double sum = 0.0;
    // Each term is alpha·(gamma·s·x + coef0)^degree: gamma 0.5, s·x = 4, coef0 1 and degree 2 give
    // 9 times alpha.
    for (unsigned i = 0; i < n; ++i)
      sum += (*_alphas)[i] *
             power(param.gamma * _support_vector_matrix.innerProduct(i, x) + param.coef0,
                   param.degree);
    return sum - _rho;
  }
  case kernel::RBF: {
    Vector distances(n);
    _support_vector_matrix.squaredDistances(x, distances);
    if (n == 0)
      return -_rho;
    // The vector is reused in place: squared distances become exponents, then kernel values. Gamma
    // 0.5 and squared distance 2 give exp(-1), about 0.37.
    ov::ipps::detail::mul(-param.gamma, distances);
    ov::ipps::detail::exp(distances);
    return ov::ipps::detail::dot(distances, *_alphas) - _rho;
  }
  default:
    OV_CHECKCONDITION(false && "Invalid SVM kernel type");
    return 0.0;
  }
}

double SVMModelOV::predictFunctionValue(const Vector& x) const
{
  OV_PRECONDITION(_has_internal_representation);
  return decisionValue(x);
}

void SVMModelOV::convertExternal2InternalModel()
{
  // Cleared first, so that a conversion that throws leaves the model refusing evaluation instead
  // of using half-built data.
  _has_internal_representation = false;
  OV_PRECONDITION(modelAvailable());
  OV_PRECONDITION(_model_lib_svm._model->nr_class == 2);
  const svm_model& model = *_model_lib_svm._model;
  const unsigned count = static_cast<unsigned>(model.l);
  // Node lists are sparse, 1-based and end at index -1. Indices 1 and 5 give dimension 5 and land
  // in columns 0 and 4.
  int dimension = 1;
  for (unsigned i = 0; i < count; ++i)
    for (const svm_node* node = model.SV[i]; node->index != -1; ++node)
      dimension = std::max(dimension, node->index);
  // The readers bound the dense form; a record from anywhere else must meet it too.
  OV_CHECKCONDITION(ov::learning::libsvm300::detail::denseFormFits(model.l, dimension));
  _support_vector_matrix.resize(count, static_cast<unsigned>(dimension));
  _alphas = Vector(count);
  if (algorithm::hasClassLabels(model.param.svm_type)) {
    for (int i = 0; i < 2; ++i)
      if (model.label == nullptr || (model.label[i] != 1 && model.label[i] != -1))
        throw ov::exception::detail::Exception<SVMModelOV>(
            "Class labels unsupported by SVM framework.", OV_SOURCE_LOCATION());
  }
  for (unsigned i = 0; i < count; ++i) {
    const double alpha = model.sv_coef[0][i];
    (*_alphas)[i] = alpha;
    for (const svm_node* node = model.SV[i]; node->index != -1; ++node)
      _support_vector_matrix.setValue(i, static_cast<unsigned>(node->index - 1), node->value);
    _support_vector_matrix.setCoefficient(i, alpha);
  }
  // The norms depend on the matrix elements, so they are computed only after the last one is set.
  _support_vector_matrix.computeSquaredNorms();
  _rho = model.rho[0];
  _has_internal_representation = true;
}

} // namespace ov::learning::svm
