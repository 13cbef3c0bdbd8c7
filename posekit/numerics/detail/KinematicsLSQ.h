#pragma once
// Folder-private: the residual functions of the refining angular estimators
// of Kinematics.h and the helpers they share.

#include "posekit/numerics/Kinematics.h"
#include "posekit/numerics/LeastSquaresFunction.h"

#include <cstdint>
#include <vector>

namespace ov::kinematics::detail {

/// Check condition "times[i] > times[i - 1]" for every i > 0.
void checkMonotonicallyIncreasing(const TimeSequence& times);

using ov::kinematics::fromRotationVector;
using ov::kinematics::toRotationVector;

/// What the two residual functions share: references to the caller's times
/// and measured orientations (which must outlive the function), 3 residuals
/// per sample, and the residuals themselves, the vector part of
/// q_i* (x) q^_i for generated orientations q^_i.
/// requires: "_times.size() == _qs.size()".
template <typename T> class OrientationResiduals : public ov::optimization::LeastSquaresFunction<T>
{
protected:
  OrientationResiduals(std::uint32_t numberOfUnknowns, const TimeSequence& times,
                       const OrientationSequence& qs);
  /// checks: "qs_est.size() == _qs.size()".
  void writeResiduals(const OrientationSequence& qs_est, T* residuals) const;

  const TimeSequence& _times;
  const OrientationSequence& _qs;
};

/// Residuals of constant angular velocity: 6 unknowns, w then the rotation
/// vector of q0.
template <typename T> class ConstantAngularVelocityLSQ : public OrientationResiduals<T>
{
public:
  ConstantAngularVelocityLSQ(const TimeSequence& times, const OrientationSequence& qs);
  void f(const T* x, T* residuals) override;
};

/// Residuals of constant angular acceleration: 9 unknowns (alpha, the
/// rotation vector of q0, w0), generated with the 1-second step.
template <typename T> class ConstantAngularAccelerationLSQ : public OrientationResiduals<T>
{
public:
  ConstantAngularAccelerationLSQ(const TimeSequence& times, const OrientationSequence& qs);
  void f(const T* x, T* residuals) override;
};

extern template class OrientationResiduals<double>;
extern template class ConstantAngularVelocityLSQ<double>;
extern template class ConstantAngularAccelerationLSQ<double>;

} // namespace ov::kinematics::detail
