/*
 * Puts the common model interface over one owned libsvm record: deep copy, evaluation, equality,
 * and data-stream and text forms. Both readers fill a fresh record and move it into place as their
 * last step, so an exception on the way destroys the new record and not the held one. Evaluation,
 * the queries and the writers require a record, while copying and comparing also work without one.
 */
#include "posekit/learning/SVMModelLibSVM.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/learning/detail/ModelStreamChecks.h"

#include <libsvm/svm.h>

#include <QtCore/QDataStream>

#include <istream>
#include <numeric>
#include <ostream>

namespace ov::learning::svm {

namespace {

// A null record is copied as null, so an object without a model can be copied and cloned.
ov::learning::libsvm300::SvmModelPtr copyOf(const ov::learning::libsvm300::SvmModelPtr& model)
{
  return model ? ov::learning::libsvm300::cloneSvmModel(*model) : nullptr;
}

} // namespace

SVMModelLibSVM::SVMModelLibSVM(const SVMModelLibSVM& other)
    : SVMModel(), _model(copyOf(other._model))
{
}

SVMModelLibSVM& SVMModelLibSVM::operator=(const SVMModelLibSVM& other)
{
  // Self-assignment would only clone the record for nothing. Otherwise the clone is finished
  // before the old record is released, so a failed clone leaves this object as it was.
  if (this != &other)
    _model = copyOf(other._model);
  return *this;
}

SVMModelLibSVM::~SVMModelLibSVM()
{
  try {
    _model.reset();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

std::unique_ptr<SVMModel> SVMModelLibSVM::clone() const
{
  return std::make_unique<SVMModelLibSVM>(*this);
}

bool SVMModelLibSVM::classify(const Vector& x) const
{
  OV_PRECONDITION(modelAvailable());
  // For a classification record svm_predict returns the label itself, so the sign test at the end
  // works only with labels +1 and -1. With labels 1 and 2 both classes would come out positive.
  if (algorithm::hasClassLabels(_model->param.svm_type)) {
    for (int i = 0; i < _model->nr_class; ++i)
      if (_model->label == nullptr || (_model->label[i] != 1 && _model->label[i] != -1))
        throw ov::exception::detail::Exception<SVMModelLibSVM>(
            "Class labels unsupported by SVM framework.", OV_SOURCE_LOCATION());
  }
  // libsvm takes a sparse vector with ascending indices from 1, closed by index -1. The input
  // (0.5, 0, 2) becomes (1, 0.5), (3, 2), (-1, 0). The extra reserved place is for the closing
  // node.
  std::vector<svm_node> nodes;
  nodes.reserve(x.size() + 1);
  for (unsigned p = 0; p < x.size(); ++p)
    if (x[p] != 0.0)
      nodes.push_back(svm_node{static_cast<int>(p + 1), x[p]});
  nodes.push_back(svm_node{-1, 0.0});
  // A result of exactly 0 counts as the negative class.
  return svm_predict(_model.get(), nodes.data()) > 0.0;
}

std::vector<std::uint32_t> SVMModelLibSVM::numberOfSupportVectors() const
{
  OV_PRECONDITION(modelAvailable());
  // libsvm keeps no counts per class for regression and one-class records; the list is then empty
  // and the total 0.
  if (_model->nSV == nullptr)
    return {};
  return std::vector<std::uint32_t>(_model->nSV, _model->nSV + _model->nr_class);
}

std::uint64_t SVMModelLibSVM::totalNumberOfSupportVectors() const
{
  const std::vector<std::uint32_t> counts = numberOfSupportVectors();
  // The type of the start value is the type of the sum, so a plain 0 would add up in int.
  return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

kernel::KernelType SVMModelLibSVM::kernelType() const
{
  OV_PRECONDITION(modelAvailable());
  // The cast holds only while the enumeration numbers its kernels as libsvm does; svmType relies
  // on the same agreement.
  return static_cast<kernel::KernelType>(_model->param.kernel_type);
}

algorithm::SVMType SVMModelLibSVM::svmType() const
{
  OV_PRECONDITION(modelAvailable());
  return static_cast<algorithm::SVMType>(_model->param.svm_type);
}

bool SVMModelLibSVM::isEqual(const SVMModel& other) const
{
  const auto* wrapper = dynamic_cast<const SVMModelLibSVM*>(&other);
  if (wrapper == nullptr)
    return false;
  // Two objects without a record are equal, and one without never equals one with. This also keeps
  // the dereferences below off null.
  if (!_model || !wrapper->_model)
    return !_model && !wrapper->_model;
  using ov::learning::libsvm300::operator==;
  return *_model == *wrapper->_model;
}

void SVMModelLibSVM::inputFromStream(QDataStream& stream)
{
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  ov::learning::libsvm300::SvmModelPtr read = ov::learning::libsvm300::newSvmModel();
  ov::learning::libsvm300::load(stream, *read);
  _model = std::move(read);
}

void SVMModelLibSVM::inputFromStream(std::istream& stream)
{
  ov::learning::libsvm300::SvmModelPtr read = ov::learning::libsvm300::newSvmModel();
  ov::learning::libsvm300::operator>>(stream, *read);
  _model = std::move(read);
}

void SVMModelLibSVM::outputToStream(QDataStream& stream) const
{
  OV_PRECONDITION(modelAvailable());
  ov::io::save(stream, quint32{1});
  ov::learning::libsvm300::save(stream, *_model);
}

void SVMModelLibSVM::outputToStream(std::ostream& stream) const
{
  OV_PRECONDITION(modelAvailable());
  // The text form carries no version of its own, and the text reader expects none, unlike the
  // data-stream pair.
  ov::learning::libsvm300::operator<<(stream, *_model);
}

} // namespace ov::learning::svm
