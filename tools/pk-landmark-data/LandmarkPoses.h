#pragma once
// The head pose and shape of every labelled face: the head model's landmark model (ids 0 to
// 7 and 500, five shape bases) fitted to the labelled landmarks by the level-1 search's own
// optimisers, a pose from the labels alone by hypothesise-and-test, refined with the shape
// by robust least squares. The camera is a pinhole with the image width as focal length and
// the principal point at the centre. A fit that leaves an eye corner farther than 0.005
// normalised face units from its label is dropped, with its reason.
//
// Pure functions; the landmark model is built once, on first use (thread-safe).

#include "LandmarkAnnotations.h"

#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <string>
#include <vector>

namespace posekit::landmarkdata {

constexpr double kMaxEyeCornerError = 0.005;

/// The pinhole lens of an image of the size: focal length the width, principal point at the
/// centre of its pixels.
ov::image::coords::LensParameters pinholeLens(int width, int height);
/// The camera of that lens.
ov::image::coords::ImageTransformChain pinholeCamera(int width, int height);
/// The lens of the same focal length as the library's cameras have it: both focal lengths
/// negative, so that the camera's x points to the image's left and its y up (the frame the
/// face detector's level-0 poses and search regions are built in). Frames handed to the
/// library's face searchers carry it; the pose fits keep the pinhole lens, which gives the
/// same patches.
ov::image::coords::LensParameters cameraLens(int width, int height);

/// The landmark ids of the pose fit, in the model's point order.
const std::vector<std::int32_t>& poseLandmarkIds();
/// The index of a landmark id in poseLandmarkIds (its size for an id not there).
std::size_t poseLandmarkIndex(std::int32_t id);
/// The head model's landmark model of those ids, five bases.
const ov_ks_fsv2::kelp::LinearShapeModel3D& poseLandmarkModel();

enum class PoseFitOutcome {
  Fitted,
  /// The labels lack a landmark of the fit.
  MissingLandmark,
  /// No start pose from the labels.
  NoStartPose,
  /// The least-squares refinement refused the fit.
  RefinementFailed,
  /// An eye corner lies too far from its label.
  EyeCornerOff,
};
const char* toText(PoseFitOutcome outcome) noexcept;

struct PoseFit
{
  PoseFitOutcome outcome = PoseFitOutcome::NoStartPose;
  /// Head model to camera; meaningful from the start pose on.
  ov::projgeom::Euclidean3D<double> c_Rt_h;
  std::vector<double> shape;
  /// The largest eye-corner distance in normalised face units; meaningful after a refinement.
  double eyeCornerError = 0.0;
};

/// Fits pose and shape to the landmark pixels, one per poseLandmarkIds entry.
/// - requires: "pixels.size() == poseLandmarkIds().size()".
PoseFit fitPose(const std::vector<ov::vector::dVector2>& pixels,
                const ov::image::coords::ImageTransformChain& chain);

/// The fit of one labelled image of an annotation file.
PoseFit fitPose(const AnnotationFile& file, const AnnotatedImage& image);

struct FittedImage
{
  int id = 0;
  PoseFit fit;
};

/// The training images of one source: every labelled one is fitted or dropped.
struct SourcePoses
{
  std::string source;
  int labelled = 0;
  int unlabelled = 0;
  int fitted = 0;
  std::vector<FittedImage> poses;
  std::vector<FittedImage> dropped;
};

/// The fits of every training image (not held out by the split) of the set, per source.
std::vector<SourcePoses> fitTrainingPoses(const AnnotationSet& set);

} // namespace posekit::landmarkdata
