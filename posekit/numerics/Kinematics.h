#pragma once
// Motion models of a rigid body over a sequence of timestamps: generators
// that produce the positions, orientations or poses of constant linear
// velocity or acceleration and constant angular velocity or acceleration,
// and estimators that fit those models to measured sequences.
//
// Every model is written relative to the first timestamp t0; a time
// difference is taken in seconds (whole seconds plus microseconds / 1e6).
// Positions, velocities and accelerations are in the caller's length unit
// (per second, per second squared); angular velocities and accelerations are
// in radians per second (squared) about the axes of the body frame, and a
// rotation of angular velocity w during dt seconds is applied on the right:
// q(t) = q0 (x) exp((0, w (t - t0) / 2)).
//
// Generators resize their output to the number of timestamps; its first
// element is the start value. Estimators return true on success; on false
// their outputs are as each one says. Broken contracts throw the numerics'
// precondition and check-condition exceptions; a failed linear solve or a
// rejected refinement is a false result.
//
// Reentrant: pure functions of their arguments.

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov::kinematics {

using TimeSequence = std::vector<ov::timer::PreciseTimeValue>;
using PositionSequence = std::vector<ov::vector::dVector3>;
using OrientationSequence = std::vector<ov::projgeom::RotationQuaternion<double>>;
using PoseSequence = std::vector<ov::projgeom::Euclidean3D<double>>;

// ---- Rotation vectors -----------------------------------------------------

/// The rotation by |r| radians about r / |r| (w >= 0); the identity for r = 0.
ov::projgeom::RotationQuaternion<double> fromRotationVector(const ov::vector::dVector3& r);
/// 2 atan2(|v|, w) v / |v| of q = (w, v); the zero vector when w is exactly 1
/// or v is zero.
ov::vector::dVector3 toRotationVector(const ov::projgeom::RotationQuaternion<double>& q);

// ---- Generators -----------------------------------------------------------
//
// All of them require "times.size() > 1" and timestamps that increase
// strictly (check condition "times[i] > t", or "times[i+1] > times[i]" for
// angular acceleration).

/// x_i = x0 + v dt_i.
void computeConstantLinearVelocity(const TimeSequence& times, const ov::vector::dVector3& x0,
                                   const ov::vector::dVector3& v, PositionSequence& xs);

/// x_i = (x0 + v0 dt_i) + (a 0.5) dt_i^2.
void computeConstantLinearAcceleration(const TimeSequence& times, const ov::vector::dVector3& x0,
                                       const ov::vector::dVector3& v0,
                                       const ov::vector::dVector3& a, PositionSequence& xs);

/// q_i = q0 (x) exp((0, w dt_i / 2)), q0 the start pose's rotation, each
/// made a unit quaternion with w >= 0.
void computeConstantAngularVelocity(const TimeSequence& times,
                                    const ov::projgeom::Euclidean3D<double>& start,
                                    const ov::vector::dVector3& w, OrientationSequence& qs);

/// Angular velocity w0 + alpha dt, integrated interval by interval with
/// Simpson's rule over sub-steps of at most largestStep (an interval of 2.5 s
/// with a 1 s step takes the sub-steps 1, 1 and 0.5). The running product of
/// the interval rotations is not renormalised; each stored orientation is.
/// requires: "largest_step > 0" (a step of zero would never reach the end of
///           an interval).
void computeConstantAngularAcceleration(const TimeSequence& times,
                                        const ov::projgeom::Euclidean3D<double>& start,
                                        const ov::vector::dVector3& w0,
                                        const ov::vector::dVector3& alpha,
                                        const ov::timer::PreciseTimeValue& largestStep,
                                        OrientationSequence& qs);
/// The same with a largest step of 1 second.
void computeConstantAngularAcceleration(const TimeSequence& times,
                                        const ov::projgeom::Euclidean3D<double>& start,
                                        const ov::vector::dVector3& w0,
                                        const ov::vector::dVector3& alpha, OrientationSequence& qs);

/// Poses of constant linear velocity v and angular velocity w from start.
void computeConstantVelocity(const TimeSequence& times,
                             const ov::projgeom::Euclidean3D<double>& start,
                             const ov::vector::dVector3& v, const ov::vector::dVector3& w,
                             PoseSequence& poses);

/// Poses of constant linear acceleration a (from v0) and angular acceleration
/// alpha (from w0), integrated as computeConstantAngularAcceleration does.
void computeConstantAcceleration(const TimeSequence& times,
                                 const ov::projgeom::Euclidean3D<double>& start,
                                 const ov::vector::dVector3& v0, const ov::vector::dVector3& w0,
                                 const ov::vector::dVector3& a, const ov::vector::dVector3& alpha,
                                 const ov::timer::PreciseTimeValue& largestStep,
                                 PoseSequence& poses);
/// The same with a largest step of 1 second.
void computeConstantAcceleration(const TimeSequence& times,
                                 const ov::projgeom::Euclidean3D<double>& start,
                                 const ov::vector::dVector3& v0, const ov::vector::dVector3& w0,
                                 const ov::vector::dVector3& a, const ov::vector::dVector3& alpha,
                                 PoseSequence& poses);

/// Poses of constant linear acceleration a (from v0) with constant angular
/// velocity w.
void computeConstantLAAV(const TimeSequence& times, const ov::projgeom::Euclidean3D<double>& start,
                         const ov::vector::dVector3& v0, const ov::vector::dVector3& a,
                         const ov::vector::dVector3& w, PoseSequence& poses);

// ---- Estimators -----------------------------------------------------------
//
// Each requires as many samples as timestamps and strictly increasing
// timestamps (check condition "times[i] > times[i - 1]"). The closed forms
// take each measured orientation with the sign (q or -q, the same rotation)
// that lies nearer the one before, so a motion through a half turn from the
// identity, where the stored sign flips, reads as the motion it is.

/// Least-squares line x(t) = x0 + v dt through the positions.
/// requires: "times.size() > 1", "times.size() == xs.size()".
/// False when the solve fails; x0 and v are then not written.
bool computeConstantLinearVelocity(const TimeSequence& times, const PositionSequence& xs,
                                   ov::vector::dVector3& x0, ov::vector::dVector3& v);

/// Least-squares parabola x(t) = x0 + v0 dt + 0.5 a dt^2.
/// requires: "times.size() > 2", "times.size() == xs.size()".
/// False when the solve fails; nothing is then written.
bool computeConstantLinearAcceleration(const TimeSequence& times, const PositionSequence& xs,
                                       ov::vector::dVector3& x0, ov::vector::dVector3& v0,
                                       ov::vector::dVector3& a);

/// Closed form: w is the mean of the angular velocities between every pair
/// of samples (written at once); q0 then solves q0 (x) exp((0, w dt_i / 2)) =
/// q_i in least squares. False when that solve fails (q0 not written).
/// requires: "times.size() > 1", "times.size() == qs.size()".
bool computeConstantAngularVelocityLinear(const TimeSequence& times, const OrientationSequence& qs,
                                          ov::projgeom::RotationQuaternion<double>& q0,
                                          ov::vector::dVector3& w);

/// Closed form: the angular velocities of consecutive samples, placed at the
/// midpoints of their intervals, give w0 and alpha by a least-squares line
/// (false with nothing written when it fails); q0 then solves q0 (x) p_i =
/// q_i for the orientations p_i generated from the identity (false with q0
/// not written when that fails).
/// requires: "times.size() > 2", "times.size() == qs.size()".
bool computeConstantAngularAccelerationLinear(const TimeSequence& times,
                                              const OrientationSequence& qs,
                                              ov::projgeom::RotationQuaternion<double>& q0,
                                              ov::vector::dVector3& w0,
                                              ov::vector::dVector3& alpha);

/// The closed form, refined with Levenberg-Marquardt (at most 120 residual
/// evaluations) from its values, or from the caller's where it wrote none.
/// The refinement is kept when the minimiser succeeded or did not increase
/// the error; otherwise the result is false and the closed-form values stay.
/// requires: "times.size() > 1", "times.size() == qs.size()".
bool computeConstantAngularVelocity(const TimeSequence& times, const OrientationSequence& qs,
                                    ov::projgeom::RotationQuaternion<double>& q0,
                                    ov::vector::dVector3& w);

/// The same for constant angular acceleration (at most 180 evaluations).
/// requires: "times.size() > 2", "times.size() == qs.size()".
bool computeConstantAngularAcceleration(const TimeSequence& times, const OrientationSequence& qs,
                                        ov::projgeom::RotationQuaternion<double>& q0,
                                        ov::vector::dVector3& w0, ov::vector::dVector3& alpha);

/// Constant velocity of poses: the linear estimator for the translations,
/// then the refining angular estimator from the identity for the rotations.
/// v and w are written by those steps; the start pose only when both
/// succeeded.
bool computeConstantVelocity(const TimeSequence& times, const PoseSequence& poses,
                             ov::projgeom::Euclidean3D<double>& start, ov::vector::dVector3& v,
                             ov::vector::dVector3& w);

/// Constant acceleration of poses, in the same way.
bool computeConstantAcceleration(const TimeSequence& times, const PoseSequence& poses,
                                 ov::projgeom::Euclidean3D<double>& start, ov::vector::dVector3& v0,
                                 ov::vector::dVector3& w0, ov::vector::dVector3& a,
                                 ov::vector::dVector3& alpha);

} // namespace ov::kinematics
