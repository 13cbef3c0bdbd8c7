#pragma once
// Test support: tracking features of a rigid head moving at known rates.
// Model points on the front of a head-sized ellipsoid, projected through a
// pinhole chain (optionally with k1 lens distortion) at given head-to-camera
// poses; each feature located exactly where its point projects, with the
// motion it made since the pose before and the covariances a test asks for.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"

#include <array>
#include <memory>
#include <cstddef>
#include <optional>
#include <vector>

namespace ov::camera {
class VideoFrame;
}

namespace headtracker_testing {

using Chain = ov::image::coords::ImageTransformChain;
using Pose = ov::projgeom::dEuclidean3D;
using Velocity = std::array<double, 6>;

/// 640 x 480, focal length 600 pixels, principal point at the centre; no 3-D
/// transform (the world is the camera frame).
Chain pinholeChain(double k1 = 0.0);
/// lens with its world-to-camera transform replaced by the head-to-camera pose.
Chain chainAt(const Chain& lens, const Pose& pose);

/// n points on the front half of an ellipsoid of half-axes 75, 100, 90 mm
/// (metres), the same for the same seed.
std::vector<ov::vector::dVector3> modelPoints(std::size_t n, unsigned seed);

/// A head 0.7 m in front of the camera, turned a little.
Pose startPose();
/// pose moved over t seconds at the velocity: the Euler rates about x, y, z
/// (rad/s) and the translation rate (m/s), in the head's frame, applied
/// after the pose.
Pose movedPose(const Pose& pose, const Velocity& velocity, double t);

struct FeatureOptions
{
  /// Motion measured from the pose before (motion_score 1) or none.
  std::optional<Pose> previous;
  std::array<double, 3> location_covariance{1.0, 0.0, 1.0};
  std::array<double, 3> motion_covariance{1.0, 0.0, 1.0};
};

/// Located features (`inlier` set) of the points at the head-to-camera pose.
std::vector<TrackingFeature> featuresAt(const Chain& lens, const std::vector<ov::vector::dVector3>& points,
                                        const Pose& pose, const FeatureOptions& options = {});

/// The distance of the translations, metres, and the angle of the relative
/// rotation, radians.
double translationError(const Pose& a, const Pose& b);
double rotationError(const Pose& a, const Pose& b);

/// A small grey frame whose source image carries lens, at up time seconds.
/// The minimisers read only the chain and the time.
std::shared_ptr<ov::camera::VideoFrame> chainFrame(const Chain& lens, double seconds);

} // namespace headtracker_testing
