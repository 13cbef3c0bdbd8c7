#pragma once
// The regression SVM of the eye-closure classifier: a kernel model whose
// function value Σ alpha_i·K(s_i, x) − rho is the output, after the model's
// input transform is applied to a copy of the caller's vector.
//
// Data-stream form: as BinarySVMClassifier's, with model type 0 only.
// A read installs the model only once it has been read whole. Thread safety:
// predict only reads; reading needs exclusive access.

#include "posekit/learning/SVMTypes.h"

#include <memory>

class QDataStream;

namespace ov::learning::svm {

class RegressionSVMClassifier
{
public:
  /// No model.
  RegressionSVMClassifier();
  ~RegressionSVMClassifier();
  RegressionSVMClassifier(const RegressionSVMClassifier&) = delete;
  RegressionSVMClassifier& operator=(const RegressionSVMClassifier&) = delete;

  /// - throws ov::exception::LoadException ("ReadCorruptData" for a version other than 1 or a
  ///   model type other than 0) and what the model's reader throws.
  void inputFromStream(QDataStream& stream);
  /// The kernel model's function value for the transformed copy of x.
  /// - requires: "_impl->svm_model".
  double predict(const Vector& x) const;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

/// Reads the classifier (RegressionSVMClassifier::inputFromStream).
QDataStream& operator>>(QDataStream& stream, RegressionSVMClassifier& classifier);

} // namespace ov::learning::svm
