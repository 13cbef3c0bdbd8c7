#pragma once
// The older library's nonlinear least-squares minimiser: a trust-region
// method driven by requests (residuals, Jacobian, stop), plain or with box
// bounds on the unknowns. Failures throw Debug::Error<numericsLib::TrustRegion>
// (title "TrustRegion"); exceptions of the residual function pass through.
// In every case the unknowns reached are written back to the caller's vector.
//
// A minimiser, its function and the parameters belong to one thread during
// `minimise`.

#include "posekit/numerics/LeastSquaresFunction.h"

#include <memory>
#include <string>
#include <vector>

namespace numericsLib {

class TrustRegion
{
public:
  /// `function` is not owned and must outlive the minimiser.
  explicit TrustRegion(ov::optimization::LeastSquaresFunction<double>* function);
  TrustRegion(const TrustRegion&) = delete;
  TrustRegion& operator=(const TrustRegion&) = delete;
  ~TrustRegion();

  /// `parameters` holds the start on entry and the result on return; true
  /// for stop criteria 2 to 6. requires: "!v.empty()", parameters.size() == n.
  bool minimise(std::vector<double>& parameters);
  /// The same with lower[j] <= x_j <= upper[j] (both of size n).
  bool minimise(const std::vector<double>& lower, const std::vector<double>& upper,
                std::vector<double>& parameters);

  /// endError / sqrt(m) and startError / sqrt(m).
  double rmsError() const;
  double startRmsError() const;
  std::string stopCriterionString() const;

  /// Jacobian at x into fjac (m x n, column-major); x is perturbed and
  /// restored. Central differences driven by requests.
  bool computeJacobianDefault(double* x, double* fjac);
  /// Forward differences with the absolute step `jacobianStep`: n + 1
  /// evaluations.
  bool computeJacobianForwardDifference(double* x, double* fjac);

  double tolerances[6] = {1e-10, 1e-10, 1e-10, 1e-10, 1e-10, 1e-10};
  int maxIterations = 1000;
  int maxTrialIterations = 100;
  double initialTrustRegionSize = 100.0;
  double jacobianStep = 1e-8;
  int jacobianMethod = 0; // 0 request-driven central differences, 1 forward differences
  bool verbose = false;
  int iterations = 0;
  int evaluations = 0;
  int stopCriterion = 0;
  double startError = 0.0;
  double endError = 0.0;

private:
  struct Workspace;
  bool run(const std::vector<double>* lower, const std::vector<double>* upper,
           std::vector<double>& parameters);
  void evaluate(const double* x, double* residuals);

  ov::optimization::LeastSquaresFunction<double>* _function;
  std::unique_ptr<Workspace> _workspace;
};

} // namespace numericsLib
