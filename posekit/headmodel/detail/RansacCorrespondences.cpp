/*
 * Turns scored feature records into the compact point sets that a RANSAC pose search needs, and
 * measures poses against them. The constructor filters the records, samplePoses turns chosen
 * correspondences into candidate poses, and scorePose gives each candidate a cost and an inlier
 * count. squaredResiduals and markInliers then carry a pose's errors back to the feature records
 * through the stored indices. Scoring and residuals share one single-precision formula, so they
 * measure a pose in the same way.
 */
#include "posekit/headmodel/detail/RansacCorrespondences.h"

#include "posekit/numerics/CameraMatrix.h"
#include "posekit/numerics/SpatialEstimation.h"

#include <algorithm>
#include <cmath>

namespace HeadTrackerPack::detail {

namespace {

using ov::vector::dVector3;

// Converts the pose to single precision once, so that the per-point loops do no double
// conversions.
struct FloatPose
{
  explicit FloatPose(const ov::projgeom::dEuclidean3D& pose)
  {
    const auto R = pose.rotation().rotationMatrix();
    for (unsigned i = 0; i < 3; ++i) {
      for (unsigned j = 0; j < 3; ++j)
        r[i][j] = static_cast<float>(R(i, j));
      t[i] = static_cast<float>(pose.translation()[i]);
    }
  }
  float r[3][3];
  float t[3];
};

// r² of correspondence k.
inline float residual(const RansacCorrespondences& c, const FloatPose& p, std::size_t k)
{
  const float X = c.mx[k], Y = c.my[k], Z = c.mz[k];
  const float z = p.r[2][0] * X + p.r[2][1] * Y + p.r[2][2] * Z + p.t[2];
  const float dx = c.ux[k] - (p.r[0][0] * X + p.r[0][1] * Y + p.r[0][2] * Z + p.t[0]) / z;
  const float dy = c.uy[k] - (p.r[1][0] * X + p.r[1][1] * Y + p.r[1][2] * Z + p.t[1]) / z;
  return dx * dx + dy * dy;
}

} // namespace

RansacCorrespondences::RansacCorrespondences(const ov::projgeom::CameraMatrix& camera,
                                             const std::vector<TrackingFeature>& features,
                                             double correlation_threshold)
{
  // Rounds up to a multiple of four and adds a spare block: 5 features give 8 + 4 = 12 entries,
  // and none give 4. The size follows all features, not just those kept, so index j below always
  // fits.
  const std::size_t padded = (features.size() + 3) / 4 * 4 + 4;
  for (std::vector<float>* a : {&mx, &my, &mz, &ux, &uy})
    a->assign(padded, 0.0f);
  for (std::size_t k = 0; k < features.size(); ++k) {
    const TrackingFeature& f = features[k];
    // Written as a negated comparison so that a NaN score is skipped too.
    if (!(f.location_score > correlation_threshold))
      continue;
    const dVector3 h = camera.applyInverseK(f.located.x(), f.located.y());
    // Taken before the push, so j is the slot that model, image, used and the float arrays all
    // share.
    const std::size_t j = model.size();
    model.emplace_back(f.position.x(), f.position.y(), f.position.z());
    image.emplace_back(h.x() / h.z(), h.y() / h.z());
    used.push_back(static_cast<std::uint32_t>(k));
    mx[j] = f.position.x();
    my[j] = f.position.y();
    mz[j] = f.position.z();
    ux[j] = static_cast<float>(image.back().x());
    uy[j] = static_cast<float>(image.back().y());
  }
}

PoseScore scorePose(const RansacCorrespondences& c, const ov::projgeom::dEuclidean3D& pose, float T)
{
  const FloatPose p(pose);
  const std::size_t n = c.size();
  // Each lane sums every fourth correspondence. Float addition depends on order, so changing the
  // lanes or the final order of addition can change the cost slightly.
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  unsigned inliers = 0;
  for (std::size_t k = 0; k < n; k += 4)
    for (std::size_t lane = 0; lane < 4; ++lane) {
      if (k + lane >= n)
        break;
      const float r2 = residual(c, p, k + lane);
      lanes[lane] += std::min(r2, T);
      inliers += r2 <= T ? 1u : 0u;
    }
  PoseScore score;
  score.cost = static_cast<double>(((lanes[0] + lanes[1]) + lanes[2]) + lanes[3]);
  score.inliers = inliers;
  return score;
}

std::vector<float> squaredResiduals(const RansacCorrespondences& c,
                                    const ov::projgeom::dEuclidean3D& pose)
{
  const FloatPose p(pose);
  std::vector<float> r2(c.size());
  for (std::size_t k = 0; k < c.size(); ++k)
    r2[k] = residual(c, p, k);
  return r2;
}

std::vector<ov::projgeom::dEuclidean3D> samplePoses(const RansacCorrespondences& c,
                                                    const std::vector<std::uint32_t>& sample)
{
  std::vector<dVector3> model, rays;
  for (const std::uint32_t i : sample) {
    model.push_back(c.model[i]);
    rays.emplace_back(c.image[i].x(), c.image[i].y(), 1.0);
  }
  std::vector<ov::projgeom::dEuclidean3D> poses;
  // A failed solve yields an empty list, whatever the solver left in poses.
  if (!ov::projgeom::computeEuclidean3DFromThreePoints(model, rays, poses))
    poses.clear();
  return poses;
}

void markInliers(std::vector<TrackingFeature>& features, const std::vector<std::uint32_t>& used,
                 const std::vector<float>& residuals, float tau, float scale)
{
  for (TrackingFeature& f : features)
    f.inlier = false;
  for (std::size_t j = 0; j < used.size() && j < residuals.size(); ++j) {
    TrackingFeature& f = features[used[j]];
    // The comparison is strict, so a residual exactly at tau² is no inlier, whereas scorePose
    // counts r² equal to T.
    if (tau * tau > residuals[j])
      f.inlier = true;
    // The factor never shrinks a covariance: with tau 2 and scale 1, r² = 16 gives 4 / 2 = 2,
    // while r² = 1 gives 0.5, which is raised to 1.
    const double factor = std::max(1.0f, std::sqrt(residuals[j]) / tau * scale);
    for (double& v : f.location_covariance)
      v *= factor;
  }
}

} // namespace HeadTrackerPack::detail
