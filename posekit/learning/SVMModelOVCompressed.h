#pragma once
// A two-class SVM model whose support vectors are folded into one matrix, so
// that a decision value costs one product however many support vectors the
// model had: the linear kernel keeps the weight row w = Σ alpha_i·s_i (1 × D;
// f(x) = w·x − rho), the polynomial kernel of degree 2 without constant term
// the quadratic form M = Σ gamma²·alpha_i·s_i·s_iᵀ (D × D; f(x) = xᵀ·M·x − rho).
// Model type 1 of the binary SVM classifier.
//
// Data-stream form: quint32 version 1 | the transform's form | quint32 2 and
// two quint32 support vector counts | quint32 2 and two qint32 class labels |
// quint32 kernel type (0-4) | double rho | double gamma | bool matrix present |
// (present) quint32 rows, quint32 columns, the elements row by row as doubles.
// Text form: the transform's two lines, then "num_support_vectors",
// "class_labels", "kernel_type" (its name), "rho", "gamma" and
// "compressed_classification_data" (rows and columns) lines, then one line per
// matrix row, each element followed by a blank. Doubles with 17 significant
// digits.
//
// Kernel types 2 to 4 load and fail at evaluation; a model read without a
// matrix loads without its internal representation, so evaluation fails that
// precondition. Every reader is all or nothing. Thread safety as SVMModel.

#include "posekit/learning/ModelDataTransform.h"
#include "posekit/learning/SVMModelOVBase.h"
#include "posekit/numerics/Matrix.h"

#include <optional>

namespace ov::learning::svm {

class SVMModelOV;

class SVMModelOVCompressed : public SVMModelOVBase
{
public:
  /// Inactive transform, counts and labels {0, 0}, linear kernel, no matrix, rho and gamma 0,
  /// no internal representation.
  SVMModelOVCompressed() = default;
  /// Compresses `model` (see operator=).
  explicit SVMModelOVCompressed(const SVMModelOV& model);
  SVMModelOVCompressed(const SVMModelOVCompressed&) = default;
  SVMModelOVCompressed(SVMModelOVCompressed&&) noexcept = default;
  SVMModelOVCompressed& operator=(const SVMModelOVCompressed&) = default;
  SVMModelOVCompressed& operator=(SVMModelOVCompressed&&) noexcept = default;
  ~SVMModelOVCompressed() override = default;

  /// Builds the compressed form of a kernel model: its transform, counts, first two labels,
  /// kernel, rho and (polynomial) gamma, and the matrix. A model without a record gives an
  /// empty compressed model (the transform left as it was).
  /// - throws ov::exception::detail::Exception<SVMModelOVCompressed> "Compression of this SVM
  ///   model type not supported" unless the kernel is linear, or polynomial of degree 2 with
  ///   coef0 0, and the type c_svc or nu_svc; "SVMModelOV class lables do not exist, cannot
  ///   create SVMModelOVCompressed" for a record without labels.
  SVMModelOVCompressed& operator=(const SVMModelOV& model);

  std::unique_ptr<SVMModel> clone() const override;
  /// Always false: no libsvm record is held.
  bool modelAvailable() const override { return false; }
  using SVMModelOVBase::classify;
  /// Positive when the first label is 1 and the decision value is above 0, or otherwise when
  /// it is below 0; 0 and NaN are never positive.
  /// - requires: "_has_internal_representation".
  bool classify(const Vector& x, double& decision_value) const override;
  std::vector<std::uint32_t> numberOfSupportVectors() const override
  {
    return _num_support_vectors;
  }
  std::uint64_t totalNumberOfSupportVectors() const override;
  kernel::KernelType kernelType() const override { return _kernel_type; }
  /// Always -1.
  algorithm::SVMType svmType() const override { return static_cast<algorithm::SVMType>(-1); }

  /// - throws ov::exception::LoadException: "ReadCorruptData" for a version other than 1,
  ///   counts or labels other than 2 (before their elements), a kernel type above 4.
  void inputFromStream(QDataStream& stream) override;
  /// - throws the check-condition exception naming the line's pattern or the count that
  ///   failed ("_num_support_vectors.size() == 2", "_class_labels.size() == 2",
  ///   "rhos.size() == n_rho"), Boost's lexical-conversion error for a field that does not
  ///   convert.
  void inputFromStream(std::istream& stream) override;
  /// - requires: "_pre_computed_classification_data" (also of the text form).
  void outputToStream(QDataStream& stream) const override;
  void outputToStream(std::ostream& stream) const override;

  void setTransform(const Vector& offsets, const Vector& factors) override;
  void transformInputData(Vector& input_data) const override;
  /// A copy of this model.
  std::shared_ptr<SVMModelOVBase> compress() const override;

  /// Linear: (M·x)[0] − rho; polynomial: (M·x)·x − rho.
  /// - requires: "_has_internal_representation";
  ///   "test_data.dim() == _pre_computed_classification_data->cols()", and for the polynomial
  ///   kernel "test_data.dim() == _pre_computed_classification_data->rows()".
  /// - throws ov::exception::detail::Exception<SVMModelOVCompressed> "Invalid SVM kernel type"
  ///   for the other kernels.
  double decisionValueFast(const Vector& test_data) const;

  const ModelDataTransform& transform() const { return _transform; }
  const std::vector<std::int32_t>& classLabels() const { return _class_labels; }
  const std::optional<ov::matrix::dMatrix>& preComputedClassificationData() const
  {
    return _pre_computed_classification_data;
  }
  double rho() const { return _rho; }
  double gamma() const { return _gamma; }
  bool hasInternalRepresentation() const { return _has_internal_representation; }

protected:
  /// Another compressed model with equal transform, counts, labels, kernel, matrix (both
  /// absent, or equal in shape and elements), rho, gamma and state.
  bool isEqual(const SVMModel& other) const override;

private:
  void readText(std::istream& stream);

  ModelDataTransform _transform;
  std::vector<std::uint32_t> _num_support_vectors{0, 0};
  std::vector<std::int32_t> _class_labels{0, 0};
  kernel::KernelType _kernel_type = kernel::LINEAR;
  std::optional<ov::matrix::dMatrix> _pre_computed_classification_data;
  double _rho = 0.0;
  double _gamma = 0.0;
  bool _has_internal_representation = false;
};

} // namespace ov::learning::svm
