#pragma once
// Test helpers for the SVM models: hand-made libsvm records in the test's own
// storage, tiny models trained with libsvm on synthetic vectors (no model file
// of the original system exists or may be used), libsvm's own decision values
// to compare against, and the texts of contract failures.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/LibSvmModel.h"
#include "posekit/learning/ModelDataTransform.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/SVMTypes.h"

#include <libsvm/svm.h>

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::learning::test {

using ov::learning::svm::Vector;

inline Vector vec(std::initializer_list<double> values)
{
  Vector v(static_cast<unsigned>(values.size()));
  unsigned i = 0;
  for (const double value : values)
    v[i++] = value;
  return v;
}

inline Vector vec(const std::vector<double>& values)
{
  Vector v(static_cast<unsigned>(values.size()));
  for (unsigned i = 0; i < v.size(); ++i)
    v[i] = values[i];
  return v;
}

/// The message ("title: details") of the exception of type E that `f` throws.
template <class E, class F> std::string messageOf(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    return e.message().toStdString();
  }
  ADD_FAILURE() << "no exception of the expected type";
  return {};
}

inline std::string preconditionFailed(const std::string& expression)
{
  return "An internal error has occured: Precondition failed: " + expression;
}
inline std::string checkconditionFailed(const std::string& expression)
{
  return "An internal error has occured: Checkcondition failed: " + expression;
}

template <class F> std::string preconditionOf(F&& f)
{
  return messageOf<ov::debug::detail::PreconditionException>(f);
}
template <class F> std::string checkconditionOf(F&& f)
{
  return messageOf<ov::debug::detail::CheckconditionException>(f);
}

/// Bytes written by `write` to a data stream at the default version.
template <class F> QByteArray bytesOf(F&& write)
{
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  write(stream);
  return bytes;
}

/// A libsvm record laid out by hand in the test's own storage; libsvm never frees it. Fill
/// the public fields, then take model().
class HandRecord
{
public:
  HandRecord(int svm_type, int kernel_type, int nr_class = 2) : nr_class(nr_class)
  {
    param.svm_type = svm_type;
    param.kernel_type = kernel_type;
  }
  HandRecord(const HandRecord&) = delete;
  HandRecord& operator=(const HandRecord&) = delete;

  /// A support vector: its nr_class − 1 coefficients and its (index, value) nodes.
  HandRecord& add(std::vector<double> coefficients, std::vector<std::pair<int, double>> nodes)
  {
    _coefficients.push_back(std::move(coefficients));
    std::vector<svm_node> list;
    for (const auto& [index, value] : nodes)
      list.push_back(svm_node{index, value});
    list.push_back(svm_node{-1, 0.0});
    _lists.push_back(std::move(list));
    return *this;
  }

  const svm_model& model()
  {
    _model = svm_model{};
    _model.param = param;
    _model.nr_class = nr_class;
    _model.l = static_cast<int>(_lists.size());
    _sv.clear();
    for (auto& list : _lists)
      _sv.push_back(list.data());
    _rows.assign(static_cast<std::size_t>(nr_class - 1), std::vector<double>(_lists.size()));
    for (std::size_t i = 0; i < _lists.size(); ++i)
      for (std::size_t j = 0; j < _rows.size(); ++j)
        _rows[j][i] = _coefficients[i][j];
    _row_pointers.clear();
    for (auto& row : _rows)
      _row_pointers.push_back(row.data());
    _model.SV = _sv.data();
    _model.sv_coef = _row_pointers.data();
    _model.rho = rho.data();
    _model.probA = prob_a ? prob_a->data() : nullptr;
    _model.probB = prob_b ? prob_b->data() : nullptr;
    _model.label = label ? label->data() : nullptr;
    _model.nSV = n_sv ? n_sv->data() : nullptr;
    return _model;
  }

  svm_parameter param{};
  int nr_class;
  std::vector<double> rho{0.0};
  std::optional<std::vector<double>> prob_a;
  std::optional<std::vector<double>> prob_b;
  std::optional<std::vector<int>> label;
  std::optional<std::vector<int>> n_sv;

private:
  std::vector<std::vector<double>> _coefficients;
  std::vector<std::vector<svm_node>> _lists;
  std::vector<svm_node*> _sv;
  std::vector<std::vector<double>> _rows;
  std::vector<double*> _row_pointers;
  svm_model _model{};
};

/// The wrapper's data-stream form of a record: version 1, then the record (version 2).
inline QByteArray wrapperBytes(const svm_model& record)
{
  return bytesOf([&](QDataStream& s) {
    s << quint32{1};
    ov::learning::libsvm300::save(s, record);
  });
}

