/*
 * Replays chosen frames of a movie and measures landmark detection and pose fitting against known
 * truth. For each frame measureLandmarks renders the face, reduces the image, projects the true
 * landmarks into the reduced pixels and fits a reference pose to them. The detector then searches
 * from that pose with its depth scaled, and two optimisers refine the pose in turn. Landmark
 * positions, camera and grey image must all refer to the reduced size. formatLandmarkLine
 * condenses the measured frames into one row.
 */
#include "LandmarkCheck.h"

#include "LandmarkPoses.h"

#include "posekit/facefeatures/FaceModelTables.h"
#include "posekit/facefeatures/FacialFeaturesDetectorV2.h"
#include "posekit/facefeatures/LSQPoseShapeOptimiser.h"
#include "posekit/facefeatures/SamplingPoseShapeOptimiser.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/Kinematics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace posekit::acquisition {

namespace {

namespace ff = ov_ks_fsv2::facialfeaturedetector;
using Pose = ov::projgeom::dEuclidean3D;

/// The frame as the movie's grey image, with the pinhole lens of the pose fits.
std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> greyFrame(const RgbImage& frame)
{
  auto grey = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(
      ov::vector::iVector2(frame.width, frame.height));
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = frame.at(x, y);
      // The weights sum to one, so white stays 255 and the cast cannot overflow. The pixel (200,
      // 100, 50) gives 59.8 + 58.7 + 5.7 = 124.2, stored as 124.
      grey->rowPointer(y)[x] =
          static_cast<std::uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    }
  grey->setLensParameters(landmarkdata::pinholeLens(frame.width, frame.height));
  return grey;
}

