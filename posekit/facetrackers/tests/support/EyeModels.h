#pragma once
// Test support of the eye closure code: eye model files in the classifier's three formats
// (no model of the original system exists or may be used), laid out by hand or trained with
// libsvm on the features of drawn eyes, and a resource tree that holds them under the eye
// model folder while it lives.

#include "ResourceTree.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace posekit::test {

/// A classifier file: the model stream header (magic, stream version 11), the classifier
/// record's version and model type, then the model's own form.
QByteArray eyeClassifierFile(std::uint32_t model_type, const QByteArray& model,
                             std::uint32_t version = 1, std::uint32_t magic = 0x88888888u);

/// A linear function of the 40 features, f(x) = w . x + b.
struct LinearFunction
{
  std::vector<double> w;
  double b = 0.0;
  double operator()(const std::vector<double>& x) const;
};

/// The two-class file (compressed linear model, type 1) whose decision value is f.
QByteArray linearBinaryModel(const LinearFunction& f);
/// The regression file (kernel model, type 0) whose prediction is f.
QByteArray linearRegressionModel(const LinearFunction& f);

/// Models of about the sizes of a trained set: two compressed quadratic two-class models
/// (40 x 40 matrices, about 13 kB each) and a regression model of radial kernels over
/// `support_vectors` support vectors (about 166 kB for 506).
QByteArray quadraticBinaryModel(std::uint32_t seed);
QByteArray rbfRegressionModel(int support_vectors, std::uint32_t seed);

/// The three files of the eye model folder, in file order.
struct EyeModelFiles
{
  QByteArray binary;
  QByteArray regression;
  QByteArray confidence;
};

/// The linear models of three functions.
EyeModelFiles linearEyeModels(const LinearFunction& binary, const LinearFunction& regression,
                              const LinearFunction& confidence);
/// Models whose values do not depend on the features: all decision values 0 and openness 0.
EyeModelFiles constantEyeModels();

/// Trained with libsvm on features of eyes: a linear regression of the openness targets and
/// linear two-class models of target > 0.5.
EyeModelFiles trainedEyeModels(const std::vector<std::vector<double>>& features,
                               const std::vector<double>& openness);

/// The resource folder "/resource_eyetrackerlib_eyemodel_default" with these entries while it
/// lives.
class EyeModelTree : public ResourceTree
{
public:
  explicit EyeModelTree(const std::vector<Entry>& entries);
  /// The three files under their names.
  explicit EyeModelTree(const EyeModelFiles& files);
};

} // namespace posekit::test
