/*
 * Folds a kernel model's support vectors into a weight row or a quadratic form, evaluates with
 * that matrix, and saves and loads it in binary and text form. Converting a loaded model and
 * reading a stream both fill a fresh object and move it into place last, so an exception halfway
 * leaves the target untouched. The kernel type selects the formula for the decision value, and the
 * first class label decides which sign is positive. Evaluation relies on the
 * internal-representation flag, which is set only along with a matrix, while the writers check the
 * matrix itself. The input transform is carried along but not applied during evaluation.
 */
#include "posekit/learning/SVMModelOVCompressed.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/detail/LibSvmRecord.h"
#include "posekit/learning/detail/ModelStreamChecks.h"
#include "posekit/learning/detail/StreamCapacity.h"
#include "posekit/learning/detail/SvmTextLines.h"
#include "posekit/learning/detail/TextForm.h"
#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/SignalAdaptor.h"

#include <QtCore/QDataStream>
#include <boost/lexical_cast.hpp>

#include <istream>
#include <limits>
#include <numeric>
#include <ostream>

namespace ov::learning::svm {

namespace {

using ov::matrix::dMatrix;
using Failure = ov::exception::detail::Exception<SVMModelOVCompressed>;

// M·x for a square M of x's dimension (at least 1).
Vector product(const dMatrix& m, const Vector& x)
{
  Vector y(m.rows());
  // The factors 1 and 0 make this plain y = M·x, with y's former content ignored.
  ov::blas::detail::gemv(1.0, m, x, 0.0, y);
  return y;
}

// Reads a count that must be 2 and then the two values.
template <class T> std::vector<T> loadPair(QDataStream& stream)
{
  quint32 n = 0;
  ov::io::load(stream, n);
  // The count is checked before the values are read, and the vector has a fixed size, so the
  // stream never decides how much is allocated.
  if (n != 2)
    ov::learning::detail::refuseStreamData(stream, OV_SOURCE_LOCATION());
  std::vector<T> values(2);
  ov::io::load(stream, values[0]);
  ov::io::load(stream, values[1]);
  return values;
}

} // namespace

// The members already hold their defaults when the assignment runs, so a model without a record
// gives the same state as the default constructor.
SVMModelOVCompressed::SVMModelOVCompressed(const SVMModelOV& model)
{
  *this = model;
}

SVMModelOVCompressed& SVMModelOVCompressed::operator=(const SVMModelOV& model)
{
  // With the matrix and the flag both cleared, evaluation and both writers fail their
  // preconditions until a model is assigned or read again.
  if (!model.modelAvailable()) {
    _num_support_vectors = {0, 0};
    _class_labels = {0, 0};
    _kernel_type = kernel::LINEAR;
    _rho = 0.0;
    _gamma = 0.0;
    _pre_computed_classification_data.reset();
    _has_internal_representation = false;
    return *this;
  }
  const svm_model& record = *model.libSvmModel().model();
  const svm_parameter& param = record.param;
  // Only these kernels reduce to one matrix. The linear sum factors into w·x, and (gamma·s·x)² is
  // a pure quadratic form in x. A non-zero coef0 would add a linear and a constant part for which
  // the matrix has no place.
  const bool kernel_supported =
      param.kernel_type == kernel::LINEAR ||
      (param.kernel_type == kernel::POLY && param.degree == 2 && param.coef0 == 0.0);
  if (!kernel_supported ||
      (param.svm_type != algorithm::C_SVC && param.svm_type != algorithm::NU_SVC))
    throw Failure("Compression of this SVM model type not supported", OV_SOURCE_LOCATION());

  SVMModelOVCompressed built;
  built._transform = model.transform();
  built._num_support_vectors = model.numberOfSupportVectors();
  if (record.label == nullptr)
    throw Failure("SVMModelOV class lables do not exist, cannot create SVMModelOVCompressed",
                  OV_SOURCE_LOCATION());
  built._class_labels = {record.label[0], record.label[1]};
  built._kernel_type = static_cast<kernel::KernelType>(param.kernel_type);
  built._rho = model.rho();
  // The factor gamma² is already folded into the matrix below, and evaluation does not read this
  // member. It is kept for the streams, the accessor and the comparison.
  built._gamma = param.kernel_type == kernel::POLY ? param.gamma : 0.0;

  const SupportVectorMatrix& sv = model.supportVectorMatrix();
  const Vector& alphas = *model.alphas();
  const unsigned n = sv.numberOfSupportVectors();
  const unsigned d = sv.dataDimension();
  dMatrix m;
  // Support vectors (1, 2) and (0, 1) with alphas 0.5 and -0.5 give the row (0.5, 0.5). For x =
  // (2, 4) that yields 3, the same as 0.5·10 - 0.5·4 from the separate vectors.
  if (built._kernel_type == kernel::LINEAR) {
    m.resize(1, d);
    m.fill(0.0);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < d; ++j)
        m(0, j) += sv.value(i, j) * alphas[i];
  } else {
    // The matrix grows with the square of the dimension whatever the number of support vectors, so
    // a model whose own dense form fits may still be too large here. The product is formed in 64
    // bits so that it cannot wrap before the comparison.
    OV_CHECKCONDITION(std::uint64_t{d} * d <=
                      ov::learning::libsvm300::detail::kMaxDenseSupportVectorValues);
    m.resize(d, d);
    m.fill(0.0);
    // Gamma is squared because the kernel squares gamma·s·x. With gamma 0.5, s = (1, 2) and alpha
    // 2 the matrix is (0.5, 1; 1, 2). For x = (1, 1) it gives 4.5, equal to 2·(0.5·3)².
    const double gamma2 = built._gamma * built._gamma;
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < d; ++j) {
        const double scaled = gamma2 * sv.value(i, j) * alphas[i];
        for (unsigned k = 0; k < d; ++k)
          m(j, k) += scaled * sv.value(i, k);
      }
  }
  built._pre_computed_classification_data = std::move(m);
  built._has_internal_representation = true;
  *this = std::move(built);
  return *this;
}

