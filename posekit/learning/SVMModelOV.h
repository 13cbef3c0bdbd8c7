#pragma once
// The kernel SVM model: a libsvm record with an input transform, converted
// after loading into a dense form (SupportVectorMatrix, alphas, rho) from which
// it computes decision values f(x) = Σ alpha_i·K(s_i, x) − rho for the linear,
// polynomial and radial-basis kernels. Model type 0 of the binary SVM
// classifier and the model of the regression classifier.
//
// Data-stream form: the transform's form (ModelDataTransform.h), then the
// wrapper's (SVMModelLibSVM.h); no version word of its own. Text form: the
// transform's two lines, then the record's text form.
//
// Every reader is all or nothing: a read that fails (in the stream, or in the
// conversion) leaves the model as it was. Evaluation allocates only its
// temporaries (the radial-basis kernel's distances). Thread safety as SVMModel.

#include "posekit/learning/ModelDataTransform.h"
#include "posekit/learning/SVMModelLibSVM.h"
#include "posekit/learning/SVMModelOVBase.h"
#include "posekit/learning/SupportVectorMatrix.h"

#include <optional>

namespace ov::learning::svm {

class SVMModelOV : public SVMModelOVBase
{
public:
  /// No record, inactive transform, no dense form.
  SVMModelOV() = default;
  /// Deep copies.
  SVMModelOV(const SVMModelOV& other) = default;
  SVMModelOV(SVMModelOV&& other) noexcept = default;
  SVMModelOV& operator=(const SVMModelOV& other) = default;
  SVMModelOV& operator=(SVMModelOV&& other) noexcept = default;
  ~SVMModelOV() override = default;

  std::unique_ptr<SVMModel> clone() const override;
  bool modelAvailable() const override { return _model_lib_svm.modelAvailable(); }
  using SVMModelOVBase::classify;
  /// Positive when the first label is 1 (or the record is one-class) and the decision value is
  /// above 0, or when the first label is -1 and it is below 0; 0 and NaN are never positive.
  /// - requires: "_has_internal_representation", and a classification or one-class record
  ///   ("_model_lib_svm._model->param.svm_type != algorithm::EPSILON_SVR &&
  ///   _model_lib_svm._model->param.svm_type != algorithm::NU_SVR").
  bool classify(const Vector& x, double& decision_value) const override;
  /// The wrapper's answers (each requires "modelAvailable()").
  std::vector<std::uint32_t> numberOfSupportVectors() const override;
  std::uint64_t totalNumberOfSupportVectors() const override;
  kernel::KernelType kernelType() const override;
  algorithm::SVMType svmType() const override;

  /// - throws ov::exception::LoadException from the readers, the precondition
  ///   "_model_lib_svm._model->nr_class == 2" or ov::exception::detail::Exception<SVMModelOV>
  ///   "Class labels unsupported by SVM framework." from the conversion.
  void inputFromStream(QDataStream& stream) override;
  void inputFromStream(std::istream& stream) override;
  void outputToStream(QDataStream& stream) const override;
  void outputToStream(std::ostream& stream) const override;

  void setTransform(const Vector& offsets, const Vector& factors) override;
  void transformInputData(Vector& input_data) const override;
  /// An SVMModelOVCompressed built from this model.
  std::shared_ptr<SVMModelOVBase> compress() const override;

  /// f(x) by the record's kernel.
  /// - requires: "_has_internal_representation"; x of the dense dimension (the matrix's
  ///   precondition "v.size() == dataDimension()", or the dot product's for the linear kernel).
  /// - throws the check-condition exception "false && "Invalid SVM kernel type"" for the
  ///   sigmoid and precomputed kernels.
  double decisionValue(const Vector& x) const;
  /// The regression output: the decision value.
  /// - requires: "_has_internal_representation".
  double predictFunctionValue(const Vector& x) const;

  /// Builds the dense form from the held record: dimension = the largest feature index (at
  /// least 1), one row, coefficient and alpha per support vector, rho = the first rho.
  /// - requires: "modelAvailable()", "_model_lib_svm._model->nr_class == 2".
  void convertExternal2InternalModel();

  const SVMModelLibSVM& libSvmModel() const { return _model_lib_svm; }
  const ModelDataTransform& transform() const { return _transform; }
  const SupportVectorMatrix& supportVectorMatrix() const { return _support_vector_matrix; }
  const std::optional<Vector>& alphas() const { return _alphas; }
  double rho() const { return _rho; }
  bool hasInternalRepresentation() const { return _has_internal_representation; }

protected:
  /// Another kernel model with equal record, transform, dense form and state.
  bool isEqual(const SVMModel& other) const override;

private:
  SVMModelLibSVM _model_lib_svm;
  ModelDataTransform _transform;
  SupportVectorMatrix _support_vector_matrix;
  std::optional<Vector> _alphas;
  double _rho = 0.0;
  bool _has_internal_representation = false;
};

} // namespace ov::learning::svm
