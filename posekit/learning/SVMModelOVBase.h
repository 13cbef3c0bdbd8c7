#pragma once
// The SVM models that carry an input transform (ModelDataTransform) and report
// decision values: the kernel model and the compressed model.

#include "posekit/learning/SVMModel.h"

namespace ov::learning::svm {

class SVMModelOVBase : public SVMModel
{
public:
  /// True for the positive class; `decision_value` receives the decision value unchanged.
  virtual bool classify(const Vector& x, double& decision_value) const = 0;
  /// The class of the two-argument form.
  bool classify(const Vector& x) const override
  {
    double decision_value = 0.0;
    return classify(x, decision_value);
  }
  /// - requires: "offsets.size() == factors.size()".
  virtual void setTransform(const Vector& offsets, const Vector& factors) = 0;
  /// Applies the input transform in place.
  virtual void transformInputData(Vector& input_data) const = 0;
  /// A new model in compressed form.
  virtual std::shared_ptr<SVMModelOVBase> compress() const = 0;
};

} // namespace ov::learning::svm