std::unique_ptr<SVMModel> SVMModelOVCompressed::clone() const
{
  return std::make_unique<SVMModelOVCompressed>(*this);
}

bool SVMModelOVCompressed::classify(const Vector& x, double& decision_value) const
{
  OV_PRECONDITION(_has_internal_representation);
  const double v = decisionValueFast(x);
  decision_value = v;
  // A positive value speaks for the first label. With labels {-1, 1} a value of -0.3 therefore
  // returns true.
  return _class_labels[0] == 1 ? v > 0.0 : v < 0.0;
}

std::uint64_t SVMModelOVCompressed::totalNumberOfSupportVectors() const
{
  // The 64-bit start value sets the type of the sum, so two large 32-bit counts do not wrap.
  return std::accumulate(_num_support_vectors.begin(), _num_support_vectors.end(),
                         std::uint64_t{0});
}

bool SVMModelOVCompressed::isEqual(const SVMModel& other) const
{
  const auto* o = dynamic_cast<const SVMModelOVCompressed*>(&other);
  // Doubles are compared exactly, so a model whose rho or gamma is NaN differs even from its own
  // copy.
  return o != nullptr && _transform == o->_transform &&
         _num_support_vectors == o->_num_support_vectors && _class_labels == o->_class_labels &&
         _kernel_type == o->_kernel_type &&
         _pre_computed_classification_data == o->_pre_computed_classification_data &&
         _rho == o->_rho && _gamma == o->_gamma &&
         _has_internal_representation == o->_has_internal_representation;
}

double SVMModelOVCompressed::decisionValueFast(const Vector& test_data) const
{
  OV_PRECONDITION(_has_internal_representation);
  switch (_kernel_type) {
  case kernel::LINEAR: {
    OV_PRECONDITION(test_data.dim() == _pre_computed_classification_data->cols());
    const dMatrix& m = *_pre_computed_classification_data;
    // A stored matrix of 0 rows and 3 columns passes the dimension check for a 3-element vector
    // but has no first row to read.
    OV_CHECKCONDITION(m.rows() > 0);
    // (M·x)[0] from the first row alone: a stream may give the matrix more rows.
    double w_x = 0.0;
    // Without columns the product stays 0 and the result is -rho.
    if (m.cols() > 0)
      ov::ipps::detail::checkStatus(
          ov::ipps::detail::dotProd(m.data(), test_data.data(), static_cast<int>(m.cols()), w_x));
    return w_x - _rho;
  }
  case kernel::POLY: {
    OV_PRECONDITION(test_data.dim() == _pre_computed_classification_data->cols());
    // The converter builds a square matrix, but a stream can supply any shape. The form xᵀ·M·x
    // needs both sides to match x, so rows are checked as well as columns.
    OV_PRECONDITION(test_data.dim() == _pre_computed_classification_data->rows());
    // An empty vector belongs to a 0 × 0 matrix here; returning early keeps product() to
    // dimensions of at least 1.
    if (test_data.empty())
      return -_rho;
    const Vector y = product(*_pre_computed_classification_data, test_data);
    return ov::ipps::detail::dot(y, test_data) - _rho;
  }
  default:
    throw Failure("Invalid SVM kernel type", OV_SOURCE_LOCATION());
  }
}

