#include "TriggerSvmTraining.h"

#include "SyntheticPoseWindows.h"

#include "posekit/learning/ModelDataTransform.h"
#include "posekit/learning/SVMModelOV.h"

#include <libsvm/svm.h>

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

namespace triggersvm {

namespace {

struct Sample
{
  std::vector<double> features;
  double label;
};

double uniform(std::mt19937& rng, double a, double b)
{
  return std::uniform_real_distribution<double>(a, b)(rng);
}

// The rotation noise of steady tracking and the least of jittery tracking, in degrees. The
// high-passed angles of well-tracked webcam movies spread by 0.1 to 0.7 degrees, head motion
// included; a track that has slipped off its face, by a degree and more.
constexpr double kSteadyRotationDeg = 0.4;
constexpr double kJitteryRotationDeg = 0.8;

// The depth noise over the sideways noise: the focal length over the face's width in pixels,
// 3 to 8 for faces of 80 to 200 pixels in the usual webcam lenses.
double depthFactor(std::mt19937& rng)
{
  return uniform(rng, 3.0, 8.0);
}

std::vector<Sample> makeSamples(const TrainingSetup& setup, FeatureWindow& window)
{
  std::mt19937 rng(setup.seed);
  std::vector<Sample> samples;
  for (int i = 0; i < setup.windowsPerClass; ++i) {
    // Steady first: libsvm takes the first label it meets as its first class.
    const Noise steady{uniform(rng, 0.02, 0.5), uniform(rng, 0.005, kSteadyRotationDeg), depthFactor(rng)};
    feedWindow(window, steady, randomMotion(rng), rng);
    samples.push_back({filteredFeatures(window), +1.0});

    // Jittery in position, in rotation or in both.
    Noise jittery{uniform(rng, 0.02, 0.5), uniform(rng, 0.005, kSteadyRotationDeg), depthFactor(rng)};
    const int kind = i % 3;
    if (kind != 1)
      jittery.position_mm = uniform(rng, 1.5, 8.0);
    if (kind != 0)
      jittery.rotation_deg = uniform(rng, kJitteryRotationDeg, 3.0);
    feedWindow(window, jittery, randomMotion(rng), rng);
    samples.push_back({filteredFeatures(window), -1.0});
  }
  return samples;
}

} // namespace

bool trainAndWrite(const TrainingSetup& setup, const std::string& configuration_path,
                   const std::string& output_path)
{
  FeatureWindow window(configuration_path);
  const std::vector<Sample> samples = makeSamples(setup, window);
  const std::size_t n = samples.size();
  const std::size_t d = 6;

  // Scale each feature to zero mean and unit spread over the training set.
  std::vector<double> mean(d, 0.0), spread(d, 0.0);
  for (const Sample& s : samples)
    for (std::size_t k = 0; k < d; ++k)
      mean[k] += s.features[k] / static_cast<double>(n);
  for (const Sample& s : samples)
    for (std::size_t k = 0; k < d; ++k)
      spread[k] += (s.features[k] - mean[k]) * (s.features[k] - mean[k]) / static_cast<double>(n);
  std::vector<double> factor(d);
  for (std::size_t k = 0; k < d; ++k)
    factor[k] = 1.0 / std::sqrt(spread[k]);

  std::vector<std::vector<svm_node>> nodes(n);
  std::vector<svm_node*> rows(n);
  std::vector<double> labels(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < d; ++k)
      nodes[i].push_back({static_cast<int>(k + 1), (samples[i].features[k] - mean[k]) * factor[k]});
    nodes[i].push_back({-1, 0.0});
    rows[i] = nodes[i].data();
    labels[i] = samples[i].label;
  }
  svm_problem problem{};
  problem.l = static_cast<int>(n);
  problem.y = labels.data();
  problem.x = rows.data();
  svm_parameter param{};
  param.svm_type = C_SVC;
  param.kernel_type = LINEAR;
  param.C = 10.0;
  param.eps = 1e-4;
  param.cache_size = 100;
  param.shrinking = 1;
  param.probability = 0;
  if (const char* error = svm_check_parameter(&problem, &param)) {
    std::cerr << "pk-trigger-svm: " << error << "\n";
    return false;
  }
  svm_set_print_string_function([](const char*) {});
  svm_model* model = svm_train(&problem, &param);

  // The trigger smooths d = 1 / (exp(-0.2 v) + 1) and reports below 0.2 and re-arms above
  // 0.8, so typical windows need |v| well past 7: scale the decision function (which keeps
  // its sign and its boundary) so that the median |v| of the training windows is kDecisionScale.
  constexpr double kDecisionScale = 20.0;
  std::vector<double> magnitudes(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    svm_predict_values(model, rows[i], &v);
    magnitudes[i] = std::abs(v);
  }
  std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(n / 2), magnitudes.end());
  const double gain = kDecisionScale / magnitudes[n / 2];
  for (int i = 0; i < model->l; ++i)
    model->sv_coef[0][i] *= gain;
  model->rho[0] *= gain;

  QTemporaryDir dir;
  const std::string text_path = dir.filePath(QStringLiteral("model.txt")).toStdString();
  const bool saved = svm_save_model(text_path.c_str(), model) == 0;
  svm_free_and_destroy_model(&model);
  if (!saved) {
    std::cerr << "pk-trigger-svm: cannot write " << text_path << "\n";
    return false;
  }

  // The model's text form: its input transform, then libsvm's record.
  ov::learning::svm::ModelDataTransform transform;
  ov::learning::svm::Vector offsets(static_cast<unsigned>(d)), factors(static_cast<unsigned>(d));
  for (std::size_t k = 0; k < d; ++k) {
    offsets[static_cast<unsigned>(k)] = mean[k];
    factors[static_cast<unsigned>(k)] = factor[k];
  }
  transform.setTransform(offsets, factors);
  std::stringstream text;
  transform.outputToStream(text);
  text << std::ifstream(text_path).rdbuf();
  ov::learning::svm::SVMModelOV svm;
  svm.inputFromStream(text);

  QFile out(QString::fromStdString(output_path));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::cerr << "pk-trigger-svm: cannot write " << output_path << "\n";
    return false;
  }
  QDataStream stream(&out);
  stream << quint32(1) << quint32(0);
  svm.outputToStream(stream);
  return stream.status() == QDataStream::Ok;
}

} // namespace triggersvm
