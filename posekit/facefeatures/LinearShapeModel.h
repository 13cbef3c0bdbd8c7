#pragma once
// The point-distribution shape model of the facial feature models: a mean shape of
// N points and K basis shapes of N points each; every shape the model expresses is
// the mean plus a weighted sum of the bases. The variance of each basis turns weights
// given in standard deviations into basis weights.
//
// A value type without state beyond its three vectors; every operation is a pure
// function of them and the arguments. Reentrant.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/numerics/Vector.h"

#include <cmath>
#include <vector>

class QDataStream;

namespace ov_ks_fsv2::kelp {

template <class P> class LinearShapeModel
{
public:
  using Point = P;
  using Scalar = typename P::value_type;
  using WeightVector = ov::vector::DynamicVector<Scalar>;

  LinearShapeModel() = default;

  /// Every variance is 1.0, so normalised and plain weights coincide.
  /// - requires: every basis has as many points as the mean ("basis.size() == _mean.size()").
  LinearShapeModel(const std::vector<P>& mean, const std::vector<std::vector<P>>& bases)
  {
    _mean = mean;
    for (const std::vector<P>& basis : bases)
      OV_PRECONDITION(basis.size() == _mean.size());
    _bases = bases;
    _variances.assign(bases.size(), Scalar(1));
  }

  unsigned numberOfBases() const noexcept { return static_cast<unsigned>(_bases.size()); }
  unsigned numberOfPoints() const noexcept { return static_cast<unsigned>(_mean.size()); }

  const std::vector<P>& mean() const noexcept { return _mean; }
  const std::vector<std::vector<P>>& bases() const noexcept { return _bases; }
  const std::vector<Scalar>& variances() const noexcept { return _variances; }

  /// shape := mean + sum over i of weights[i] × basis i; bases beyond the last weight
  /// contribute nothing.
  /// - requires: "weights.size() <= _bases.size()"; a failure leaves shape untouched.
  void computeShape(const std::vector<Scalar>& weights, std::vector<P>& shape) const
  {
    OV_PRECONDITION(weights.size() <= _bases.size());
    accumulate(weights.data(), static_cast<unsigned>(weights.size()), shape);
  }
  void computeShape(const WeightVector& weights, std::vector<P>& shape) const
  {
    OV_PRECONDITION(weights.size() <= _bases.size());
    accumulate(weights.data(), weights.size(), shape);
  }

  /// Weight i is in standard deviations along basis i: it is scaled by the square root
  /// of variance i, then computeShape.
  void computeShapeFromNormalisedWeights(const std::vector<Scalar>& weights,
                                         std::vector<P>& shape) const
  {
    OV_PRECONDITION(weights.size() <= _bases.size());
    std::vector<Scalar> scaled(weights);
    scaleByDeviation(scaled.data(), static_cast<unsigned>(scaled.size()));
    computeShape(scaled, shape);
  }
  void computeShapeFromNormalisedWeights(const WeightVector& weights, std::vector<P>& shape) const
  {
    OV_PRECONDITION(weights.size() <= _bases.size());
    WeightVector scaled(weights);
    scaleByDeviation(scaled.data(), scaled.size());
    computeShape(scaled, shape);
  }

  /// The projection of shape − mean onto the first num_coeffs bases (all K when 0); the
  /// least-squares coefficients when the bases are orthonormal. Variances play no part.
  /// - requires: "shape.size() == _mean.size()", then "num_coeffs <= numberOfBases()".
  WeightVector computeCoefficients(const std::vector<P>& shape, unsigned num_coeffs = 0) const
  {
    if (num_coeffs == 0)
      num_coeffs = numberOfBases();
    OV_PRECONDITION(shape.size() == _mean.size());
    OV_PRECONDITION(num_coeffs <= numberOfBases());
    WeightVector c(num_coeffs);
    c.fill(Scalar(0));
    for (std::size_t i = 0; i < _mean.size(); ++i) {
      const P d = shape[i] - _mean[i];
      for (unsigned j = 0; j < num_coeffs; ++j) {
        Scalar sum(0);
        for (unsigned k = 0; k < P::storage_type::fix_dim; ++k)
          sum += _bases[j][i][k] * d[k];
        c[j] += sum;
      }
    }
    return c;
  }

private:
  template <class Q> friend void loadShapeModel(QDataStream& stream, LinearShapeModel<Q>& model);

  // - requires: count within the bases (the callers check it).
  void accumulate(const Scalar* weights, unsigned count, std::vector<P>& shape) const
  {
    std::vector<P> result(_mean);
    for (unsigned i = 0; i < count; ++i) {
      const std::vector<P>& basis = _bases[i];
      for (std::size_t j = 0; j < result.size(); ++j)
        result[j] += weights[i] * basis[j];
    }
    shape = std::move(result);
  }

  // - requires: count within the variances, which are one per basis (the callers check it).
  void scaleByDeviation(Scalar* weights, unsigned count) const
  {
    for (unsigned i = 0; i < count; ++i)
      weights[i] *= static_cast<Scalar>(std::sqrt(_variances[i]));
  }

  std::vector<P> _mean;
  std::vector<std::vector<P>> _bases;
  std::vector<Scalar> _variances;
};

using LinearShapeModel3D = LinearShapeModel<ov::vector::dVector3>;
using LinearShapeModel2Dd = LinearShapeModel<ov::vector::dVector2>;
using LinearShapeModel2Df = LinearShapeModel<ov::vector::fVector2>;

/// Reads a shape model stream (version 1; mean, bases, variances, each with a 32-bit
/// count; scalars of the model's type) at the stream's current position, replacing what
/// the model held. The caller opens the stream and sets its version.
/// - throws LoadException "QDataStreamStatus : <status>": "ReadPastEnd" when the bytes
///   run out (a count the stream cannot hold is refused before anything is allocated);
///   "ReadCorruptData" for a version other than 1, a basis whose length is not the
///   mean's, or a variance count other than the basis count. The model must not be used
///   after a failure.
void load(QDataStream& stream, LinearShapeModel2Dd& model);
void load(QDataStream& stream, LinearShapeModel2Df& model);

} // namespace ov_ks_fsv2::kelp
