#pragma once
// An SVM model over one libsvm model record: answers the interface's questions
// from the record and classifies through libsvm's own prediction. It is the
// record holder of the kernel model (SVMModelOV).
//
// Data-stream form: quint32 wrapper version 1, then the record's binary form
// (LibSvmModel.h; record version 2 written). Text form: the record's text form.
//
// The record is owned; a read replaces it only when the whole record has been
// read. An empty wrapper copies as an empty wrapper and compares equal only to
// another empty one. Thread safety as SVMModel (libsvm's prediction allocates
// per call and does not touch the record).

#include "posekit/learning/LibSvmModel.h"
#include "posekit/learning/SVMModel.h"

namespace ov::learning::svm {

class SVMModelLibSVM : public SVMModel
{
public:
  /// No record.
  SVMModelLibSVM() = default;
  /// Holds a copy of the other's record (cloneSvmModel).
  SVMModelLibSVM(const SVMModelLibSVM& other);
  SVMModelLibSVM(SVMModelLibSVM&& other) noexcept = default;
  SVMModelLibSVM& operator=(const SVMModelLibSVM& other);
  SVMModelLibSVM& operator=(SVMModelLibSVM&& other) noexcept = default;
  /// Frees the record with libsvm; never throws.
  ~SVMModelLibSVM() override;

  std::unique_ptr<SVMModel> clone() const override;
  bool modelAvailable() const override { return _model != nullptr; }
  /// libsvm's prediction for the vector's non-zero elements (index = position + 1; -0.0 counts
  /// as zero, NaN as a value) is greater than 0.
  /// - requires: "modelAvailable()".
  /// - throws ov::exception::detail::Exception<SVMModelLibSVM> "Class labels unsupported by SVM
  ///   framework." for a classification record whose labels are not +1 and -1 (its predictions
  ///   are labels, not signs).
  bool classify(const Vector& x) const override;
  /// The record's per-class counts; empty for one-class and regression records.
  /// - requires: "modelAvailable()" (also of the three below).
  std::vector<std::uint32_t> numberOfSupportVectors() const override;
  std::uint64_t totalNumberOfSupportVectors() const override;
  kernel::KernelType kernelType() const override;
  algorithm::SVMType svmType() const override;

  /// - throws ov::exception::LoadException ("ReadCorruptData" for a wrapper version other than
  ///   1) and what the record reader throws, keeping the previous record.
  void inputFromStream(QDataStream& stream) override;
  /// Reads the record's text form, keeping the previous record on failure.
  void inputFromStream(std::istream& stream) override;
  /// - requires: "modelAvailable()" (also of the text form).
  void outputToStream(QDataStream& stream) const override;
  void outputToStream(std::ostream& stream) const override;

  /// The record, or null.
  const svm_model* model() const { return _model.get(); }

protected:
  /// Another wrapper whose record is equal (LibSvmModel.h), or both empty.
  bool isEqual(const SVMModel& other) const override;

private:
  friend class SVMModelOV;

  ov::learning::libsvm300::SvmModelPtr _model;
};

} // namespace ov::learning::svm
