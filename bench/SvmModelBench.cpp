// The SVM decision values of the per-frame classifiers (the eye-closure
// classifiers run on every processed frame): a compressed quadratic model over
// 40 inputs, one 40 × 40 product whatever its support vectors, and a
// radial-basis kernel model of 2,000 support vectors over 40 features, one
// pass of inner products and whole-vector operations. Budgets: 5 µs and
// 0.25 ms on one core. The classifier entries add the transform of a copy of
// the input.

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/learning/BinarySVMClassifier.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/SVMModelOVCompressed.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QIODevice>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

using ov::learning::svm::SVMModelOV;
using ov::learning::svm::SVMModelOVCompressed;
using ov::learning::svm::Vector;

constexpr unsigned kFeatures = 40;
constexpr unsigned kSupportVectors = 2000;

// A two-class kernel model of random support vectors, read from its text form.
SVMModelOV randomModel(const std::string& kernel_lines)
{
  std::mt19937 rng(28);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::ostringstream text;
  text.precision(17);
  text << "input_data_offsets";
  for (unsigned j = 0; j < kFeatures; ++j)
    text << ' ' << 0.01 * j;
  text << "\ninput_data_factors";
  for (unsigned j = 0; j < kFeatures; ++j)
    text << ' ' << 1.0 + 0.01 * j;
  text << "\nsvm_type c_svc\n"
       << kernel_lines << "nr_class 2\ntotal_sv " << kSupportVectors
       << "\nrho 0.125\nlabel 1 -1\nnr_sv " << kSupportVectors / 2 << ' ' << kSupportVectors / 2
       << "\nSV\n";
  for (unsigned i = 0; i < kSupportVectors; ++i) {
    text << (i < kSupportVectors / 2 ? 0.5 : -0.5) * (u(rng) + 1.5) << ' ';
    for (unsigned j = 0; j < kFeatures; ++j)
      text << j + 1 << ':' << u(rng) << ' ';
    text << '\n';
  }
  std::istringstream in(text.str());
  SVMModelOV model;
  model.inputFromStream(in);
  return model;
}

Vector input()
{
  Vector x(kFeatures);
  for (unsigned j = 0; j < kFeatures; ++j)
    x[j] = 0.5 - 0.02 * j;
  return x;
}

void BM_CompressedQuadraticDecision(benchmark::State& state)
{
  ov::initializeFoundation();
  const SVMModelOVCompressed model(
      randomModel("kernel_type polynomial\ndegree 2\ngamma 0.025\ncoef0 0\n"));
  const Vector x = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(model.decisionValueFast(x));
}
BENCHMARK(BM_CompressedQuadraticDecision);

void BM_CompressedQuadraticClassifier(benchmark::State& state)
{
  ov::initializeFoundation();
  const SVMModelOVCompressed model(
      randomModel("kernel_type polynomial\ndegree 2\ngamma 0.025\ncoef0 0\n"));
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32{1} << quint32{1};
    model.outputToStream(out);
  }
  QDataStream in(bytes);
  ov::learning::svm::BinarySVMClassifier classifier;
  in >> classifier;
  const Vector x = input();
  double value = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(classifier.classify(x, value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CompressedQuadraticClassifier);

void BM_RbfKernelDecision(benchmark::State& state)
{
  ov::initializeFoundation();
  const SVMModelOV model = randomModel("kernel_type rbf\ngamma 0.025\n");
  const Vector x = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(model.decisionValue(x));
}
BENCHMARK(BM_RbfKernelDecision)->Unit(benchmark::kMicrosecond);

void BM_QuadraticKernelDecision(benchmark::State& state)
{
  ov::initializeFoundation();
  const SVMModelOV model = randomModel("kernel_type polynomial\ndegree 2\ngamma 0.025\ncoef0 0\n");
  const Vector x = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(model.decisionValue(x));
}
BENCHMARK(BM_QuadraticKernelDecision)->Unit(benchmark::kMicrosecond);

} // namespace
