/*
 * Matches image templates by correlation in two parallel passes over the same records.
 * computeFeatureLocations projects each vertex at the pose, searches the video image there and
 * stores the result in lens coordinates; computeFeaturesMotion then takes the records flagged as
 * inliers and searches from the previous image into the current one. The flag is set by neither
 * pass, so it has to be set between them. Both share the search helper, keep a workspace list of
 * their own and collect exceptions inside the loop to rethrow them after it.
 */
#include "posekit/headmodel/TrackingFeaturesLocator.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/headmodel/detail/CollectedWork.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <algorithm>

namespace HeadTrackerPack {

namespace {

using namespace ov::image;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector2;

// Builds the source location for an exception, with the module name fixed here so that callers
// give only line and function.
ov::exception::SourceLocation where(int line, const char* function)
{
  return ov::exception::SourceLocation(line, ov::string::String("trackingfeatureslocator"),
                                       ov::string::String(function));
}

// The correlation search of one template with the covariance of its peak; none when the
// search fails or the peak is not a maximum.
struct Found
{
  // The match position is still in pixels of the searched image; callers convert it with l_from_p.
  ops::stats::NccMatchResult match;
  // Order xx, xy, yy, already carried through M, unlike the match position.
  std::array<double, 3> covariance;
};

// The workspace is scratch memory for one thread, so two concurrent searches must not be given the
// same one.
std::optional<Found> search(const Image<GRAY_8U>& source, const ov::vector::iVector2& search_size,
                            const Image<GRAY_8U>& tpl, const ov::vector::iVector2& template_size,
                            const dVector2& search_centre, const dVector2& template_centre,
                            const std::shared_ptr<ops::stats::NccWorkspace>& workspace,
                            const ov::matrix::dMatrix3x3& M)
{
  Found found;
  // Any non-zero return counts as a failed search, and found.match is then discarded.
  if (ops::stats::nccMatch(source, search_size, tpl, template_size, search_centre,
                           template_centre, found.match, true, workspace) != 0)
    return std::nullopt;
  const auto covariance = TrackingFeaturesLocator::peakCovariance(
      M, found.match.coefficients[0], found.match.coefficients[1], found.match.coefficients[2]);
  if (!covariance)
    return std::nullopt;
  found.covariance = *covariance;
  return found;
}

// Works on a copy, so the image's own chain keeps its world-to-camera transform. The four rotation
// components go first, then the translation.
coords::ImageTransformChain chainAt(const coords::ImageTransformChain& chain,
                                    const ov::projgeom::dEuclidean3D& pose)
{
  coords::ImageTransformChain copy(chain);
  const auto& q = pose.rotation();
  const auto& t = pose.translation();
  copy.setWorldToCameraTransform(
      ov::geom::Transform3DParameters(q[0], q[1], q[2], q[3], t.x(), t.y(), t.z()));
  return copy;
}

} // namespace

TrackingFeaturesLocator::TrackingFeaturesLocator() = default;
TrackingFeaturesLocator::~TrackingFeaturesLocator() = default;

// Only adds workspaces, so those of earlier calls are reused. It has to run before the parallel
// loop, because lanes index the vector and growth during the loop could move its elements.
void TrackingFeaturesLocator::grow(Workspaces& workspaces, int team)
{
  const auto threads = static_cast<std::size_t>(std::max(team, 1));
  while (workspaces.size() < threads)
    workspaces.push_back(ops::stats::makeNccWorkspace());
}

ov::matrix::dMatrix3x3
TrackingFeaturesLocator::affinePixelToLens(const coords::ImageTransformChain& chain)
{
  const ov::matrix::dMatrix3x3 M = chain.l_H_p().forwardHomography();
  // The comparison is exact, without tolerance. An affine map has the same linear part at every
  // pixel, which is why one M can serve all features of a call.
  if (M(2, 0) != 0.0 || M(2, 1) != 0.0 || M(2, 2) != 1.0)
    throw ov::exception::TransformException(
        ov::string::String("Only affine transforms are supported for now"),
        where(__LINE__, "`anonymous-namespace'::checkAffine"));
  return M;
}

std::optional<std::array<double, 3>>
TrackingFeaturesLocator::peakCovariance(const ov::matrix::dMatrix3x3& M, double q_xx, double q_xy,
                                        double q_yy)
{
  const double m00 = M(0, 0), m01 = M(0, 1), m10 = M(1, 0), m11 = M(1, 1);
  // A, H and G are the coefficients of the quadratic form after M's 2 x 2 part is applied; the
  // translation has no effect on them. With M the identity and (-2, 1, -1), A = -2, H = 1 and G =
  // -1.
  const double A = m00 * m00 * q_xx + m00 * m10 * q_xy + m10 * m10 * q_yy;
  const double G = m01 * m01 * q_xx + m01 * m11 * q_xy + m11 * m11 * q_yy;
  const double H = 2.0 * (m00 * m01 * q_xx + m10 * m11 * q_yy) + (m00 * m11 + m01 * m10) * q_xy;
  // Passing this test means 4AG > H², so neither A nor G is 0 in the divisions below. The example
  // gives 1 - 8 = -7 and the result (0.5, 0.25, 1); with q_xy = 3 it gives 9 - 8 = 1 and no
  // result.
  if (H * H - 4.0 * A * G >= 0.0)
    return std::nullopt;
  return std::array<double, 3>{-1.0 / A, H / (2.0 * A * G), -1.0 / G};
}

void TrackingFeaturesLocator::computeFeatureLocations(
    const Image<GRAY_8U>& rendered_image, const Image<GRAY_8U>& video_image,
    std::int32_t pyramid_level, const std::shared_ptr<const TrackingFeatures>& features,
    const ov::vector::iVector2& template_size, const ov::vector::iVector2& search_size,
    const ov::projgeom::dEuclidean3D& pose, std::vector<TrackingFeature>& located)
{
  OV_PROFILE_CODE_REGION(
      profiled, "zezarededuzuzi!trackingfeatureslocator!TrackingFeaturesLocator::computeFeatureLocations!");
  DEBUG_PRECONDITION(features->pyramid_level==pyramid_level);
  const coords::ImageTransformChain chain = chainAt(video_image.transformChain(), pose);
  // Taken before located is resized, so an exception from the affine check leaves the caller's
  // records as they were.
  const ov::matrix::dMatrix3x3 M = affinePixelToLens(video_image.transformChain());

  const std::vector<TrackingFeatures::Feature>& list = features->features;
  // Only added records get the blank value. Existing ones are reused by index, and fields the loop
  // does not write, such as the inlier flag, keep their earlier values.
  located.resize(list.size(), TrackingFeature(0, fVector2(0, 0), fVector2(0, 0), {0, 0, 0}));
  // One workspace for each thread of the team, which may be larger than the run time's default.
  const int team = teamSize(omp_threads_feature_locations);
  grow(_location_workspaces, team);
  // An exception must not leave an OpenMP parallel region, so each iteration stores its own here
  // and the caller's thread rethrows after the loop.
  ov::thread::openmp::ExceptionCollector collector;
  const int n = static_cast<int>(list.size());
  const char* const function = "HeadTrackerPack::TrackingFeaturesLocator::computeFeatureLocations";

  static ov::thread::LoopSite site(omp_threads_feature_locations.region());
  ov::thread::parallelFor(site, team, n, [&](int k, int lane) {
    // Once an iteration has failed the remaining ones are skipped, so after a rethrow some records
    // may be updated and others not.
    if (collector.hasException())
      return;
    detail::runCollected(collector, "trackingfeatureslocator", function, [&] {
      const TrackingFeatures::Feature& f = list[std::size_t(k)];
      TrackingFeature& r = located[std::size_t(k)];
      r.vertex = static_cast<std::int32_t>(f.vertex);
      r.position = ov::vector::fVector3(static_cast<float>(f.position.x()),
                                        static_cast<float>(f.position.y()),
                                        static_cast<float>(f.position.z()));
      r.rendered = fVector2(static_cast<float>(f.rendered.x()), static_cast<float>(f.rendered.y()));
      // Projected through the copied chain at the given pose, in pixels of the video image. It is
      // the centre of the search window, while the template is centred on f.rendered in the
      // rendering.
      const dVector2 p = chain.p_from_w(f.position);
      r.projected = fVector2(static_cast<float>(p.x()), static_cast<float>(p.y()));

      const auto found =
          search(video_image, search_size, rendered_image, template_size, p, f.rendered,
                 _location_workspaces[static_cast<std::size_t>(lane)], M);
      if (!found) {
        // The vertex, position, rendered and projected fields written above stay valid in a record
        // whose search failed.
        r.clearLocation();
        return;
      }
      // Lens coordinates do not depend on the pyramid level, whereas the match position is in this
      // level's pixels.
      const dVector2 l = video_image.l_from_p(found->match.position);
      r.located = fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
      r.location_score = found->match.score;
      r.location_covariance = found->covariance;
    });
  });
  collector.rethrow();
}

void TrackingFeaturesLocator::computeFeaturesMotion(const ov::projgeom::dEuclidean3D& pose,
                                                    const Image<GRAY_8U>& video_image,
                                                    const Image<GRAY_8U>& previous_video_image,
                                                    const ov::vector::iVector2& search_size,
                                                    const ov::vector::iVector2& template_size,
                                                    std::vector<TrackingFeature>& located)
{
  OV_PROFILE_CODE_REGION(
      profiled, "zezarededuzuzi!trackingfeatureslocator!TrackingFeaturesLocator::computeFeaturesMotion!");
  // The pose is put into the previous image's chain, since the template is cut from that image; M
  // comes from the current image, where the peak is found.
  const coords::ImageTransformChain previous = chainAt(previous_video_image.transformChain(), pose);
  const ov::matrix::dMatrix3x3 M = affinePixelToLens(video_image.transformChain());
  const int team = teamSize(omp_threads_features_motion);
  grow(_motion_workspaces, team);
  ov::thread::openmp::ExceptionCollector collector;
  const int n = static_cast<int>(located.size());
  const char* const function = "HeadTrackerPack::TrackingFeaturesLocator::computeFeaturesMotion";

  static ov::thread::LoopSite site(omp_threads_features_motion.region());
  ov::thread::parallelFor(site, team, n, [&](int k, int lane) {
    if (collector.hasException())
      return;
    TrackingFeature& r = located[std::size_t(k)];
    // Tested before anything is written, so a record without the flag keeps even its old motion
    // score.
    if (!r.inlier)
      return;
    detail::runCollected(collector, "trackingfeatureslocator", function, [&] {
      // p is in lens coordinates. It is needed twice: converted to pixels of the previous image as
      // the template centre, and as the starting point of the motion below.
      const dVector2 p = previous.l_from_w(
          dVector3(r.position.x(), r.position.y(), r.position.z()));
      const dVector2 template_centre = previous_video_image.p_from_l(p);
      const dVector2 search_centre =
          video_image.p_from_l(dVector2(r.located.x(), r.located.y()));
      // Cleared before the search, so a failed or throwing search leaves 0 while the other motion
      // fields keep their old values.
      r.motion_score = 0.0f;
      const auto found =
          search(video_image, search_size, previous_video_image, template_size, search_centre,
                 template_centre, _motion_workspaces[static_cast<std::size_t>(lane)],
                 M);
      if (!found)
        return;
      const dVector2 l = video_image.l_from_p(found->match.position);
      r.motion_covariance = found->covariance;
      r.moved = fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
      // Both ends are lens positions: from p = (100, 50) to l = (101.5, 49) the motion is (1.5,
      // -1).
      r.motion = fVector2(static_cast<float>(l.x() - p.x()), static_cast<float>(l.y() - p.y()));
      r.motion_score = found->match.score;
    });
  });
  collector.rethrow();
}

} // namespace HeadTrackerPack
