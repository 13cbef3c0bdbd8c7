#pragma once
// FaceTrackerPack::MouthTracker: follows the lips of a head that the head tracker tracks, in
// the head's own frame. Once it has seen a face search result (templates and head mesh) and
// the face's 8 mouth landmarks (its neutral mouth), every frame it cuts a mouth region image
// at 55 pixels per 6 cm, measures the jaw and lip point motion against the previous frame,
// correlates the lip templates, fits the lip contour from the state catalogue, refines it over
// three frames with the minimiser and blends it with the neutral mouth. Outside the
// head-rotation gate (the settings' largest x, y and z angles of the head's turn from facing
// the camera upright: in the library's cameras, x towards the image's left and y up, that
// head's rotation is the identity) the mouth fades towards the neutral one.
//
// Data: the mouth shape model "mouthmodel.bin" of the group mouthModelResourcePath() and the
// contour tables (MouthContourFitterV2). Bound to the mouth processor's thread; the settings
// take their own locks.

#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <QtCore/QString>

#include <memory>
#include <vector>

namespace ov::image {
class ImagePyramid;
}
namespace ov::facesearch {
class FaceSearcherResult;
}
namespace ov::eod {
class FaceOutputDataV2;
}

namespace FaceTrackerPack {

class MouthContourFitterV2;
class MouthMinimizer;
class MouthTemplateCorrelator;
class MouthTemplateInitialiser;
struct MouthTrackerSettings;

class MouthTracker
{
public:
  using ShapeModel = HeadModelPack::MouthV2::ShapeModel;
  using Image = ov::image::Image<ov::image::GRAY_8U>;
  using ImagePtr = std::shared_ptr<Image>;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using dVector2 = ov::vector::dVector2;
  using dVector3 = ov::vector::dVector3;

  /// Reads the mouth shape model from model_file (by default the embedded "mouthmodel.bin").
  /// - throws Debug::Error<IO::IOError> "Unable to open file: " (details the file name) when
  ///   it cannot be opened, and "Unable to read file: " when the model is not usable: a
  ///   stream status other than Ok, fewer than four modes, a mean of other than 14 points or a
  ///   basis of another point count than the mean.
  explicit MouthTracker(const QString& model_file = defaultModelFile());
  ~MouthTracker();
  MouthTracker(const MouthTracker&) = delete;
  MouthTracker& operator=(const MouthTracker&) = delete;

  static QString defaultModelFile();

  std::shared_ptr<MouthTrackerSettings> settings() const { return _settings; }
  bool isInitialised() const noexcept { return _shape_ready && _templates_ready; }

  /// Cuts the templates from level 1 of the result's frame and fits the head mesh to its core
  /// landmarks; false (nothing changes) unless the result's face record holds all 8 core and
  /// all 8 mouth landmarks. Clears the shape readiness: a new neutral mouth must follow.
  bool initialiseTemplates(const ov::facesearch::FaceSearcherResult& result);
  /// The neutral mouth from the record's 8 mouth landmarks; false without all of them.
  bool initialiseShape(const ov::eod::FaceOutputDataV2& face);

  /// One frame: true when mouth holds a result (tracked, or faded outside the gate); false
  /// with mouth untouched when tracking is off or the tracker is not initialised.
  /// - throws what the correlator, the fitter or the pyramid throw ("Failed to find level");
  ///   the minimiser's errors are caught and the fitted mouth kept.
  bool track(const ov::image::ImagePyramid& pyramid, const Pose& pose, HeadModelPack::MouthV2& mouth);
  /// Back to the first-frame case: no previous frame, identity poses, no feature tracks.
  void reset();

  /// w · first + (1 − w) · second point by point, as a mouth of the shape model.
  /// - fatal "Condition failure: h_points1.size() == h_points2.size()".
  HeadModelPack::MouthV2 filterMouth(const HeadModelPack::MouthV2& first, const HeadModelPack::MouthV2& second,
                                     double w) const;

