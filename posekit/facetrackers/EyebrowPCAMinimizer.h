#pragma once
// FaceTrackerPack::EyebrowPCAMinimizer: fits the first D parameters of the eyebrow shape model
// to the eyebrow points measured in the rectified images, by a bounded trust-region least-squares
// fit of Huber residuals (threshold 0.05 in normalised image units). The other parameters stay
// at their initial values. The members hold the data of one fit; one thread at a time.

#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace FaceTrackerPack {

class EyebrowPCAShapeModel;

class EyebrowPCAMinimizer
{
public:
  using dVector2 = ov::vector::dVector2;

  /// The return value of computeShape when the minimiser reports failure.
  static constexpr double kNoFit = 1.7976931348623157e308;

  /// Fits parameters 0 to D − 1, starting from the initial ones, within the model's bounds:
  /// two residuals per position (its difference to the shape sampled from the parameters,
  /// positions.size() / 2 points per eyebrow) and, when motions are given, two per motion (its
  /// difference to the shape's change since the previous parameters). out becomes the initial
  /// parameters with the fitted ones in front, also when the fit fails. Returns the RMS of the
  /// residuals, or kNoFit when the minimiser reports failure. With D = 0 nothing is fitted and
  /// the result is the RMS at the initial parameters. While the shape cannot be sampled (control
  /// points out of x order) every residual is 1.0.
  /// - fatal: "Precondition failure: initial_state.size()>=minimization_state_dim",
  ///   "Precondition failure: prev_state.size()>=minimization_state_dim", "Precondition failure:
  ///   positions.size()>2 && (motions.empty() || motions.size()==positions.size())".
  /// - throws Debug::Error<EyebrowPCAMinimizer> titled "EyebrowPCAMinimizer" with the text of a
  ///   Debug::ProgramError raised while the minimiser is built or runs.
  double computeShape(std::shared_ptr<const EyebrowPCAShapeModel> model, unsigned minimization_state_dim,
                      const std::vector<double>& initial_state, const std::vector<double>& prev_state,
                      const std::vector<dVector2>& positions, const std::vector<dVector2>& motions,
                      std::vector<double>& out_state);

  /// The residuals of the stored data for the first D parameters x, into residuals (2 per
  /// position and motion).
  void computeResiduals(const double* x, unsigned minimization_state_dim, double* residuals);

private:
  class ResidualFunction;

  std::vector<dVector2> _positions;
  std::vector<dVector2> _motions;
  std::vector<dVector2> _previous_shape;
  std::shared_ptr<const EyebrowPCAShapeModel> _model;
  std::vector<double> _parameters;
  std::vector<dVector2> _shape;
};

} // namespace FaceTrackerPack
