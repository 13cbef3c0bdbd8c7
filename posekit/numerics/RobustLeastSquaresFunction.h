#pragma once
// A residual function that also carries how its residuals are to be weighed:
// the cost function type (0 least squares, 1 Huber) and the Huber threshold.
// The setters only store; the derived function reads both when it computes
// its residuals.
//
// Reentrant: one instance belongs to one thread during a minimisation.

#include "posekit/numerics/LeastSquaresFunction.h"

namespace ov::optimization::proto {

template <typename T> class RobustLeastSquaresFunction : public LeastSquaresFunction<T>
{
public:
  enum CostFunctionType { LEAST_SQUARES = 0, HUBER = 1 };

  RobustLeastSquaresFunction(std::uint32_t numberOfUnknowns, std::uint32_t numberOfResiduals)
      : LeastSquaresFunction<T>(numberOfUnknowns, numberOfResiduals)
  {
  }

  virtual void setCostFunctionType(int type) { _costFunctionType = type; }
  virtual void setCostFunctionThreshold(T threshold) { _costFunctionThreshold = threshold; }

  int costFunctionType() const noexcept { return _costFunctionType; }
  T costFunctionThreshold() const noexcept { return _costFunctionThreshold; }

private:
  int _costFunctionType = LEAST_SQUARES;
  T _costFunctionThreshold = T(0);
};

} // namespace ov::optimization::proto