// The length of the relative rotation's vector is its angle in radians, turned into degrees here.
// Translation does not count, and swapping a and b gives the same angle.
double rotationAngle(const Pose& a, const Pose& b)
{
  return ov::kinematics::toRotationVector(a.inverse().compose(b).rotation()).length() * 180.0 /
         std::numbers::pi;
}

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. Empty input gives NaN.
double median(std::vector<double> values)
{
  if (values.empty())
    return std::nan("");
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

std::vector<dVector2> truthLandmarks(const MovieRecipe& recipe, const FaceMesh& mesh,
                                     const HeadPose& pose)
{
  // Held as a double so that the divisions below keep fractions of a pixel.
  const double r = recipe.reduction;
  std::vector<dVector2> truth;
  for (const std::int32_t id : landmarkdata::poseLandmarkIds()) {
    dVector2 sum(0.0, 0.0);
    // A landmark may lie between vertices, so it is the weighted sum of their projections. This is
    // a pixel position only if the weights of a landmark sum to one.
    for (const auto& [vertex, weight] : ov_ks_fsv2::facemodel::landmarkVertexMap().at(id)) {
      if (vertex >= mesh.vertices.size())
        throw AcquisitionError("the face mesh lacks vertex " + std::to_string(vertex) +
                               " of landmark " + std::to_string(id));
      // Projection is at the full rendered size, the reduction follows. With r = 2, pixels 0 and 1
      // form block 0, and their midpoint 0.5 maps to (0.5 + 0.5) / 2 - 0.5 = 0. With r = 1 nothing
      // changes.
      const dVector2 p = FaceRenderer::project(pose, recipe.width, recipe.width, recipe.height,
                                               mesh.vertices[vertex]);
      // A reduced pixel is the mean of an r × r block: its centre is the block's.
      sum = sum + dVector2((p.x() + 0.5) / r - 0.5, (p.y() + 0.5) / r - 0.5) * weight;
    }
    truth.push_back(sum);
  }
  return truth;
}

std::vector<LandmarkFrame> measureLandmarks(const MovieRecipe& recipe, const FaceRenderer& renderer,
                                            const FaceMesh& mesh,
                                            const LandmarkCheckSettings& settings)
{
  const std::vector<HeadPose> path = posePath(recipe);
  // Both ends are inclusive: a path of 150 poses allows 0 to 149. Later code indexes the path
  // without another check.
  if (settings.firstFrame < 0 || settings.lastFrame >= static_cast<int>(path.size()) ||
      settings.firstFrame > settings.lastFrame)
    throw AcquisitionError("frames " + std::to_string(settings.firstFrame) + " to " +
                           std::to_string(settings.lastFrame) + " are not in the movie's 0 to " +
                           std::to_string(path.size() - 1));
  const auto& model = landmarkdata::poseLandmarkModel();
  const auto& ids = landmarkdata::poseLandmarkIds();
  const ff::FacialFeaturesDetectorV2 detector(ov::string::String(settings.bundleList.c_str()), ids,
                                              model.mean());
  if (!detector.isEnabled())
    throw AcquisitionError("no level-1 cascades for '" + settings.bundleList +
                           "' in the resource bundle folder");
  ff::LSQPoseShapeOptimiser lsq;
  lsq.setSettings(ov::facesearchv2::level1FitSettings(false));
  const ff::SamplingPoseShapeOptimiser sampling;
  // The camera is built for the reduced size because the truth and the detections are in reduced
  // pixels.
  const int width = recipe.width / recipe.reduction, height = recipe.height / recipe.reduction;
  const auto chain = landmarkdata::pinholeCamera(width, height);
  // Made once from the recipe's seed, so every frame has the same background. Each frame starts
  // from a fresh copy, since the face is drawn into it.
  const RgbImage background = recipe.texturedBackground
                                  ? texturedBackground(recipe.width, recipe.height, recipe.seed)
                                  : plainBackground(recipe.width, recipe.height, 128);

  std::vector<LandmarkFrame> frames;
  for (int k = settings.firstFrame; k <= settings.lastFrame; ++k) {
    RgbImage frame = background;
    renderer.render(path[k], recipe.width, recipe.surround, frame);
    if (recipe.reduction > 1)
      frame = reduced(frame, recipe.reduction);
    const std::vector<dVector2> truth = truthLandmarks(recipe, mesh, path[k]);
    // This fit, not path[k], is what fitError is measured against, so the start pose and the
    // reference both belong to the landmark model that the optimisers use.
    const landmarkdata::PoseFit truth_fit = landmarkdata::fitPose(truth, chain);
    if (truth_fit.outcome != landmarkdata::PoseFitOutcome::Fitted)
      throw AcquisitionError("no pose fits the truth of frame " + std::to_string(k) + ": " +
                             toText(truth_fit.outcome));
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(greyFrame(frame));
    // Scaling the whole translation moves the head along its line of sight: x/z and y/z stay the
    // same, only the apparent size changes. A scale of 0.8 brings 0.6 m to 0.48 m.
    const Pose start(truth_fit.c_Rt_h.rotation(),
                     truth_fit.c_Rt_h.translation() * settings.depthScale);
    std::vector<ff::LandmarkDetection> detections;
    detector.detectFeatures(pyramid, start, detections);

    LandmarkFrame measured;
    measured.frame = k;
    // Indices 0 and 3 equal the landmark ids because the id order starts with 0 to 7. Dividing by
    // this span makes errors comparable across movie sizes: 3 pixels off at a span of 60 is 0.05.
    const double span = (truth[0] - truth[3]).length();
    // A landmark without candidates still gets an entry, because formatLandmarkLine finds the id
    // by index.
    for (std::size_t i = 0; i < ids.size(); ++i)
      measured.errors.push_back(
          detections[i].candidates.empty()
              ? std::nullopt
              : std::optional<double>((detections[i].candidates[0].position - truth[i]).length() /
                                      span));
    // Both optimisers work on the same pose and shape, the sampling fit first. If it refuses, the
    // least-squares fit is not run, and either refusal leaves fitError empty.
    Pose fitted = start;
    std::vector<double> shape(5, 0.0);
    if (sampling.computePoseAndShape(model, chain, detections, fitted, shape) &&
        lsq.computePoseAndShape(model, chain, detections, fitted, shape))
      measured.fitError = rotationAngle(fitted, truth_fit.c_Rt_h);
    frames.push_back(std::move(measured));
  }
  return frames;
}

std::string formatLandmarkLine(const std::string& movie, const std::vector<LandmarkFrame>& frames)
{
  std::vector<double> groups[3], fits;
  int refused = 0;
  for (const LandmarkFrame& f : frames) {
    for (std::size_t i = 0; i < f.errors.size(); ++i) {
      const std::int32_t id = landmarkdata::poseLandmarkIds()[i];
      // Grouping goes by id, not index: 0 to 3, then 4 and 5, then 6, 7 and 500. Values of all
      // frames are pooled, so 11 frames give 44, 22 and 33 values.
      groups[id <= 3 ? 0 : id <= 5 ? 1 : 2].push_back(f.errors[i].value_or(1.0));
    }
    if (f.fitError)
      fits.push_back(*f.fitError);
    else
      ++refused;
  }
  char line[256];
  // Without a single fit both fit columns are NaN; the check also keeps the end iterator of an
  // empty list from being dereferenced.
  std::snprintf(line, sizeof line, "%s, %zu, %.3f, %.3f, %.3f, %.1f, %.1f, %d\n", movie.c_str(),
                frames.size(), median(groups[0]), median(groups[1]), median(groups[2]),
                median(fits),
                fits.empty() ? std::nan("") : *std::max_element(fits.begin(), fits.end()), refused);
  return line;
}

} // namespace posekit::acquisition
