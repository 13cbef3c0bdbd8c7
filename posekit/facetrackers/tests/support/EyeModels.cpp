/*
 * Builds classifier files in memory for the eye closure tests and puts them where the eye model
 * code looks for resources. Each model starts as a libsvm model, laid out by hand through
 * HandRecord or trained from samples, and is converted to the kernel form. Two-class models are
 * then also compressed, while regression models stay in kernel form. eyeClassifierFile puts the
 * header in front, and its model type must match the form that follows: 1 for compressed, 0 for
 * kernel. EyeModelTree finally registers a set of three files.
 */
#include "EyeModels.h"

#include "posekit/facetrackers/EyeModelResource.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/SVMModelOVCompressed.h"
#include "posekit/learning/tests/ModelStreamWriter.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <QtCore/QString>

#include <stdexcept>

namespace posekit::test {

namespace {

using ov::learning::test::bytesOf;
using ov::learning::test::HandRecord;

constexpr int kFeatures = 40;

/// The kernel model's form of a linear record: one support vector per feature k, the unit
/// vector e_k with coefficient w_k, so that f(x) = sum w_k x_k - rho.
void addUnitVectors(HandRecord& r, const std::vector<double>& w)
{
  // Feature k gets libsvm index k + 1, because libsvm counts indices from 1. A zero weight still
  // adds its vector, so the record has exactly kFeatures support vectors, and fewer than 40
  // weights make at() throw.
  for (int k = 0; k < kFeatures; ++k)
    r.add({w.at(std::size_t(k))}, {{k + 1, 1.0}});
}

std::vector<double> pseudoRandom(std::size_t count, std::uint32_t seed)
{
  std::vector<double> values;
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every platform.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits give a fraction in [0, 1), which is stretched to [-1, 1); a state of
    // 0x80000000 gives 0.5 and so 0.0. The low 8 bits are dropped because they repeat with short
    // periods in such a generator.
    values.push_back(static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0);
  }
  return values;
}

QByteArray compressedBytes(const ov::learning::svm::SVMModelOV& kernel_model)
{
  const ov::learning::svm::SVMModelOVCompressed compressed(kernel_model);
  return bytesOf([&](QDataStream& s) { compressed.outputToStream(s); });
}

} // namespace

QByteArray eyeClassifierFile(std::uint32_t model_type, const QByteArray& model,
                             std::uint32_t version, std::uint32_t magic)
{
  return ov::learning::test::ModelStreamWriter()
             .u32(magic)
             .u32(11)
             .u32(version)
             .u32(model_type)
             .bytes() +
         model;
}

double LinearFunction::operator()(const std::vector<double>& x) const
{
  double s = b;
  // Stops at the shorter of the two vectors, so missing weights or features count as 0.
  for (std::size_t k = 0; k < w.size() && k < x.size(); ++k)
    s += w[k] * x[k];
  return s;
}

QByteArray linearBinaryModel(const LinearFunction& f)
{
  HandRecord r(C_SVC, LINEAR);
  // libsvm subtracts rho from the kernel sum, so the offset goes in negated: b = 0.3 is stored as
  // -0.3 and comes out as + 0.3.
  r.rho = {-f.b};
  r.label = std::vector<int>{1, -1};
  // The counts must add up to the vectors added below. All 40 are booked under label 1 whatever
  // the sign of their weight, and a positive decision value means label 1.
  r.n_sv = std::vector<int>{kFeatures, 0};
  addUnitVectors(r, f.w);
  return eyeClassifierFile(1, compressedBytes(ov::learning::test::kernelModelOf(r.model())));
}

QByteArray linearRegressionModel(const LinearFunction& f)
{
  HandRecord r(EPSILON_SVR, LINEAR);
  r.rho = {-f.b};
  addUnitVectors(r, f.w);
  return eyeClassifierFile(0, ov::learning::test::kernelModelBytes(r.model()));
}