  /// The mouth region of the frame: the smallest level on which 6 cm at the head's depth span
  /// 55 pixels, a square of 4 × (pixels per 6 cm) around the head point (0, −0.08, 0), scaled
  /// to 55 pixels per 6 cm; its chain maps world points as the level's does.
  void buildMouthRegionImage(const ov::image::ImagePyramid& pyramid, const Pose& pose, Image& target) const;
  /// The unexplained in-plane motion of the jaw below the lower-lip point (metres, negative
  /// downwards) and its image motion in frame pixels; 0 and (0, 0) when the search fails.
  void estimateJawMotion(const ov::image::coords::ImageTransformChain& frame_chain, const Image& previous_image,
                         const Pose& previous_pose, const Image& current_image, const Pose& current_pose,
                         const dVector3& lower_lip_point, double& jaw_motion, dVector2& jaw_vector) const;
  /// (dx, dy, valid) per point in frame pixels: the jaw vector for the lower lip (5 to 7) when
  /// it is not zero, else an 8 × 8 NCC search in a 31 × 31 region.
  void estimateFeatureTracks(const ov::image::coords::ImageTransformChain& frame_chain, const Image& previous_image,
                             const Pose& previous_pose, const Image& current_image, const Pose& current_pose,
                             const std::vector<dVector3>& points, const dVector2& jaw_vector,
                             std::vector<dVector3>& tracks) const;

  const ShapeModel& shapeModel() const noexcept { return *_shape_model; }
  const HeadModelPack::MouthV2& neutralMouth() const noexcept { return _neutral_mouth; }
  const HeadModelPack::MouthV2& previousMouth() const noexcept { return _previous_mouth; }
  bool hasPreviousFrame() const noexcept { return _has_previous_frame; }
  double blendWeight() const noexcept { return _blend_weight; }
  const std::vector<dVector3>& featureTracks() const noexcept { return _feature_tracks; }
  double lastJawMotion() const noexcept { return _last_jaw_motion; }
  /// Whether the minimiser ran on the last tracked frame.
  bool minimiserRan() const noexcept { return _minimiser_ran; }
  const Image& currentMouthImage() const noexcept { return *_current_mouth_image; }
  const MouthTemplateInitialiser& templateInitialiser() const noexcept { return *_template_initialiser; }
  MouthMinimizer& minimizer() noexcept { return *_minimizer; }
  /// The correlator's debug lists (filled in debug mode) and the fitter's normalised mouth image.
  const MouthTemplateCorrelator& templateCorrelator() const noexcept { return *_template_correlator; }
  const MouthContourFitterV2& contourFitter() const noexcept { return *_contour_fitter; }

private:
  bool headInGate(const Pose& pose) const;

  std::shared_ptr<ShapeModel> _shape_model;
  std::unique_ptr<MouthTemplateInitialiser> _template_initialiser;
  std::unique_ptr<MouthTemplateCorrelator> _template_correlator;
  std::unique_ptr<MouthContourFitterV2> _contour_fitter;
  HeadModelPack::MouthV2 _neutral_mouth;
  std::vector<int> _template_point_indices{0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<double> _search_region_scales{1.0, 1.0, 1.0, 1.0, 1.0, 3.5, 3.5, 3.5};
  std::vector<double> _template_size_factors = std::vector<double>(8, 1.0);
  std::vector<dVector3> _template_offsets;
  std::vector<std::shared_ptr<ov::image::Image<ov::image::GRAY_32F>>> _correlation_surfaces;
  std::vector<int> _core_landmark_ids;
  std::vector<int> _mouth_landmark_ids;
  HeadModelPack::MouthV2 _previous_mouth;
  bool _has_previous_frame = false;
  ImagePtr _current_mouth_image;
  FaceMeshPack::HeadMesh _head_model;
  std::unique_ptr<MouthMinimizer> _minimizer;
  ImagePtr _previous_mouth_image;
  Pose _pose_two_back;
  Pose _previous_pose;
  std::vector<dVector3> _previous_feature_tracks;
  std::vector<dVector3> _feature_tracks;
  double _blend_weight = 1.0;
  std::shared_ptr<MouthTrackerSettings> _settings;
  bool _shape_ready = false;
  bool _templates_ready = false;
  double _last_jaw_motion = 0.0;
  bool _minimiser_ran = false;
};

} // namespace FaceTrackerPack
