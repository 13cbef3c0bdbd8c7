/*
 * Renders a grey camera picture of a head with two dark eyebrow bands by tracing a ray through
 * each pixel into head space, then wraps it for the tracking code. Eye corners place one rectangle
 * per eyebrow, and the model's curves are laid on those rectangles. The same curve function feeds
 * both the picture and the eyebrow landmarks, so the two agree for a given scene. A search result
 * is built around the picture first, and the pipeline item takes its image and face landmarks from
 * that result. The eyebrow model is shared by all of these steps and loaded once.
 */
#include "DrawnBrows.h"

#include "DrawnLips.h"
#include "EyebrowModel.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"
#include "posekit/facetrackers/EyebrowUtilities.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/videopipe/VideoData.h"

#include <QtCore/QDataStream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace posekit::test {

using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

// The size goes into the image and its lens parameters, where the centre (319.5, 239.5) is the
// middle of this grid, so they have to change together.
constexpr int kCols = 640;
constexpr int kRows = 480;
constexpr double kBrowHalfWidth = 0.0025;
// Distances are taken to these samples and not to segments between them, so the spacing has to
// stay well below the band's width or the band falls apart into dots.
constexpr unsigned kCurveSamples = 60;

// Stays within 150 ± 20, far above the eyebrow value 45. It depends on head coordinates alone, so
// the pattern moves with the head when the pose changes.
double skinTexture(const dVector3& h)
{
  // Smooth, low-contrast shading: enough structure for the matches, none that looks like a brow.
  return 150.0 + 12.0 * std::sin(h[0] * 900.0) * std::cos(h[1] * 700.0) + 8.0 * std::sin((h[0] + h[1]) * 1500.0);
}

dVector3 onRectangle(const std::vector<dVector3>& corners, const dVector2& uv)
{
  // Corner 0 is the origin, corner 1 the end of the u edge and corner 3 the end of the v edge.
  // Corner 2 is not read: (1, 1) lands on it when the rectangle is a parallelogram.
  return corners[0] + (corners[1] - corners[0]) * uv[0] + (corners[3] - corners[0]) * uv[1];
}

// The eyebrow curves in each rectangle's normalised coordinates.
std::array<std::vector<dVector2>, 2> curves(const std::vector<double>& shape, unsigned count)
{
  // The count reaches the model as the length of these vectors, so they are sized before the call.
  // A shape the model refuses ends in an exception instead of a picture of a broken curve.
  std::array<std::vector<dVector2>, 2> out{std::vector<dVector2>(count), std::vector<dVector2>(count)};
  if (!syntheticEyebrowModel().computeEyebrowPoints(shape, out[0], out[1]))
    throw std::invalid_argument("drawn eyebrow shape out of x order");
  return out;
}

} // namespace

std::vector<dVector3> BrowScene::mirroredEyeCorners()
{
  // Points 2k and 2k + 1 belong to eye k. The second eye runs from 0.048 down to 0.018, unlike
  // eyeCornerPoints in DrawnFaceFrames.cpp, where both eyes run towards larger x.
  return {{-0.048, 0.03, 0.0}, {-0.018, 0.03, 0.0}, {0.048, 0.03, 0.0}, {0.018, 0.03, 0.0}};
}

ov::projgeom::Euclidean3D<double> BrowScene::browHeadPose(double yaw, const dVector3& shift)
{
  // Half-angle quaternion about y, scalar first; yaw 0 gives the identity (1, 0, 0, 0).
  const ov::projgeom::RotationQuaternion<double> q(std::cos(yaw / 2), 0.0, std::sin(yaw / 2), 0.0);
  return ov::projgeom::Euclidean3D<double>(q, dVector3(0.0, -0.005, 0.45) + shift);
}

const FaceTrackerPack::EyebrowPCAShapeModel& syntheticEyebrowModel()
{
  // Read on first use and kept until the program ends, so callers may hold the returned reference.
  static const FaceTrackerPack::EyebrowPCAShapeModel model = [] {
    FaceTrackerPack::EyebrowPCAShapeModel m;
    const QByteArray bytes = syntheticEyebrowModelFile();
    QDataStream in(bytes);
    in >> m;
    return m;
  }();
  return model;
}

