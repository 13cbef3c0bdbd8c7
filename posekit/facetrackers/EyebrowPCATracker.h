#pragma once
// FaceTrackerPack::EyebrowPCATracker: follows both eyebrows of a tracked head. Each eyebrow is
// seen through a 64 x 48 rectified image of a rectangle on a plane above its eye (fixed in the
// head frame, placed from the eye corners); points along the eyebrow are followed by block
// matching against the image of the initialisation and the previous frame, the joint shape
// model of both eyebrows is fitted to them (EyebrowPCAMinimizer) and the fitted curves are cast
// back onto the planes as three head-frame points per eyebrow: both ends and the middle.
//
// An eyebrow seen too obliquely (or lost by its matches) is mirrored from the other one. After
// a failed step the next starts again from the initial shape against the reference images.
//
// Data: the eyebrow shape model "eyebrowmodel.bin" of eyebrowModelResourcePath(). Bound to the
// eyebrow processor's thread.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <QtCore/QString>

#include <array>
#include <memory>
#include <vector>

namespace ov::facesearch {
class FaceSearcherResult;
}
namespace ov::image::ops::stats {
struct NccWorkspace;
}

namespace FaceTrackerPack {

class EyebrowPCAMinimizer;
class EyebrowPCAShapeModel;

class EyebrowPCATracker
{
public:
  using Image = ov::image::Image<ov::image::GRAY_8U>;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using dVector2 = ov::vector::dVector2;
  using dVector3 = ov::vector::dVector3;
  using fVector2 = ov::vector::fVector2;

  /// What the tracker knows of one eyebrow. Positions are normalised: pixels of the rectified
  /// image over its width and height.
  struct EyebrowData
  {
    Image referenceImage;
    Image currentImage;
    Image previousImage;
    /// The rectangle's corners and its plane's unit normal, head frame.
    std::vector<dVector3> rectangleCorners;
    dVector3 planeNormal;
    /// The points of the initialisation, head frame.
    std::vector<dVector3> initialPoints;
    std::vector<dVector3> eyeCorners;
    std::vector<fVector2> referencePositions;
    /// The reference positions found again in the current image.
    std::vector<fVector2> matchedPositions;
    /// The previous positions followed into the current image.
    std::vector<fVector2> currentPositions;
    std::vector<fVector2> previousPositions;
    /// Current minus previous positions, entry by entry; no step gives it entries, so the fit
    /// runs on positions alone.
    std::vector<fVector2> motions;
    bool tracking = false;
  };

  /// Reads the model from model_file (by default the embedded "eyebrowmodel.bin"); the stream
  /// status is not checked, a damaged model leaves the tracker unable to initialise.
  /// - throws Debug::Error<IO::IOError> "IO::IOError", "Unable to open file: " (details the
  ///   file name) when it cannot be opened.
  explicit EyebrowPCATracker(const QString& model_file = defaultModelFile());
  ~EyebrowPCATracker();
  EyebrowPCATracker(const EyebrowPCATracker&) = delete;
  EyebrowPCATracker& operator=(const EyebrowPCATracker&) = delete;

  static QString defaultModelFile();

  /// Places both eyebrow rectangles from the eye corners 0, 1 and 2, 3 of the result's face
  /// record, takes the reference images from level 1 of its frame and the initial shape from
  /// the eyebrow landmarks 300 to 302 and 400 to 402 (or the mean shape when force_mean_shape
  /// is set), parameters from shape_config on set to 0. False, uninitialised, when a landmark
  /// is missing, the points are not x-ordered, a warp or a template window fails, or the model
  /// cannot give the shape.
  /// - fatal "Precondition failure: num_tracking_points>=3".
  bool initialise(const ov::facesearch::FaceSearcherResult& result, unsigned shape_config,
                  unsigned num_tracking_points, double max_view_angle, bool force_mean_shape);
  /// One frame of a grey image (level 1) under the head pose: true with three head-frame points
  /// per eyebrow. motion_algorithm 0 is SAD, 1 NCC, for the frame-to-frame pass.
  /// - fatal "Precondition failure: _initialised"; the correspondences' fatal errors. Errors of
  ///   the fit that are Debug::ProgramError fail the step.
  bool track(const Image& image, const Pose& pose, unsigned shape_config, unsigned num_tracking_points,
             double max_view_angle, int motion_algorithm, std::vector<dVector3>& eyebrow0,
             std::vector<dVector3>& eyebrow1);
  /// The ends and the middle of each eyebrow curve of the parameters, cast from the current
  /// images onto the eyebrow planes, head frame.
  /// - fatal "Precondition failure: _initialised".
  bool compute3DEyebrowPoints(const Pose& pose, const std::vector<double>& parameters,
                              std::vector<dVector3>& eyebrow0, std::vector<dVector3>& eyebrow1) const;
  /// Uninitialised; the rectangles, initial points and eye corners cleared.
  void reset();

  bool isInitialised() const noexcept { return _initialised; }

  // Per eyebrow, index 0 or 1; another index is fatal "Precondition failure:
  // eyebrow_index<_eyebrow_data.size()".
  const std::vector<dVector3>& hInitialEyebrowPoints(unsigned eyebrow_index) const;
  const Image& warpImage(unsigned eyebrow_index) const;
  bool isTracking(unsigned eyebrow_index) const;
  const EyebrowData& eyebrowData(unsigned eyebrow_index) const;

  // Debug views, lens-image coordinates of the rectified images.
  /// (previous position in the previous image, current position in the current image) per
  /// point; empty when the counts differ.
  std::vector<std::array<double, 4>> pMotions(unsigned eyebrow_index) const;
  std::vector<dVector2> pCurrPositions(unsigned eyebrow_index) const;
  /// The fitted curve with as many points as the eyebrow has reference positions; empty when it
  /// cannot be sampled.
  std::vector<dVector2> pCurrState(unsigned eyebrow_index) const;
  /// The corners of each matched position's 9 x 14 template window.
  std::vector<std::vector<dVector2>> pTemplateRois(unsigned eyebrow_index) const;

  const std::vector<double>& initialParameters() const noexcept { return _initial_parameters; }
  /// The parameters of the last successful step; empty after a failed one.
  const std::vector<double>& state() const noexcept { return _state; }
  const std::vector<double>& fittedParameters() const noexcept { return _fitted_parameters; }
  const EyebrowPCAShapeModel& model() const noexcept { return *_model; }

private:
  bool trackEyebrow(const Image& image, const Pose& pose, double max_view_angle, int motion_algorithm,
                    EyebrowData& eyebrow);
  bool samplePositions(const std::vector<double>& parameters, unsigned count,
                       std::vector<fVector2> EyebrowData::*positions);
  void clearState() { _state.clear(); }
  const EyebrowData& checkedEyebrow(unsigned eyebrow_index) const;

  std::shared_ptr<ov::image::ops::stats::NccWorkspace> _workspace;
  bool _initialised = false;
  std::vector<double> _initial_parameters;
  std::vector<double> _state;
  std::vector<double> _fitted_parameters;
  std::vector<EyebrowData> _eyebrow_data;
  std::shared_ptr<EyebrowPCAShapeModel> _model;
  std::unique_ptr<EyebrowPCAMinimizer> _minimizer;
};

} // namespace FaceTrackerPack
