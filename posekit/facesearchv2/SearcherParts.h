#pragma once
// The searchers the version-2 face searcher drives, each behind a small
// interface so that a searcher can be built from other parts (tests script
// them): the level-0 detector adaptor, the level-1 search, the lip and eyebrow
// shape searches, the glasses classifier and the eye validation.
//
// SearcherParts holds one factory per part. The face searcher calls the
// detector and level-1 factories at construction (the detector's again when
// its kind changes) and the four feature factories on the first search that
// needs each; what they make lives as long as the searcher. The defaults are
// the system's own parts for the bundle list; a lip or eyebrow searcher
// without its models (the chosen level-1 bundle lacks them) finds no shape
// and moves no landmark. Everything runs on the face searcher's thread.

#include "posekit/facesearchv2/FaceDetectorAdaptor.h"
#include "posekit/facefeatures/FaceSearcherLevel1V2.h"
#include "posekit/foundation/String.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <functional>
#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
}
namespace ov::facesearch {
class FaceSearcherResult;
}

namespace ov::facesearchv2 {

using Level1Face = ov_ks_fsv2::facialfeaturedetector::Level0Face;
using Level1Output = ov_ks_fsv2::facialfeaturedetector::Result;
using Level1Outputs = std::vector<std::shared_ptr<Level1Output>>;
using Level1Settings = ov_ks_fsv2::facialfeaturedetector::FaceSearcherLevel1V2::Settings;

/// The level-1 search: facial features on the level-0 faces of a frame.
class Level1Search
{
public:
  virtual ~Level1Search();
  virtual Level1Settings settings() const = 0;
  virtual void setSettings(const Level1Settings& settings) = 0;
  virtual void setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) = 0;
  virtual void reset() = 0;
  /// The multi-frame search (it remembers the frame).
  virtual bool search(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                      const std::vector<Level1Face>& faces, Level1Outputs& outputs) = 0;
  /// One frame's search, without the temporal steps.
  virtual bool searchSingleFrame(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                                 const std::vector<Level1Face>& faces, Level1Outputs& outputs) = 0;
};

/// A fitted feature shape: its head-frame points and their pixels in the frame's source image,
/// index for index. Empty when nothing was fitted.
struct FeatureShape
{
  std::vector<ov::vector::dVector3> h_points;
  std::vector<ov::vector::dVector2> l_points;
};

/// The lip shape of a face: the 14 mouth points (corners 0 and 4, outer lip 1 to 3 and 5 to 7,
/// inner lip 8 to 13). core_points: head-frame landmarks 0 to 7; head_pose: head to the world
/// of the frame's chain.
class LipSearch
{
public:
  virtual ~LipSearch();
  virtual FeatureShape search(const ov::camera::VideoFrame& frame,
                              const ov::projgeom::Euclidean3D<double>& head_pose,
                              const std::vector<ov::vector::dVector3>& core_points) = 0;
};

/// Both eyebrow shapes of a face (5 points each, 0 and 1 on the corners), made mirror-symmetric
/// when both are found; right_corners are landmarks 0 and 1, left_corners 2 and 3 (head frame).
class EyebrowSearch
{
public:
  virtual ~EyebrowSearch();
  virtual void search(const ov::camera::VideoFrame& frame,
                      const ov::projgeom::Euclidean3D<double>& head_pose,
                      const std::vector<ov::vector::dVector3>& right_corners,
                      const std::vector<ov::vector::dVector3>& left_corners, FeatureShape& right,
                      FeatureShape& left) = 0;
};

/// Whether the face wears glasses, from the grey level-1 image of the frame.
class GlassesClassification
{
public:
  virtual ~GlassesClassification();
  virtual bool wearsGlasses(const ov::image::Image<ov::image::GRAY_8U>& image,
                            const std::vector<ov::vector::dVector3>& core_points,
                            const ov::projgeom::Euclidean3D<double>& head_pose) = 0;
};

/// Whether a result passes validation: both eyes open with at least the given confidence,
/// eye 0 tested first; a missing eye-corner landmark fails.
class ResultValidation
{
public:
  virtual ~ResultValidation();
  virtual bool passes(const ov::facesearch::FaceSearcherResult& result, double threshold) = 0;
};

struct SearcherParts
{
  std::function<ov_ks_fsv2::FaceDetectorAdaptorPtr(const ov::string::String& bundle_list)>
      make_cpu_detector;
  std::function<std::unique_ptr<Level1Search>(const ov::string::String& bundle_list)>
      make_level1;
  std::function<std::unique_ptr<LipSearch>(const ov::string::String& bundle_list)> make_lips;
  std::function<std::unique_ptr<EyebrowSearch>(const ov::string::String& bundle_list)>
      make_eyebrows;
  std::function<std::unique_ptr<GlassesClassification>(const ov::string::String& bundle_list)>
      make_glasses;
  std::function<std::unique_ptr<ResultValidation>(const ov::string::String& bundle_list)>
      make_validation;

  /// The system's parts: the CPU detector adaptor, FaceSearcherLevel1V2 on the head model,
  /// and, on the chosen level-1 bundle, the mouth searcher, the right (side 0) and left
  /// (side 1) eyebrow searchers, the glasses detector and the eye-openness check.
  static SearcherParts defaults();
};

} // namespace ov::facesearchv2
