#pragma once
// The detector of one facial landmark (an eye corner, a mouth corner, a nostril or the nose
// tip) near its predicted place on a face whose head pose is roughly known.
//
// It cuts a face-aligned patch out of the frame's image pyramid with sampleFacePatch: the
// plane through the landmark's head-model position, facing the patch normal, seen face-on at
// the cascade's resolution (window pixels per window extent) over the search extent plus one
// window. A mirrored detector sees the face left-right flipped, so that one cascade serves a
// landmark and its partner on the other side. The cascade runs over every window of the
// patch; the accepted windows (255 in the response map) are smoothed by a 5-tap Gaussian of
// standard deviation 2 along columns and rows, and the plateaus of local maxima of the smoothed map become the
// candidates, strongest first, cut at a fraction of the best and at an absolute floor.
//
// Reentrant: detect only reads the detector, its cascade and the pyramid, and writes only
// the given record, so the detectors of one face may run at once on the same cascade and
// pyramid. Settings change only through setSettings, between calls.

#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ov::image {
class ImagePyramid;
}
namespace ov::learning::cascade {
class ImageClassificationCascade;
}

namespace ov_ks_fsv2::facialfeaturedetector {

class FacialFeatureDetectorV2
{
public:
  struct Settings
  {
    /// Width of the search region around the landmark, in head-model units (metres).
    double searchExtentX = 0.06;
    /// Height of the search region.
    double searchExtentY = 0.06;
    /// Candidates weaker than this fraction of the best one are dropped.
    double relativeThreshold = 0.3;
    /// Candidates below this response are dropped.
    std::uint8_t minimumResponse = 0;
  };

  /// Default settings and the smoothing kernel; the normal is not checked here (detect fails
  /// for a zero one).
  FacialFeatureDetectorV2(std::int32_t landmark_id,
                          std::shared_ptr<const ov::learning::cascade::ImageClassificationCascade>
                              cascade,
                          const ov::vector::dVector3& head_point,
                          const ov::vector::dVector3& patch_normal, bool mirrored);

  const Settings& settings() const noexcept { return _settings; }
  void setSettings(const Settings& settings) noexcept { _settings = settings; }

  /// Finds the landmark in the pyramid's frame under the head pose c_Rt_h (head model to
  /// camera): sets the landmark id, then the raw detections, candidates and patch corners,
  /// all in source-image pixels of the pyramid.
  /// - returns false, with the raw detections cleared and the candidates and patch corners
  ///   untouched, when no patch can be sampled: a zero normal, a normal along the head
  ///   model's y axis (the patch has no horizontal axis then) or corners that project to a
  ///   degenerate quadrilateral; true otherwise, also when nothing was found;
  /// - requires: a pyramid with a source image whose chain has a projection;
  /// - throws the image operations' and the cascade's failures (a patch smaller than the
  ///   cascade window among them).
  bool detect(const ov::image::ImagePyramid& pyramid, const ov::projgeom::dEuclidean3D& c_Rt_h,
              LandmarkDetection& detection) const;

  std::int32_t landmarkId() const noexcept { return _landmark_id; }
  const std::shared_ptr<const ov::learning::cascade::ImageClassificationCascade>&
  cascade() const noexcept
  {
    return _cascade;
  }
  const ov::vector::dVector3& headPoint() const noexcept { return _head_point; }
  const ov::vector::dVector3& patchNormal() const noexcept { return _patch_normal; }
  bool mirrored() const noexcept { return _mirrored; }
  /// The normal density of standard deviation 2 at -2 .. 2, in float, divided by its sum.
  const std::array<float, 5>& smoothingKernel() const noexcept { return _smoothing_kernel; }

private:
  Settings _settings;
  std::int32_t _landmark_id;
  std::shared_ptr<const ov::learning::cascade::ImageClassificationCascade> _cascade;
  ov::vector::dVector3 _head_point;
  ov::vector::dVector3 _patch_normal;
  bool _mirrored;
  std::array<float, 5> _smoothing_kernel;
};

} // namespace ov_ks_fsv2::facialfeaturedetector
