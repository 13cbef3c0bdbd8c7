#pragma once
// The two-class SVM classifier that model owners load from classifier files
// (the glasses detector, the eye-confidence and eye-closure classifiers, the
// head tracker's auto-initialisation trigger). It applies the model's input
// transform to a copy of the caller's vector and reports the decision value.
//
// Data-stream form, after the model stream header where the file has one
// (ModelStreamHeader.h): quint32 version 1 | quint32 model type (0 kernel model
// SVMModelOV, 1 compressed model SVMModelOVCompressed) | the model's form.
//
// A read installs the model only once it has been read whole: a failed read
// leaves the previous model (or none). Thread safety: classify only reads;
// reading needs exclusive access.

#include "posekit/learning/SVMTypes.h"

#include <memory>

class QDataStream;

namespace ov::learning::svm {

class BinarySVMClassifier
{
public:
  /// No model.
  BinarySVMClassifier();
  ~BinarySVMClassifier();
  BinarySVMClassifier(const BinarySVMClassifier&) = delete;
  BinarySVMClassifier& operator=(const BinarySVMClassifier&) = delete;

  /// - throws ov::exception::LoadException ("ReadCorruptData" for a version other than 1 or a
  ///   model type other than 0 and 1) and what the model's reader throws.
  void inputFromStream(QDataStream& stream);
  /// The model's class for the transformed copy of x; `decision_value` receives its decision
  /// value (positive for the positive class when the model's first label is 1).
  /// - requires: "_impl->svm_model".
  bool classify(const Vector& x, double& decision_value) const;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

/// Reads the classifier (BinarySVMClassifier::inputFromStream).
QDataStream& operator>>(QDataStream& stream, BinarySVMClassifier& classifier);

} // namespace ov::learning::svm