QByteArray quadraticBinaryModel(std::uint32_t seed)
{
  HandRecord r(C_SVC, POLY);
  r.param.degree = 2;
  r.param.gamma = 0.05;
  // With coef0 = 0 the kernel is (0.05 x·y)², which has no linear or constant part, so the sum
  // over the support vectors is a pure quadratic form in the features.
  r.param.coef0 = 0.0;
  r.rho = {0.1};
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{10, 10};
  const std::vector<double> values = pseudoRandom(20 * kFeatures + 20, seed);
  for (int i = 0; i < 20; ++i) {
    std::vector<std::pair<int, double>> nodes;
    for (int k = 0; k < kFeatures; ++k)
      nodes.emplace_back(k + 1, values[std::size_t(i * kFeatures + k)]);
    // The first ten vectors belong to label 1 and the last ten to label -1, in the order n_sv
    // declares. Their coefficients sum to 0, as they do in a trained two-class model.
    r.add({i < 10 ? 0.5 : -0.5}, nodes);
  }
  return eyeClassifierFile(1, compressedBytes(ov::learning::test::kernelModelOf(r.model())));
}

QByteArray rbfRegressionModel(int support_vectors, std::uint32_t seed)
{
  HandRecord r(EPSILON_SVR, RBF);
  r.param.gamma = 0.02;
  r.rho = {-0.5};
  const std::vector<double> values =
      pseudoRandom(std::size_t(support_vectors) * (kFeatures + 1), seed);
  // Each support vector takes 41 consecutive values: 40 features, then its coefficient scaled into
  // [-0.01, 0.01). Vector 1, for example, reads features from 41 to 80 and its coefficient from
  // 81.
  for (int i = 0; i < support_vectors; ++i) {
    std::vector<std::pair<int, double>> nodes;
    for (int k = 0; k < kFeatures; ++k)
      nodes.emplace_back(k + 1, values[std::size_t(i * (kFeatures + 1) + k)]);
    r.add({values[std::size_t(i * (kFeatures + 1) + kFeatures)] * 0.01}, nodes);
  }
  return eyeClassifierFile(0, ov::learning::test::kernelModelBytes(r.model()));
}

EyeModelFiles linearEyeModels(const LinearFunction& binary, const LinearFunction& regression,
                              const LinearFunction& confidence)
{
  return {linearBinaryModel(binary), linearRegressionModel(regression),
          linearBinaryModel(confidence)};
}

EyeModelFiles constantEyeModels()
{
  // The weights must be written out as 40 zeros, since an empty vector would throw in
  // addUnitVectors.
  const LinearFunction zero{std::vector<double>(kFeatures, 0.0), 0.0};
  return linearEyeModels(zero, zero, zero);
}

EyeModelFiles trainedEyeModels(const std::vector<std::vector<double>>& features,
                               const std::vector<double>& openness)
{
  using ov::learning::test::TrainedModel;
  using ov::learning::test::trainingParameters;
  std::vector<double> labels;
  // The comparison is strict, so an openness of exactly 0.5 is labelled -1.
  for (const double o : openness)
    labels.push_back(o > 0.5 ? 1.0 : -1.0);
  svm_parameter regression_param = trainingParameters(EPSILON_SVR, LINEAR);
  regression_param.C = 10.0;
  // p is the half-width of the regression's tolerance band: training errors of up to 0.02 in
  // openness cost nothing.
  regression_param.p = 0.02;
  const TrainedModel regression(regression_param, features, openness);
  const TrainedModel binary(trainingParameters(C_SVC, LINEAR), features, labels);
  const QByteArray binary_file =
      eyeClassifierFile(1, compressedBytes(ov::learning::test::kernelModelOf(binary.model())));
  // The binary and confidence files are the same bytes, so both classifiers give equal decision
  // values for the same features.
  return {binary_file,
          eyeClassifierFile(0, ov::learning::test::kernelModelBytes(regression.model())),
          binary_file};
}

EyeModelTree::EyeModelTree(const std::vector<Entry>& entries)
    : ResourceTree(EyeTrackerPack::eyeModelResourcePath(), entries)
{
}

EyeModelTree::EyeModelTree(const EyeModelFiles& files)
    : EyeModelTree(std::vector<Entry>{{EyeTrackerPack::kEyeModelBinaryFile, files.binary},
                                      {EyeTrackerPack::kEyeModelRegressionFile, files.regression},
                                      {EyeTrackerPack::kEyeModelConfidenceFile, files.confidence}})
{
}

} // namespace posekit::test
