/*
 * Paints faces of uniform skin with two eyes of chosen openness and packs them into pipeline
 * items. The eye corners are moved by the head pose and projected to pixels, and each eye is then
 * drawn in image space between its two projected corners. The corner table used for drawing also
 * supplies the face record's landmarks, so picture and record match. The scene's flags decide
 * which records an item carries, which gives frames with parts left out. A single eye can also be
 * drawn straight into a small image, with no camera or pose involved.
 */
#include "DrawnFaceFrames.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/image/LensParameters.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>
#include <cmath>

namespace posekit::test {

namespace {

using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::dVector2;
using ov::vector::dVector3;

// Shared by the image, the row fill and the lens parameters, whose centre is the middle of this
// grid.
constexpr int kCols = 640;
constexpr int kRows = 480;

/// Draws an eye between the corners a and b (pixels) into the image: a sclera ellipse of
/// height 0.45 L x openness (L half the corner distance) with a dark iris, or a dark lid line
/// when closed.
void drawEye(Image<GRAY_8U>& image, const dVector2& a, const dVector2& b, double openness, int skin)
{
  // Sets up a frame along the line from a to b, so a tilted eye is drawn tilted. The two corners
  // must differ, as their distance is a divisor. For (14.08, 22) and (49.92, 22) the centre is
  // (32, 22) and the half length 17.92.
  const double cx = 0.5 * (a[0] + b[0]);
  const double cy = 0.5 * (a[1] + b[1]);
  const double ux = (b[0] - a[0]);
  const double uy = (b[1] - a[1]);
  const double length = std::hypot(ux, uy);
  const double half = 0.5 * length;
  const double dx = ux / length;
  const double dy = uy / length;
  const double height = std::max(0.45 * half * openness, 0.0);
  // The box reaches half a length plus 2 pixels in all directions, enough for any tilt, and is
  // clipped to the image. For the 64 x 40 eye image it is x 12 to 52 and y 2 to 39, the last cut
  // down from 42.
  const int x0 = std::max(0, int(std::floor(cx - half - 2)));
  const int x1 = std::min(image.cols() - 1, int(std::ceil(cx + half + 2)));
  const int y0 = std::max(0, int(std::floor(cy - half - 2)));
  const int y1 = std::min(image.rows() - 1, int(std::ceil(cy + half + 2)));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // Along and across the eye's axis, in units of the half length.
      const double s = ((x - cx) * dx + (y - cy) * dy) / half;
      // For a level eye with a on the left, positive t points down the image.
      const double t = (-(x - cx) * dy + (y - cy) * dx) / half;
      int value = skin;
      if (std::fabs(s) <= 1.0) {
        // Half height of the opening at s, in half lengths: fully open it is 0.45 in the middle
        // and 0.36 at s = 0.6.
        const double lid = 0.45 * openness * std::sqrt(std::max(0.0, 1.0 - s * s));
        // The iris has radius 0.4, so it shows whole at openness 1 and is cut by the lids at 0.5,
        // where the opening reaches 0.225. At openness 0 the height test fails and the dark line
        // around t = 0 is all that remains.
        if (height > 0.0 && std::fabs(t) <= lid)
          value = (s * s + t * t <= 0.16) ? 40 : 215;
        else if (std::fabs(t - lid) <= 0.08)
          value = 60;
      }
      // Skin is written too, over the whole box, so the boxes of two eyes must not overlap or the
      // later eye wipes out part of the earlier one.
      image.pixelAt(x, y).set(static_cast<std::uint8_t>(std::clamp(value, 0, 255)));
    }
  }
}

ov::projgeom::Euclidean3D<double> headPose(const FaceScene& scene)
{
  return ov::projgeom::Euclidean3D<double>(
      ov::projgeom::Euclidean3D<double>::Quaternion(1.0, 0.0, 0.0, 0.0), scene.headPosition);
}

} // namespace

const std::vector<dVector3>& eyeCornerPoints()
{
  // Both pairs run towards larger x, which makes the across axis in drawEye point the same way for
  // both eyes.
  static const std::vector<dVector3> corners{
      {-0.048, 0.03, 0.0}, {-0.018, 0.03, 0.0}, {0.018, 0.03, 0.0}, {0.048, 0.03, 0.0}};
  return corners;
}

