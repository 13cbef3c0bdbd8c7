#pragma once
// The level-1 landmarks of one face in one frame: the four eye corners (ids 0 to 3), the
// two mouth corners (4, 5), the two nostrils (6, 7) and the nose tip (500), each found by
// its own landmark cascade detector under the face's head pose.
//
// Five cascades come from the level-1 model bundle, resource_facesearchv2_level1_<variant>,
// the variant chosen by the bundle list; ids 0, 1, 4 and 6 lie on the subject's right and
// are searched in mirrored patches with the cascade of their partner on the left. Every
// detector faces the head model's z axis. When any cascade is missing the detector stays
// disabled and finds nothing; the face search goes on without level 1.
//
// detectFeatures runs the detectors in an OpenMP loop over the process-wide
// omp_threads_detect_features count. Bound to one thread: the caller must not call an
// object from two threads at once; the detectors it runs share only read-only data.

#include "posekit/facefeatures/LandmarkDetection.h"
#include "posekit/foundation/String.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ov::image {
class ImagePyramid;
}

namespace ov_ks_fsv2::facialfeaturedetector {

class FacialFeatureDetectorV2;

/// The cascades of the level-1 bundle, in the order they are read.
enum Level1CascadeIndex {
  kOuterEyeCorner,
  kInnerEyeCorner,
  kMouthCorner,
  kNostril,
  kNoseTip,
  kLevel1Cascades
};
inline constexpr std::array<const char*, kLevel1Cascades> kLevel1CascadeNames{
    "outer_eye_corner_cascade", "inner_eye_corner_cascade", "mouth_corner_cascade",
    "nostril_cascade", "nosetip_cascade"};

/// Which cascade a landmark takes and whether its patch is mirrored: the subject's right
/// side (ids 0, 1, 4, 6) borrows the cascade of its partner on the left.
struct Level1Landmark
{
  std::int32_t id;
  Level1CascadeIndex cascade;
  bool mirrored;
};
inline constexpr std::array<Level1Landmark, 9> kLevel1Landmarks{{{0, kOuterEyeCorner, true},
                                                                 {1, kInnerEyeCorner, true},
                                                                 {2, kInnerEyeCorner, false},
                                                                 {3, kOuterEyeCorner, false},
                                                                 {4, kMouthCorner, true},
                                                                 {5, kMouthCorner, false},
                                                                 {6, kNostril, true},
                                                                 {7, kNostril, false},
                                                                 {500, kNoseTip, false}}};

class FacialFeaturesDetectorV2
{
public:
  /// Search extents in head-model units (metres): x along the patch's columns, y along its
  /// rows.
  struct Settings
  {
    double eyeCornerSearchExtentX = 0.03;
    double eyeCornerSearchExtentY = 0.03;
    double mouthCornerSearchExtentX = 0.03;
    double mouthCornerSearchExtentY = 0.06;
    double noseSearchExtentX = 0.03;
    double noseSearchExtentY = 0.04;
    double relativeThreshold = 0.3;
    std::uint8_t minimumResponse = 0;
  };

  /// One detector per id, in order, at its head point (the same count).
  /// - requires: "landmark_ids.size() == h_points.size()";
  /// - a bundle without all five cascades logs the warning "Face search level 1 disabled -
  ///   no resources could be loaded" and leaves the object disabled;
  /// - throws LoadException 1102 for a corrupt cascade, and NotImplementedException 999
  ///   "unsupported FaceLandmarkId" for an id outside 0 .. 7 and 500.
  FacialFeaturesDetectorV2(const ov::string::String& bundle_list,
                           const std::vector<std::int32_t>& landmark_ids,
                           const std::vector<ov::vector::dVector3>& h_points);
  ~FacialFeaturesDetectorV2();
  FacialFeaturesDetectorV2(const FacialFeaturesDetectorV2&) = delete;
  FacialFeaturesDetectorV2& operator=(const FacialFeaturesDetectorV2&) = delete;

  const Settings& settings() const noexcept { return _settings; }
  /// Replaces the settings and pushes them into every detector.
  void setSettings(const Settings& settings);
  /// Gives every detector the thresholds and the search extent of its group.
  /// - throws NotImplementedException 999 "Unknown FaceLandmarkId <id>" for a detector of an
  ///   id outside the groups.
  void propagateSettings();
  /// The search extent of a landmark's group under the settings.
  /// - throws NotImplementedException 999 "Unknown FaceLandmarkId <id>" outside the groups.
  static ov::vector::dVector2 searchExtent(const Settings& settings, std::int32_t id);

  /// Runs every detector on the pyramid under the head pose c_Rt_h (head model to camera);
  /// detections gets one record per detector, in order (records already there are reused).
  /// - returns false, leaving detections untouched, when disabled;
  /// - throws the first failure of a detector (by thread slot) after the loop; the records
  ///   then hold what the detectors wrote until the loop stopped.
  bool detectFeatures(const ov::image::ImagePyramid& pyramid,
                      const ov::projgeom::dEuclidean3D& c_Rt_h,
                      std::vector<LandmarkDetection>& detections) const;

  bool isEnabled() const noexcept { return _enabled; }
  const std::vector<std::shared_ptr<FacialFeatureDetectorV2>>& detectors() const noexcept
  {
    return _detectors;
  }

private:
  Settings _settings;
  std::vector<std::shared_ptr<FacialFeatureDetectorV2>> _detectors;
  bool _enabled = false;
};

} // namespace ov_ks_fsv2::facialfeaturedetector
