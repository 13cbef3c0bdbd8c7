/*
 * Turns a face's motion polynomials into a pose at a given time, and converts between image roll
 * and head rotation. poseAt gets a ray for the predicted pixel from the chain, scales it to the
 * predicted depth and takes the rotation from rollRotation, which faceRoll undoes.
 */
#include "posekit/facedetection/FaceMotionModel.h"

#include "posekit/image/ImageTransformChain.h"

#include <cmath>

namespace ov_ks_fsv2::facedetector {

namespace {
double evaluate(const FaceMotionModel::Polynomial& p, double t)
{
  return p[0] + p[1] * t + p[2] * t * t;
}
} // namespace

ov::projgeom::dRotationQuaternion
rollRotation(double roll, const ov::projgeom::dRotationQuaternion& reference_rotation)
{
  // Half angles make a unit quaternion about z: a roll of pi/2 gives about (0.707, 0, 0, 0.707).
  ov::projgeom::dRotationQuaternion rotation(std::cos(roll / 2), 0.0, 0.0, std::sin(roll / 2));
  const ov::projgeom::dRotationQuaternion base_conjugate(
      reference_rotation.w(), -reference_rotation.x(), -reference_rotation.y(),
      -reference_rotation.z());
  rotation.multiply(base_conjugate);
  return rotation;
}

double faceRoll(const ov::projgeom::dRotationQuaternion& rotation,
                const ov::projgeom::dRotationQuaternion& reference_rotation)
{
  ov::projgeom::dRotationQuaternion face = rotation;
  face.multiply(reference_rotation);
  const ov::vector::dVector3 up(0.0, 1.0, 0.0);
  const ov::vector::dVector3 u = face.rotate(up);
  const double angle = up.angle(ov::vector::dVector3(u.x(), u.y(), 0.0));
  // The angle itself has no sign, so u.x supplies it: a roll of 0.5 turns (0, 1, 0) to u.x of
  // about -0.479, which gives +0.5 back.
  return u.x() < 0.0 ? angle : -angle;
}

ov::projgeom::dEuclidean3D
FaceMotionModel::poseAt(const ov::timer::PreciseTimeValue& time,
                        const ov::image::coords::ImageTransformChain& chain) const
{
  const double t = (time - t0).toSeconds();
  const ov::vector::dVector3 d =
      chain.c_dir_p(ov::vector::dVector2(evaluate(x, t), evaluate(y, t)));
  // Dividing by d.z() makes the length of d irrelevant: with d.z() = 0.5 and log_z = ln 2 the
  // factor is 4 and the depth 2 metres.
  const ov::vector::dVector3 translation = d * (std::exp(evaluate(log_z, t)) / d.z());

  return ov::projgeom::dEuclidean3D(rollRotation(evaluate(roll, t), reference_rotation),
                                    translation);
}

} // namespace ov_ks_fsv2::facedetector
