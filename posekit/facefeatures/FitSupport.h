#pragma once
// How well the landmarks found on a face support a landmark model fitted to them: the
// distance from each fitted landmark to the nearest candidate its detector found, in the
// normalised face coordinates of the fit (the eye centres of the unrotated head 0.064 units
// apart at the fit's position, see FaceModelUtils.h), and whether both eyes of the fit rest
// on found corners.
//
// A fit may place a whole eye where nothing was found: landmarks of one side of a strongly
// turned face (one eye, the nose, one mouth corner) admit a frontal pose that puts the other
// eye on the hidden cheek, and the fit's outlier counts per landmark group allow two missing
// eye corners. Such a fit says nothing about where the face points.
//
// Pure functions.

#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov_ks_fsv2::facialfeaturedetector {

/// Per detection, the normalised distance of the nearest of its candidates from the
/// projection of model point X[i] under the model pose P (infinity without candidates).
/// - requires: "X.size() == detector_results.size()", "X.size() >= 4" (landmarks 0 to 3 first).
std::vector<double> nearestCandidateDistances(const std::vector<ov::vector::dVector3>& X,
                                              const ov::projgeom::Euclidean3D<double>& P,
                                              const ov::image::coords::ImageTransformChain& chain,
                                              const std::vector<LandmarkDetection>& detector_results);

/// An eye of a fit without a found corner.
struct UnsupportedEye
{
  /// The eye's corner landmark ids: 0 and 1, or 2 and 3.
  std::int32_t corners[2];
  /// The nearer of the two corners' candidate distances (infinity when neither corner has a
  /// candidate).
  double nearest;
};

/// The first eye, corners 0 and 1 or corners 2 and 3, neither of whose corners has a
/// candidate within max_distance of the fit, given the distances of nearestCandidateDistances
/// for the same detections; none when both eyes have one. Eye corners without a detection
/// record count as not found.
/// - requires: "distances.size() == detector_results.size()".
std::optional<UnsupportedEye> unsupportedEye(const std::vector<double>& distances,
                                             const std::vector<LandmarkDetection>& detector_results,
                                             double max_distance);

} // namespace ov_ks_fsv2::facialfeaturedetector
