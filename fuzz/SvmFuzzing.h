#pragma once
// What the SVM fuzz targets check on every model that loads: its forms
// written and read back give the same model (byte for byte in the binary
// form), evaluation ends in a value or a library error, and the kernel model
// decides as libsvm itself does and as its compressed form does, where the
// values are small enough for rounding to stay far below the tolerance.

#include "posekit/foundation/InternalException.h"
#include "posekit/learning/LibSvmModel.h"
#include "posekit/learning/SVMModelOV.h"
#include "posekit/learning/SVMModelOVCompressed.h"

#include <libsvm/svm.h>

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <boost/lexical_cast.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

namespace ov::fuzz {

using ov::learning::svm::SVMModelOV;
using ov::learning::svm::SVMModelOVCompressed;
using ov::learning::svm::Vector;

/// Runs f; library errors (ours, Boost's conversions) end it quietly.
template <class F> bool quietly(F&& f)
{
  try {
    f();
    return true;
  } catch (const ov::exception::InternalException&) {
  } catch (const boost::bad_lexical_cast&) {
  } catch (const boost::numeric::bad_numeric_cast&) {
  }
  return false;
}

template <class Model> QByteArray binaryOf(const Model& model)
{
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  model.outputToStream(out);
  return bytes;
}

/// Probe vectors of n elements in [-4, 4] from the input's bytes.
inline std::vector<Vector> probes(unsigned n, const std::uint8_t* data, std::size_t size)
{
  std::vector<Vector> result;
  for (unsigned k = 0; k < 3; ++k) {
    Vector x(n);
    for (unsigned i = 0; i < n; ++i)
      x[i] = size == 0 ? 0.0 : (static_cast<int>(data[(i * 3 + k) % size]) - 128) / 32.0;
    result.push_back(std::move(x));
  }
  return result;
}

inline bool finite(double v)
{
  return std::isfinite(v);
}

/// Whether every value of the transform is finite (text forms do not carry the others).
inline bool finite(const ov::learning::svm::ModelDataTransform& t)
{
  for (const auto* v : {&t.offsets(), &t.factors()})
    if (*v)
      for (const double e : **v)
        if (!finite(e))
          return false;
  return true;
}

/// Whether the transform's text form reads back as it is: finite values, and either no vector
/// or two of one non-zero length (the text form has no way to say "present but empty", and its
/// reader refuses one list without the other).
inline bool textExpressible(const ov::learning::svm::ModelDataTransform& t)
{
  if (!finite(t))
    return false;
  if (!t.offsets() && !t.factors())
    return true;
  return t.offsets() && t.factors() && t.offsets()->size() == t.factors()->size() &&
         !t.offsets()->empty();
}

/// Whether a node holds 0.0 or -0.0: the dense binary form drops such nodes.
inline bool hasZeroNode(const svm_model& m)
{
  for (int i = 0; i < m.l; ++i)
    for (const svm_node* n = m.SV[i]; n->index != -1; ++n)
      if (n->value == 0.0)
        return true;
  return false;
}

inline bool finite(const svm_model& m)
{
  const auto k = static_cast<std::int64_t>(m.nr_class) * (m.nr_class - 1) / 2;
  if (!finite(m.param.gamma) || !finite(m.param.coef0))
    return false;
  for (std::int64_t i = 0; i < k; ++i)
    if (!finite(m.rho[i]) || (m.probA && !finite(m.probA[i])) || (m.probB && !finite(m.probB[i])))
      return false;
  for (int i = 0; i < m.l; ++i) {
    for (int j = 0; j < m.nr_class - 1; ++j)
      if (!finite(m.sv_coef[j][i]))
        return false;
    for (const svm_node* n = m.SV[i]; n->index != -1; ++n)
      if (!finite(n->value))
        return false;
  }
  return true;
}

/// An upper bound of Σ|alpha_i·K(s_i, x)| + |rho| for the kernels that are evaluated, or -1
/// when the values are too large for a tight comparison.
inline double decisionScale(const svm_model& m, const Vector& x)
{
  const int kernel = m.param.kernel_type;
  if (std::fabs(m.param.gamma) > 8 || std::fabs(m.param.coef0) > 8 ||
      (kernel == POLY && (m.param.degree < 0 || m.param.degree > 3)))
    return -1;
  double scale = 1 + std::fabs(m.rho[0]);
  for (int i = 0; i < m.l; ++i) {
    double dot = 0;
    for (const svm_node* n = m.SV[i]; n->index != -1; ++n) {
      if (std::fabs(n->value) > 64)
        return -1;
      dot += std::fabs(n->value * x[static_cast<unsigned>(n->index - 1)]);
    }
    const double alpha = std::fabs(m.sv_coef[0][i]);
    if (alpha > 1e3)
      return -1;
    if (kernel == LINEAR)
      scale += alpha * dot;
    else if (kernel == POLY)
      scale += alpha * std::pow(std::fabs(m.param.gamma) * dot + std::fabs(m.param.coef0) + 1,
                                m.param.degree);
    else
      scale += alpha * (1 + std::fabs(m.param.gamma) * 1e4);
  }
  return scale;
}

inline void checkNear(double expected, double actual, double scale)
{
  if (std::fabs(expected - actual) > 1e-9 * scale)
    __builtin_trap();
}

inline void exerciseCompressed(const SVMModelOVCompressed& model, const std::uint8_t* data,
                               std::size_t size)
{
  if (model.preComputedClassificationData()) {
    const QByteArray bytes = binaryOf(model);
    SVMModelOVCompressed back;
    QDataStream in(bytes);
    back.inputFromStream(in);
    // The flag follows the matrix: read from a form that has one, the copy has it too.
    if (binaryOf(back) != bytes)
      __builtin_trap();
    const auto& m = *model.preComputedClassificationData();
    bool all_finite = finite(model.rho()) && finite(model.gamma()) && finite(model.transform());
    for (const double e : m)
      all_finite = all_finite && finite(e);
    if (all_finite && textExpressible(model.transform()) &&
        model.kernelType() <= ov::learning::svm::kernel::SIGMOID && m.rows() <= 4096) {
      std::stringstream text;
      model.outputToStream(text);
      SVMModelOVCompressed from_text;
      from_text.inputFromStream(text);
      if (binaryOf(from_text) != bytes)
        __builtin_trap();
    }
    if (m.cols() <= 4096)
      for (const Vector& x : probes(m.cols(), data, size)) {
        double value = 0;
        quietly([&] { model.classify(x, value); });
      }
  }
}

inline void exerciseKernelModel(const SVMModelOV& model, const std::uint8_t* data, std::size_t size)
{
  const svm_model& record = *model.libSvmModel().model();
  const QByteArray bytes = binaryOf(model);
  {
    // Dense storage drops zero-valued nodes, so a second pass must change nothing more.
    SVMModelOV back;
    QDataStream in(bytes);
    back.inputFromStream(in);
    const QByteArray again = binaryOf(back);
    if (!hasZeroNode(record) && again != bytes)
      __builtin_trap();
    SVMModelOV twice;
    QDataStream in_again(again);
    twice.inputFromStream(in_again);
    if (binaryOf(twice) != again)
      __builtin_trap();
  }
  if (finite(record) && textExpressible(model.transform())) {
    std::stringstream text;
    model.outputToStream(text);
    SVMModelOV from_text;
    from_text.inputFromStream(text);
    if (binaryOf(from_text) != bytes)
      __builtin_trap();
  }
  const unsigned d = model.supportVectorMatrix().dataDimension();
  if (d > 4096)
    return;
  // Compression costs D²·l; wide models are left to the evaluation alone.
  SVMModelOVCompressed compressed;
  const bool has_compressed = d <= 256 && quietly([&] { compressed = model; });
  for (const Vector& x : probes(d, data, size)) {
    double value = 0;
    if (!quietly([&] { value = model.decisionValue(x); }))
      continue;
    quietly([&] { model.classify(x); });
    quietly([&] { model.libSvmModel().classify(x); });
    const double scale = finite(record) ? decisionScale(record, x) : -1;
    if (scale < 0 || scale > 1e12 || record.param.kernel_type > RBF)
      continue;
    if (record.param.kernel_type == POLY && record.param.degree < 0)
      continue; // libsvm's power is 1 for negative degrees
    std::vector<svm_node> nodes;
    for (unsigned i = 0; i < x.size(); ++i)
      if (x[i] != 0.0)
        nodes.push_back(svm_node{static_cast<int>(i + 1), x[i]});
    nodes.push_back(svm_node{-1, 0.0});
    double expected = 0;
    svm_predict_values(&record, nodes.data(), &expected);
    // libsvm's one-class and regression values are the same decision function.
    checkNear(expected, value, scale);
    if (has_compressed)
      checkNear(value, compressed.decisionValueFast(x), scale);
  }
  if (has_compressed)
    exerciseCompressed(compressed, data, size);
}

} // namespace ov::fuzz