const std::vector<dVector3>& eyelidPoints()
{
  // Midway between the corners, as (0.018 + 0.048) / 2 = 0.033. These points are fixed and do not
  // follow the scene's openness.
  static const std::vector<dVector3> lids{
      {-0.033, 0.036, 0.0}, {-0.033, 0.025, 0.0}, {0.033, 0.036, 0.0}, {0.033, 0.025, 0.0}};
  return lids;
}

std::shared_ptr<Image<GRAY_8U>> drawnFaceImage(const FaceScene& scene)
{
  auto image = std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(kCols, kRows));
  // Has to precede the projections below, which go through the image's chain.
  image->setLensParameters(
      ov::image::coords::LensParameters(600, 600, 319.5, 239.5, 0, 0, kCols, kRows));
  for (int y = 0; y < kRows; ++y)
    std::fill(image->rowPointer(y), image->rowPointer(y) + kCols,
              static_cast<std::uint8_t>(scene.skin));
  const ov::projgeom::Euclidean3D<double> pose = headPose(scene);
  const auto& corners = eyeCornerPoints();
  for (std::size_t e = 0; e < 2; ++e) {
    // With the head at (0, 0, 0.5), corner 0 lands at x = 319.5 − 600 · 0.048 / 0.5 = 261.9, and
    // an eye is 36 pixels long.
    const dVector2 a = image->p_from_w(pose.transformPoint(corners[2 * e]));
    const dVector2 b = image->p_from_w(pose.transformPoint(corners[2 * e + 1]));
    drawEye(*image, a, b, scene.openness[e], scene.skin);
  }
  return image;
}

std::shared_ptr<VideoPipePack::VideoData> drawnFaceFrame(const FaceScene& scene)
{
  auto frame = std::make_shared<CameraPack::VideoFrame>();
  frame->setSourceImage(drawnFaceImage(scene));
  frame->setReadOnly();
  auto item = VideoPipePack::VideoData::create(1);
  item->setVideoFrames({frame});

  const std::shared_ptr<ov::eod::EngineOutputData> eod = item->engineOutputData();
  // The tracker state sits inside the engine record, so without engineState the value of
  // trackerState has no effect.
  if (scene.engineState) {
    const auto engine = eod->addNewSubObject<ov::eod::EngineStateOutputData>(
        ov::eod::EngineStateOutputData::OBJECT_ID);
    engine->setState(1);
    if (scene.trackerState >= 0)
      engine
          ->addNewSubObject<ov::eod::HeadTrackerStateOutputData>(
              ov::eod::HeadTrackerStateOutputData::OBJECT_ID)
          ->setState(scene.trackerState);
  }
  if (scene.head)
    ov::facesearch::setHeadPoseOfOutputData(*eod->ensureHeadOutputData(), headPose(scene));
  // The face record is created even when both landmark flags are off, which gives a frame with a
  // record but no landmarks from here.
  const auto face = eod->ensureFaceOutputData();
  if (scene.cornerLandmarks)
    for (std::int32_t id = 0; id < 4; ++id) {
      const dVector3& p = eyeCornerPoints()[std::size_t(id)];
      face->setLandmark({id, float(p[0]), float(p[1]), float(p[2]), 0.0f, 0.0f});
    }
  if (scene.lidLandmarks) {
    // Same order as eyelidPoints: 601 and 602 for eye 0, 701 and 702 for eye 1.
    const std::int32_t ids[] = {601, 602, 701, 702};
    for (std::size_t k = 0; k < 4; ++k) {
      const dVector3& p = eyelidPoints()[k];
      face->setLandmark({ids[k], float(p[0]), float(p[1]), float(p[2]), 0.0f, 0.0f});
    }
  }
  return item;
}

Image<GRAY_8U> drawnEyeImage(double openness, int skin)
{
  Image<GRAY_8U> image(ov::vector::iVector2(64, 40));
  for (int y = 0; y < 40; ++y)
    std::fill(image.rowPointer(y), image.rowPointer(y) + 64, static_cast<std::uint8_t>(skin));
  // The corners lie symmetrically about x = 32, the middle of the image's width.
  drawEye(image, dVector2(14.08, 22.0), dVector2(49.92, 22.0), openness, skin);
  return image;
}

} // namespace posekit::test
