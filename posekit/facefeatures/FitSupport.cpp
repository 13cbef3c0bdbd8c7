/*
 * Measures how far the projected points of a fitted model lie from the candidates the detectors
 * found, and uses those distances to find an eye without support. The two functions run in
 * sequence: the distances of the first, in detection order, go into the second with the same
 * detection list.
 */
#include "posekit/facefeatures/FitSupport.h"

#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageTransformChain.h"

#include <algorithm>
#include <limits>

namespace ov_ks_fsv2::facialfeaturedetector {

std::vector<double> nearestCandidateDistances(const std::vector<ov::vector::dVector3>& X,
                                              const ov::projgeom::Euclidean3D<double>& P,
                                              const ov::image::coords::ImageTransformChain& chain,
                                              const std::vector<LandmarkDetection>& detector_results)
{
  OV_PRECONDITION(X.size() == detector_results.size());
  // The normalising transform is derived from the eye corners, which must be the first four
  // points.
  OV_PRECONDITION(X.size() >= 4);
  ov::projgeom::Similarity2D T;
  ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(X, P, chain, T);
  std::vector<double> distances;
  distances.reserve(X.size());
  for (std::size_t i = 0; i < X.size(); ++i) {
    // The model point goes from model to camera, to image pixels, to normalised coordinates.
    // Candidates are already in pixels and need only T.
    const ov::vector::dVector2 p = T.transformPoint(chain.p_from_c(P.transformPoint(X[i])));
    // Without candidates the loop does not run and infinity remains, which exceeds any finite
    // limit.
    double m = std::numeric_limits<double>::infinity();
    for (const LandmarkCandidate& c : detector_results[i].candidates)
      m = std::min(m, (T.transformPoint(c.position) - p).length());
    distances.push_back(m);
  }
  return distances;
}

std::optional<UnsupportedEye> unsupportedEye(const std::vector<double>& distances,
                                             const std::vector<LandmarkDetection>& detector_results,
                                             double max_distance)
{
  OV_PRECONDITION(distances.size() == detector_results.size());
  const auto distance_of = [&](std::int32_t id) {
    for (std::size_t i = 0; i < detector_results.size(); ++i)
      if (detector_results[i].landmarkId == id)
        return distances[i];
    return std::numeric_limits<double>::infinity();
  };
  for (const std::int32_t first : {0, 2}) {
    const double nearest = std::min(distance_of(first), distance_of(first + 1));
    // With a limit of 0.01, corner distances of 0.02 and 0.005 give 0.005 and the eye passes; one
    // near corner is enough. The negated comparison also reports an eye whose distance is NaN.
    if (!(nearest <= max_distance))
      return UnsupportedEye{{first, first + 1}, nearest};
  }
  return std::nullopt;
}

} // namespace ov_ks_fsv2::facialfeaturedetector
