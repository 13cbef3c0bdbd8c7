/*
 * Makes exact tracking input from geometry alone. A lens chain given a head pose projects model
 * points into features, and the two error functions measure how far one pose lies from another.
 * The pose travels inside the chain as its world-to-camera transform, so the model's own frame
 * takes the place of the world. Nothing is shared between calls; results depend on the arguments
 * only.
 */
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"

#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace headtracker_testing {

Chain pinholeChain(double k1)
{
  return Chain(ov::image::coords::LensParameters(600.0, 600.0, 320.0, 240.0, 0.0, k1, 640, 480));
}

Chain chainAt(const Chain& lens, const Pose& pose)
{
  // Works on a copy, so one lens can serve several poses, as featuresAt needs for the current and
  // the previous one.
  Chain chain(lens);
  chain.setWorldToCameraTransform(ov::image::coords::toTransform3DParameters(pose));
  return chain;
}

std::vector<ov::vector::dVector3> modelPoints(std::size_t n, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> angle(-1.2, 1.2);
  std::vector<ov::vector::dVector3> points;
  points.reserve(n);
  while (points.size() < n) {
    // Angles within 1.2 rad keep both cosines above 0.36, so z is negative for every point; a = b
    // = 0 gives (0, 0, -0.09). a is drawn before b, which keeps the sequence fixed for a seed.
    const double a = angle(random), b = angle(random);
    // The face looks along -z, towards the camera.
    points.emplace_back(0.075 * std::sin(a) * std::cos(b), 0.1 * std::sin(b),
                        -0.09 * std::cos(a) * std::cos(b));
  }
  return points;
}

Pose startPose()
{
  const auto q = ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(0.05, -0.1, 0.02),
                                                         ov::geom::XYZ);
  return Pose(q, ov::vector::dVector3(0.02, -0.01, 0.7));
}

Pose movedPose(const Pose& pose, const Velocity& v, double t)
{
  const auto q = ov::projgeom::ops::toRotationQuaternion(
      ov::vector::dVector3(v[0] * t, v[1] * t, v[2] * t), ov::geom::XYZ);
  // compose applies its argument first, so the step acts in the head's frame: v[5] = 0.1 over 0.5
  // s shifts 0.05 m along the head's z, not the camera's.
  return pose.compose(Pose(q, ov::vector::dVector3(v[3] * t, v[4] * t, v[5] * t)));
}

std::vector<TrackingFeature> featuresAt(const Chain& lens, const std::vector<ov::vector::dVector3>& points,
                                        const Pose& pose, const FeatureOptions& options)
{
  const Chain now = chainAt(lens, pose);
  // Without a previous pose, motion and motion_score stay as the constructor left them.
  const std::optional<Chain> before =
      options.previous ? std::optional<Chain>(chainAt(lens, *options.previous)) : std::nullopt;
  std::vector<TrackingFeature> features;
  features.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    const auto l = now.l_from_w(p);
    TrackingFeature feature(static_cast<std::int32_t>(i),
                            ov::vector::fVector2(static_cast<float>(l[0]), static_cast<float>(l[1])),
                            ov::vector::fVector2(static_cast<float>(l[0]), static_cast<float>(l[1])),
                            ov::vector::fVector3(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                                 static_cast<float>(p[2])));
    // The stored vertex is a float: project that, so the features are exact.
    const ov::vector::dVector3 stored(feature.position[0], feature.position[1], feature.position[2]);
    const auto at = now.l_from_w(stored);
    feature.located = ov::vector::fVector2(static_cast<float>(at[0]), static_cast<float>(at[1]));
    feature.inlier = true;
    feature.location_score = 1.0f;
    feature.location_covariance = options.location_covariance;
    feature.motion_covariance = options.motion_covariance;
    if (before) {
      const auto was = before->l_from_w(stored);
      // Subtracted in double and rounded once; float coordinates near 320 would each be rounded to
      // steps of about 3e-5 pixels first.
      feature.motion = ov::vector::fVector2(static_cast<float>(at[0] - was[0]),
                                            static_cast<float>(at[1] - was[1]));
      feature.motion_score = 1.0f;
    }
    features.push_back(feature);
  }
  return features;
}

double translationError(const Pose& a, const Pose& b)
{
  const auto d = a.translation() - b.translation();
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double rotationError(const Pose& a, const Pose& b)
{
  const auto q = a.inverse().compose(b).rotation();
  // q and -q are the same rotation, hence abs; min stops a w rounded above 1 from making acos
  // return NaN. w = cos(0.05) gives 0.1 rad.
  return 2.0 * std::acos(std::min(1.0, std::abs(q.w())));
}

std::shared_ptr<ov::camera::VideoFrame> chainFrame(const Chain& lens, double seconds)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(64, 48));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      image->rowPointer(y)[x] = 100;
  // The lens is attached as given, not scaled to the 64 x 48 image.
  image->setImageTransformChain(lens);
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  frame->setUpTime(ov::timer::PreciseTimeValue(seconds));
  return frame;
}

} // namespace headtracker_testing