std::array<std::vector<dVector3>, 2> browRectangles(const std::vector<dVector3>& eye_corners)
{
  const auto& model = syntheticEyebrowModel();
  const ov::vector::iVector2 size(static_cast<int>(model.rectangleSize()[0]), static_cast<int>(model.rectangleSize()[1]));
  std::array<std::vector<dVector3>, 2> out;
  // The checked access makes fewer than four eye corners throw. The normal is a required output
  // that is dropped here, as drawnBrowImage derives its own from the corners.
  for (std::size_t k = 0; k < 2; ++k) {
    dVector3 normal;
    FaceTrackerPack::computeEyebrowRectangle(eye_corners.at(2 * k), eye_corners.at(2 * k + 1), model.rectangleOffset(),
                                             size, model.sideShift(), model.planeTilt(), normal, out[k]);
  }
  return out;
}

std::array<std::vector<dVector3>, 2> browCurvePoints(const std::vector<dVector3>& eye_corners,
                                                     const std::vector<double>& shape, unsigned count)
{
  const auto rectangles = browRectangles(eye_corners);
  const auto uv = curves(shape, count);
  std::array<std::vector<dVector3>, 2> out;
  for (std::size_t k = 0; k < 2; ++k)
    for (const dVector2& p : uv[k])
      out[k].push_back(onRectangle(rectangles[k], p));
  return out;
}

std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> drawnBrowImage(const BrowScene& scene)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(kCols, kRows));
  image->setLensParameters(ov::image::coords::LensParameters(600, 600, 319.5, 239.5, 0, 0, kCols, kRows));
  // Lips come first because drawLips writes the whole image. The loop below then replaces just the
  // pixels on an eyebrow rectangle.
  if (scene.mouth)
    drawLips(*image, scene.pose, scene.mouth, scene.restMouth);
  const auto rectangles = browRectangles(scene.eyeCorners);
  const auto brows = browCurvePoints(scene.eyeCorners, scene.shape, kCurveSamples);
  // A rectangle prepared for ray tests. Dividing a dot product with an edge by that edge's squared
  // length gives a coordinate from 0 to 1: a point 0.01 along an edge of 0.04 gives 0.0004 /
  // 0.0016 = 0.25. This relies on the two edges being perpendicular.
  struct PlaneFrame
  {
    dVector3 origin, u, v, normal;
    double u_length2, v_length2;
  };
  PlaneFrame planes[2];
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& c = rectangles[k];
    planes[k].origin = c[0];
    planes[k].u = c[1] - c[0];
    planes[k].v = c[3] - c[0];
    planes[k].normal = ov::vector::ops::cross(planes[k].u, planes[k].v);
    planes[k].normal.unify();
    planes[k].u_length2 = planes[k].u.squaredLength();
    planes[k].v_length2 = planes[k].v.squaredLength();
  }
  const auto& pose = scene.pose;
  // The camera centre in head coordinates, the common start of the rays. Working in head space
  // leaves the planes and curve samples untouched by the pose.
  const dVector3 origin = pose.inverseTransformPoint(image->transformChain().w_from_c(dVector3(0, 0, 0)));
  for (int y = 0; y < kRows; ++y) {
    std::uint8_t* row = image->rowPointer(y);
    for (int x = 0; x < kCols; ++x) {
      // A direction is rotated but not translated, unlike the origin above.
      const dVector3 d = pose.rotation().rotateInverse(image->w_dir_p(dVector2(x, y)));
      double value = 60.0;
      // Stays at the maximum for a pixel off both rectangles, so such a pixel cannot pass the band
      // test.
      double nearest = std::numeric_limits<double>::max();
      bool on_plane = false;
      for (std::size_t k = 0; k < 2; ++k) {
        const PlaneFrame& f = planes[k];
        const double denominator = ov::vector::ops::dot(d, f.normal);
        if (std::fabs(denominator) < 1e-12)
          continue;
        // Solves dot(origin + s · d − f.origin, normal) = 0 for s; rays nearly parallel to the
        // plane were skipped above.
        const double s = ov::vector::ops::dot(f.origin - origin, f.normal) / denominator;
        const dVector3 h = origin + d * s;
        const double u = ov::vector::ops::dot(h - f.origin, f.u) / f.u_length2;
        const double v = ov::vector::ops::dot(h - f.origin, f.v) / f.v_length2;
        if (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0)
          continue;
        // Where both rectangles cover a pixel, the first one gives the skin value.
        if (!on_plane) {
          value = skinTexture(h);
          on_plane = true;
        }
        // Measured on the plane in head space, so the band keeps its width on the head under any
        // yaw. Samples of eyebrow k count just inside rectangle k, which cuts the band at the
        // rectangle's border.
        for (const dVector3& b : brows[k])
          nearest = std::min(nearest, (b - h).length());
      }
      // The band wins over skin. Off the rectangles, a scene with lips keeps what drawLips wrote,
      // and one without gets skin on the plane z = -0.02: from a camera at z = -0.45 looking
      // straight ahead, s is 0.43.
      if (nearest < kBrowHalfWidth)
        value = 45.0;
      else if (!on_plane && scene.mouth)
        continue;
      else if (!on_plane)
        value = skinTexture(origin + d * ((-0.02 - origin[2]) / d[2]));
      row[x] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
  return image;
}

std::shared_ptr<ov::facesearch::FaceSearcherResult> browSearchResult(const BrowScene& scene)
{
  auto result = std::make_shared<ov::facesearch::FaceSearcherResult>();
  result->faceOutputData = std::make_shared<ov::eod::FaceOutputDataV2>();
  auto& face = *result->faceOutputData;
  if (scene.mouth)
    setLipLandmarks(face, *scene.mouth);
  // The corners are stored in head coordinates, while the eyebrow landmarks further down are
  // pixels.
  for (std::int32_t id = 0; id < 4; ++id) {
    const dVector3& p = scene.eyeCorners.at(static_cast<std::size_t>(id));
    face.setLandmark({id, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), 0.0f, 0.0f});
  }
  result->headOutputData = std::make_shared<ov::eod::HeadOutputDataV2>();
  ov::facesearch::setHeadPoseOfOutputData(*result->headOutputData, scene.pose);
  const auto image = drawnBrowImage(scene);
  const auto control = browCurvePoints(scene.eyeCorners, scene.shape, 3);
  // Ids are 300 + 100k + j, so the last point of the second eyebrow is 402.
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t j = 0; j < 3; ++j)
      result->landmarks[static_cast<int>(300 + 100 * k + j)] =
          image->p_from_w(scene.pose.transformPoint(control[k][j]));
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  result->videoFrame = frame;
  return result;
}