/// The kernel model's data-stream form: the transform, then the wrapper.
inline QByteArray kernelModelBytes(const svm_model& record,
                                   const ov::learning::svm::ModelDataTransform& transform = {})
{
  return bytesOf([&](QDataStream& s) { transform.outputToStream(s); }) + wrapperBytes(record);
}

/// A kernel model read from its data-stream form.
inline ov::learning::svm::SVMModelOV
kernelModelOf(const svm_model& record, const ov::learning::svm::ModelDataTransform& transform = {})
{
  QDataStream in(kernelModelBytes(record, transform));
  ov::learning::svm::SVMModelOV model;
  model.inputFromStream(in);
  EXPECT_TRUE(in.atEnd());
  return model;
}

/// Training parameters of libsvm's usual defaults for a type and kernel.
inline svm_parameter trainingParameters(int svm_type, int kernel_type)
{
  svm_parameter p{};
  p.svm_type = svm_type;
  p.kernel_type = kernel_type;
  p.degree = 2;
  p.gamma = 0.5;
  p.coef0 = 0.0;
  p.cache_size = 10;
  p.eps = 1e-3;
  p.C = 1.0;
  p.nu = 0.5;
  p.p = 0.1;
  p.shrinking = 1;
  p.probability = 0;
  return p;
}

/// libsvm's sparse nodes of a dense vector: every element that is not 0.0, then -1.
inline std::vector<svm_node> sparseNodes(const std::vector<double>& x)
{
  std::vector<svm_node> nodes;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0)
      nodes.push_back(svm_node{static_cast<int>(i + 1), x[i]});
  nodes.push_back(svm_node{-1, 0.0});
  return nodes;
}

/// Points of `dimension` features in [-2, 2], from a fixed linear congruential sequence.
inline std::vector<std::vector<double>> syntheticPoints(int count, int dimension,
                                                        std::uint32_t seed = 1)
{
  std::vector<std::vector<double>> points;
  std::uint32_t state = seed;
  for (int i = 0; i < count; ++i) {
    std::vector<double> p;
    for (int k = 0; k < dimension; ++k) {
      state = state * 1664525u + 1013904223u;
      p.push_back(static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 4.0 - 2.0);
    }
    points.push_back(std::move(p));
  }
  return points;
}

/// A model trained by libsvm; frees it with libsvm.
class TrainedModel
{
public:
  TrainedModel(const svm_parameter& param, const std::vector<std::vector<double>>& points,
               const std::vector<double>& targets)
      : _param(param), _targets(targets)
  {
    svm_set_print_string_function([](const char*) {});
    for (const auto& p : points)
      _nodes.push_back(sparseNodes(p));
    for (auto& n : _nodes)
      _rows.push_back(n.data());
    svm_problem problem{};
    problem.l = static_cast<int>(_rows.size());
    problem.y = _targets.data();
    problem.x = _rows.data();
    _model = svm_train(&problem, &_param);
  }
  TrainedModel(const TrainedModel&) = delete;
  TrainedModel& operator=(const TrainedModel&) = delete;
  ~TrainedModel() { svm_free_and_destroy_model(&_model); }

  const svm_model& model() const { return *_model; }

  /// libsvm's decision value of a two-class, one-class or regression model.
  double decisionValue(const std::vector<double>& x) const
  {
    const std::vector<svm_node> nodes = sparseNodes(x);
    double value = 0.0;
    svm_predict_values(_model, nodes.data(), &value);
    return value;
  }

private:
  svm_parameter _param;
  std::vector<double> _targets;
  std::vector<std::vector<svm_node>> _nodes;
  std::vector<svm_node*> _rows;
  svm_model* _model = nullptr;
};

/// Two classes split by the sign of a·x + b (first point's class first, so libsvm's first
/// label is that point's).
inline std::vector<double> linearTargets(const std::vector<std::vector<double>>& points,
                                         const std::vector<double>& a, double b)
{
  std::vector<double> targets;
  for (const auto& p : points) {
    double s = b;
    for (std::size_t k = 0; k < a.size(); ++k)
      s += a[k] * p[k];
    targets.push_back(s >= 0 ? 1.0 : -1.0);
  }
  return targets;
}

/// Two classes split by a circle: inside +1, outside -1.
inline std::vector<double> circleTargets(const std::vector<std::vector<double>>& points,
                                         double radius)
{
  std::vector<double> targets;
  for (const auto& p : points) {
    double s = 0.0;
    for (const double v : p)
      s += v * v;
    targets.push_back(s <= radius * radius ? 1.0 : -1.0);
  }
  return targets;
}

/// Agreement of two decision values up to rounding of the sums.
inline void expectSameDecision(double expected, double actual)
{
  EXPECT_NEAR(actual, expected, 1e-9 * (1.0 + std::fabs(expected)));
}

} // namespace ov::learning::test
