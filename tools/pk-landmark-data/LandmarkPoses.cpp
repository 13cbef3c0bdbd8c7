/*
 * Fits a head pose and face shape to the labelled landmarks of each training image. A labelled
 * image's landmarks are looked up in a fixed id order, fitted in two stages through an assumed
 * pinhole camera, and checked by projecting the eye corners back. The outcome then decides whether
 * the image joins its source's poses or its dropped list. The id list, the shape model and the
 * pixel vectors share one order, which must stay the same in all three.
 */
#include "LandmarkPoses.h"

#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/LSQPoseShapeOptimiser.h"
#include "posekit/facefeatures/SamplingPoseShapeOptimiser.h"
#include "posekit/numerics/PlanarEstimation.h"

#include <algorithm>
#include <stdexcept>

namespace posekit::landmarkdata {

using ov::vector::dVector2;
using ov::vector::dVector3;
using ov_ks_fsv2::facialfeaturedetector::LandmarkDetection;

// The focal length is taken as the image width, a horizontal view of about 53 degrees. Pixel
// centres lie at whole numbers, so the centre of a 640 x 480 image is (319.5, 239.5).
ov::image::coords::LensParameters pinholeLens(int width, int height)
{
  const double focal = width;
  return ov::image::coords::LensParameters(focal, focal, (width - 1) / 2.0, (height - 1) / 2.0, 0.0,
                                           0.0, width, height);
}

ov::image::coords::ImageTransformChain pinholeCamera(int width, int height)
{
  return ov::image::coords::ImageTransformChain(pinholeLens(width, height));
}

// Differs from pinholeLens only in the sign of the focal lengths. Labelled images are fitted
// through pinholeCamera, so those poses belong to that camera's axes, not to this one's.
ov::image::coords::LensParameters cameraLens(int width, int height)
{
  const double focal = -width;
  return ov::image::coords::LensParameters(focal, focal, (width - 1) / 2.0, (height - 1) / 2.0, 0.0,
                                           0.0, width, height);
}

// The order is part of the contract: fitPose takes its pixels in it and treats the first four
// entries as the eye corners.
const std::vector<std::int32_t>& poseLandmarkIds()
{
  static const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7, 500};
  return ids;
}