std::shared_ptr<VideoPipePack::VideoData> faceTrackerItem(const std::shared_ptr<const ov::image::ImageBase>& image,
                                                          const ov::projgeom::Euclidean3D<double>& pose,
                                                          int tracker_state, const ov::eod::FaceOutputDataV2& face,
                                                          std::uint32_t frame_number)
{
  // Image and number are set before the frame is made read-only.
  auto video_frame = std::make_shared<CameraPack::VideoFrame>();
  video_frame->setSourceImage(image);
  video_frame->setFrameNumber(frame_number);
  video_frame->setReadOnly();
  auto item = VideoPipePack::VideoData::create(1);
  item->setVideoFrames({video_frame});
  const auto eod = item->engineOutputData();
  eod->addNewSubObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
  eod->addNewSubObject<ov::eod::EngineStateOutputData>(ov::eod::EngineStateOutputData::OBJECT_ID)
      ->addNewSubObject<ov::eod::HeadTrackerStateOutputData>(ov::eod::HeadTrackerStateOutputData::OBJECT_ID)
      ->setState(tracker_state);
  ov::facesearch::setHeadPoseOfOutputData(*eod->ensureHeadOutputData(), pose);
  // Copies the landmarks one by one into the item's own record; nothing else of `face` is carried
  // over.
  const auto record = eod->ensureFaceOutputData();
  for (const auto& entry : face.landmarks())
    record->setLandmark(entry.second);
  return item;
}

std::shared_ptr<VideoPipePack::VideoData> drawnBrowFrame(const BrowScene& scene, int tracker_state, bool with_result)
{
  // Built even without with_result, because the image and the landmarks are taken from it.
  const auto result = browSearchResult(scene);
  const auto item = faceTrackerItem(result->videoFrame->sourceImage().sourceImage(), scene.pose, tracker_state,
                                    *result->faceOutputData);
  // Stored under the exact shared_ptr type named here; the item then shares ownership of the
  // result.
  if (with_result)
    item->extraData().insert<std::shared_ptr<ov::facesearch::FaceSearcherResult>>(result);
  return item;
}

} // namespace posekit::test