void SVMModelOVCompressed::inputFromStream(QDataStream& stream)
{
  using ov::learning::detail::refuseStreamData;
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  SVMModelOVCompressed read;
  read._transform.inputFromStream(stream);
  read._num_support_vectors = loadPair<quint32>(stream);
  read._class_labels = loadPair<qint32>(stream);
  quint32 kernel_type = 0;
  ov::io::load(stream, kernel_type);
  // The range is checked on the raw number, before it is cast to the enumeration.
  if (kernel_type > 4)
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  read._kernel_type = static_cast<kernel::KernelType>(kernel_type);
  ov::io::load(stream, read._rho);
  ov::io::load(stream, read._gamma);
  bool present = false;
  ov::io::load(stream, present);
  if (present) {
    quint32 rows = 0;
    quint32 cols = 0;
    ov::io::load(stream, rows);
    ov::io::load(stream, cols);
    // The multiplication is done in 64 bits: 65536 rows by 65536 columns would wrap to 0 in 32
    // bits, whereas here it exceeds the limit and is refused.
    const std::uint64_t count = std::uint64_t{rows} * cols;
    if (count > std::numeric_limits<std::uint32_t>::max())
      refuseStreamData(stream, OV_SOURCE_LOCATION());
    std::vector<double> elements;
    ov::learning::detail::loadCounted(stream, count, elements, OV_SOURCE_LOCATION());
    // The matrix is allocated only once all elements have been read, so a stream that ends early
    // fails before this point.
    dMatrix m(rows, cols);
    std::copy(elements.begin(), elements.end(), m.begin());
    read._pre_computed_classification_data = std::move(m);
  }
  // Without a matrix there is nothing to evaluate.
  read._has_internal_representation = present;
  *this = std::move(read);
}

void SVMModelOVCompressed::inputFromStream(std::istream& stream)
{
  // readText() writes straight into its object and can throw between fields, so it runs on a
  // temporary.
  SVMModelOVCompressed read;
  read.readText(stream);
  *this = std::move(read);
}

void SVMModelOVCompressed::readText(std::istream& stream)
{
  using namespace detail;
  _transform.inputFromStream(stream);
  LineReader lines(stream);
  std::vector<std::string> texts;
  {
    const std::string& line = lines.next();
    const ListPattern rex("num_support_vectors", Syntax::Integer, true, texts);
    OV_CHECKCONDITION(regex_match(line, rex));
    _num_support_vectors = converted<std::uint32_t>(texts);
    OV_CHECKCONDITION(_num_support_vectors.size() == 2);
  }
  {
    // The list is shared with the line before; clearing it keeps the support vector counts out of
    // the label check.
    texts.clear();
    const std::string& line = lines.next();
    const ListPattern rex("class_labels", Syntax::Integer, true, texts);
    OV_CHECKCONDITION(regex_match(line, rex));
    _class_labels = converted<std::int32_t>(texts);
    OV_CHECKCONDITION(_class_labels.size() == 2);
  }
  {
    const std::string& line = lines.next();
    const FieldPattern rex("kernel_type", {Syntax::Word});
    FieldMatch match;
    OV_CHECKCONDITION(regex_match(line, match, rex));
    _kernel_type = boost::lexical_cast<kernel::KernelType>(match[0]);
  }
  {
    texts.clear();
    const std::string& line = lines.next();
    const ListPattern rex("rho", Syntax::Real, true, texts);
    OV_CHECKCONDITION(regex_match(line, rex));
    // Rho is parsed as a list, but exactly one value is accepted because a two-class model has a
    // single threshold.
    const std::vector<double> rhos = converted<double>(texts);
    const std::size_t n_rho = 1;
    OV_CHECKCONDITION(rhos.size() == n_rho);
    _rho = rhos[0];
  }
  {
    const std::string& line = lines.next();
    const FieldPattern rex("gamma", {Syntax::Real});
    FieldMatch match;
    OV_CHECKCONDITION(regex_match(line, match, rex));
    _gamma = boost::lexical_cast<double>(match[0]);
  }
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  {
    const std::string& line = lines.next();
    const FieldPattern rex("compressed_classification_data", {Syntax::Integer, Syntax::Integer});
    FieldMatch match;
    OV_CHECKCONDITION(regex_match(line, match, rex));
    rows = boost::lexical_cast<std::uint32_t>(match[0]);
    cols = boost::lexical_cast<std::uint32_t>(match[1]);
  }
  // Widened before multiplying, with the same limit as the binary reader.
  const std::uint64_t count = std::uint64_t{rows} * cols;
  OV_CHECKCONDITION(count <= std::numeric_limits<std::uint32_t>::max());
  // The elements arrive one by one, so a large size costs only what the text really holds.
  std::vector<double> elements;
  for (std::uint64_t i = 0; i < count; ++i) {
    double value = 0.0;
    // Elements are extracted by whitespace, so only their number and order count, not how they are
    // split into lines. A missing or non-numeric element fails the check.
    OV_CHECKCONDITION(stream >> value);
    elements.push_back(value);
  }
  dMatrix m(rows, cols);
  std::copy(elements.begin(), elements.end(), m.begin());
  _pre_computed_classification_data = std::move(m);
  // The text form has no field for an absent matrix, so a completed read always has one, even if
  // it is 0 × 0.
  _has_internal_representation = true;
}

