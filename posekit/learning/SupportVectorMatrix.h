#pragma once
// The dense form of a two-class SVM's support vectors that the kernel model
// evaluates against and the compressed model is built from: one row of
// doubles per support vector (column c holds feature index c + 1), one
// coefficient per row and the squared norm of every row, so that every kernel
// needs only dense inner products over contiguous, 16-byte aligned rows.
//
// Filled once (resize, setValue, setCoefficient, computeSquaredNorms), then
// only read. Row and column arguments must be below numberOfSupportVectors()
// and dataDimension(); they are not checked. A value type; the const
// operations may run on several threads at once.

#include "posekit/learning/SVMTypes.h"

#include <optional>
#include <vector>

namespace ov::learning::svm {

class SupportVectorMatrix
{
public:
  /// No rows, no coefficients, no squared norms.
  SupportVectorMatrix() = default;

  /// n zero rows of d elements, the coefficients resized to n (the leading ones kept, new
  /// ones 0) and n zero squared norms.
  void resize(unsigned n, unsigned d);
  void setValue(unsigned row, unsigned column, double value)
  {
    _support_vectors[row][column] = value;
  }
  double value(unsigned row, unsigned column) const { return _support_vectors[row][column]; }
  void setCoefficient(unsigned index, double value) { _coefficients[index] = value; }
  double coefficient(unsigned index) const { return _coefficients[index]; }
  /// Each row's inner product with itself, in row order.
  void computeSquaredNorms();

  unsigned numberOfSupportVectors() const { return static_cast<unsigned>(_support_vectors.size()); }
  /// 0 without rows, otherwise the length of the first row.
  unsigned dataDimension() const
  {
    return _support_vectors.empty() ? 0u : _support_vectors.front().size();
  }

  /// Row `index` · v.
  /// - requires: "v.size() == dataDimension()".
  double innerProduct(unsigned index, const Vector& v) const;
  /// squared_distances[i] = ‖row_i‖² − 2·(row_i · v) + ‖v‖², with the stored norms; no
  /// difference vector is formed.
  /// - requires: "v.size() == dataDimension()", then
  ///   "squared_distances.size() == numberOfSupportVectors()".
  void squaredDistances(const Vector& v, Vector& squared_distances) const;
  /// Σ coefficient_i · (row_i · v); 0 without rows.
  /// - requires (of each product): "x.size() == y.size()".
  double weightedInnerProductSum(const Vector& v) const;

  /// Equal rows, coefficients and squared norms (both absent, or equal); doubles exact.
  bool operator==(const SupportVectorMatrix& other) const = default;

private:
  std::vector<Vector> _support_vectors;
  std::vector<double> _coefficients;
  std::optional<Vector> _squared_norms;
};

} // namespace ov::learning::svm