// Gives 8 for id 500, and the list's size, 9, for an id that is not in it, so check before
// indexing.
std::size_t poseLandmarkIndex(std::int32_t id)
{
  const auto& ids = poseLandmarkIds();
  return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

// Built once, on the first call, and shared afterwards. Its points follow poseLandmarkIds, which
// lets fitPose pair shape points with pixels by index.
const ov_ks_fsv2::kelp::LinearShapeModel3D& poseLandmarkModel()
{
  static const ov_ks_fsv2::kelp::LinearShapeModel3D model =
      ov_ks_fsv2::kelp::HeadModelMesh().referencePointPCAModel(5, poseLandmarkIds());
  return model;
}

const char* toText(PoseFitOutcome outcome) noexcept
{
  switch (outcome) {
  case PoseFitOutcome::Fitted:
    return "fitted";
  case PoseFitOutcome::MissingLandmark:
    return "missing landmark";
  case PoseFitOutcome::NoStartPose:
    return "no start pose";
  case PoseFitOutcome::RefinementFailed:
    return "refinement failed";
  case PoseFitOutcome::EyeCornerOff:
    return "eye corner off";
  }
  return "unknown";
}

PoseFit fitPose(const std::vector<dVector2>& pixels,
                const ov::image::coords::ImageTransformChain& chain)
{
  const std::vector<std::int32_t>& ids = poseLandmarkIds();
  if (pixels.size() != ids.size())
    throw std::invalid_argument("fitPose: " + std::to_string(pixels.size()) + " pixels for " +
                                std::to_string(ids.size()) + " landmarks");
  std::vector<LandmarkDetection> detections(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    detections[i].landmarkId = ids[i];
    detections[i].rawDetections = {pixels[i]};
    // The one pixel is both the raw detection and the sole candidate, so the optimisers have no
    // alternatives to choose from.
    detections[i].candidates = {{255, pixels[i]}};
  }
  const auto& model = poseLandmarkModel();
  PoseFit fit;
  fit.shape.assign(model.numberOfBases(), 0.0);
  // Must run first: the refinement below is handed the same pose and shape to start from.
  if (!ov_ks_fsv2::facialfeaturedetector::SamplingPoseShapeOptimiser().computePoseAndShape(
          model, chain, detections, fit.c_Rt_h, fit.shape)) {
    fit.outcome = PoseFitOutcome::NoStartPose;
    return fit;
  }
  if (!ov_ks_fsv2::facialfeaturedetector::LSQPoseShapeOptimiser().computePoseAndShape(
          model, chain, detections, fit.c_Rt_h, fit.shape)) {
    fit.outcome = PoseFitOutcome::RefinementFailed;
    return fit;
  }
  std::vector<dVector3> shape;
  model.computeShape(fit.shape, shape);
  ov::projgeom::Similarity2D normalised;
  ov_ks_fsv2::facemodel::facemodelutils::computeNormalisedFaceCoordinatesTransform(
      shape, fit.c_Rt_h, chain, normalised);
  for (std::size_t i = 0; i < 4; ++i) {
    const dVector2 projected = chain.p_from_c(fit.c_Rt_h.transformPoint(shape[i]));
    // Keeps the largest distance, so one bad corner is enough to fail the fit. Both points go
    // through the same normalising transform, so the limit is in normalised face units, not
    // pixels.
    fit.eyeCornerError = std::max(
        fit.eyeCornerError,
        (normalised.transformPoint(projected) - normalised.transformPoint(pixels[i])).length());
  }
  // An error equal to the limit still passes. A rejected fit keeps its pose and error for the
  // caller to inspect.
  fit.outcome = fit.eyeCornerError > kMaxEyeCornerError ? PoseFitOutcome::EyeCornerOff
                                                        : PoseFitOutcome::Fitted;
  return fit;
}

PoseFit fitPose(const AnnotationFile& file, const AnnotatedImage& image)
{
  std::vector<dVector2> pixels;
  for (const std::int32_t id : poseLandmarkIds()) {
    const std::optional<dVector2> p = file.landmark(image, id);
    // The first landmark without a pixel ends the attempt. An unlabelled image ends here too, as
    // none of its look-ups succeed.
    if (!p) {
      PoseFit fit;
      fit.outcome = PoseFitOutcome::MissingLandmark;
      return fit;
    }
    pixels.push_back(*p);
  }
  // Uses the full image size even for a cropped source, because the points are in source-image
  // pixels.
  return fitPose(pixels, pinholeCamera(file.width, file.height));
}

std::vector<SourcePoses> fitTrainingPoses(const AnnotationSet& set)
{
  std::vector<SourcePoses> all;
  for (const AnnotationFile& file : set.files) {
    SourcePoses poses;
    poses.source = file.source;
    for (const AnnotatedImage& image : file.images) {
      // Held-out images are skipped before any counting, so they appear in no total. Of 10 images
      // with 2 held out and 1 unlabelled, 7 count as labelled, split between fitted and dropped.
      if (set.split.isHeldOut(file.source, image.id))
        continue;
      if (!image.labelled) {
        ++poses.unlabelled;
        continue;
      }
      ++poses.labelled;
      FittedImage fitted{image.id, fitPose(file, image)};
      if (fitted.fit.outcome == PoseFitOutcome::Fitted) {
        ++poses.fitted;
        poses.poses.push_back(std::move(fitted));
      } else {
        poses.dropped.push_back(std::move(fitted));
      }
    }
    all.push_back(std::move(poses));
  }
  return all;
}

} // namespace posekit::landmarkdata