void SVMModelOVCompressed::outputToStream(QDataStream& stream) const
{
  // These checks come before the first write, so a model that cannot be saved leaves the stream
  // without a partial record.
  OV_PRECONDITION(_pre_computed_classification_data);
  OV_CHECKCONDITION(_num_support_vectors.size() == 2);
  OV_CHECKCONDITION(_class_labels.size() == 2);
  ov::io::save(stream, quint32{1});
  _transform.outputToStream(stream);
  // Each pair is preceded by its count, which loadPair() requires to be 2.
  ov::io::save(stream, quint32{2});
  for (const std::uint32_t n : _num_support_vectors)
    ov::io::save(stream, quint32{n});
  ov::io::save(stream, quint32{2});
  for (const std::int32_t label : _class_labels)
    ov::io::save(stream, qint32{label});
  ov::io::saveAs<quint32>(stream, static_cast<std::int32_t>(_kernel_type));
  ov::io::save(stream, _rho);
  ov::io::save(stream, _gamma);
  // The presence flag is constant because the precondition above has already ruled out a missing
  // matrix.
  ov::io::save(stream, quint8{1});
  const dMatrix& m = *_pre_computed_classification_data;
  ov::io::save(stream, quint32{m.rows()});
  ov::io::save(stream, quint32{m.cols()});
  // Elements go out in the matrix's iteration order, the order in which the reader copies them
  // back.
  for (const double value : m)
    ov::io::save(stream, value);
}

void SVMModelOVCompressed::outputToStream(std::ostream& stream) const
{
  OV_PRECONDITION(_pre_computed_classification_data);
  OV_CHECKCONDITION(_num_support_vectors.size() == 2);
  OV_CHECKCONDITION(_class_labels.size() == 2);
  _transform.outputToStream(stream);
  // rho and gamma with the matrix's 17 digits, so that a text round trip keeps the threshold.
  const ov::learning::detail::TextFloatPrecision precision(stream, 17);
  stream << "num_support_vectors " << _num_support_vectors[0] << ' ' << _num_support_vectors[1]
         << std::endl;
  stream << "class_labels " << _class_labels[0] << ' ' << _class_labels[1] << std::endl;
  stream << "kernel_type " << _kernel_type << std::endl;
  stream << "rho " << _rho << std::endl;
  stream << "gamma " << _gamma << std::endl;
  const dMatrix& m = *_pre_computed_classification_data;
  stream << "compressed_classification_data " << m.rows() << ' ' << m.cols() << std::endl;
  // The blank after the last element of a row does no harm, since the reader skips whitespace
  // between numbers.
  for (unsigned r = 0; r < m.rows(); ++r) {
    for (unsigned c = 0; c < m.cols(); ++c)
      stream << m(r, c) << ' ';
    stream << std::endl;
  }
}

void SVMModelOVCompressed::setTransform(const Vector& offsets, const Vector& factors)
{
  _transform.setTransform(offsets, factors);
}

void SVMModelOVCompressed::transformInputData(Vector& input_data) const
{
  _transform.transformInputData(input_data);
}

std::shared_ptr<SVMModelOVBase> SVMModelOVCompressed::compress() const
{
  // Nothing is left to fold, so the caller gets a separate copy, not a handle to this object.
  return std::make_shared<SVMModelOVCompressed>(*this);
}

} // namespace ov::learning::svm
