#pragma once
// Frames of the overlay tests and the benchmark: one 640 x 480 camera with a pinhole lens
// (focal length 600) and a root record whose face sets hold faces in front of it, with
// the 38 landmarks at plausible head coordinates (metres; the subject's right on +x, y
// up, the face looking towards -z). Header-only.

#include "posekit/engines/tests/outputs/EngineFrames.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/image/Image.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/outputdata/FaceLandmarkIds.h"

#include <cmath>
#include <map>

namespace engines_test {

inline constexpr int kCols = 640;
inline constexpr int kRows = 480;

/// Head coordinates of the landmarks: eye corners 0 to 3, mouth corners 4 and 5, nose 6
/// and 7, the lips, brows, bridge, chin and lids around them.
inline const std::map<std::int32_t, ov::vector::dVector3>& landmarkPositions()
{
  using V = ov::vector::dVector3;
  static const std::map<std::int32_t, V> positions = [] {
    std::map<std::int32_t, V> p{
        {0, V(0.045, 0.0, 0.010)},     {1, V(0.015, 0.0, 0.004)},     {2, V(-0.015, 0.0, 0.004)},
        {3, V(-0.045, 0.0, 0.010)},    {4, V(0.025, -0.070, -0.002)}, {5, V(-0.025, -0.070, -0.002)},
        {6, V(0.012, -0.045, -0.010)}, {7, V(-0.012, -0.045, -0.010)}, {8, V(0.0, -0.040, -0.030)},
        {9, V(0.0, -0.020, -0.015)},   {10, V(0.0, 0.0, -0.005)},     {11, V(0.0, -0.120, 0.0)},
        {100, V(0.015, -0.062, -0.010)}, {101, V(0.0, -0.060, -0.012)}, {102, V(-0.015, -0.062, -0.010)},
        {103, V(-0.015, -0.080, -0.008)}, {104, V(0.0, -0.083, -0.010)}, {105, V(0.015, -0.080, -0.008)},
        {300, V(0.055, 0.022, 0.008)},  {301, V(0.035, 0.028, 0.000)},  {302, V(0.015, 0.022, -0.004)},
        {400, V(-0.055, 0.022, 0.008)}, {401, V(-0.035, 0.028, 0.000)}, {402, V(-0.015, 0.022, -0.004)},
        {600, V(0.030, 0.0, 0.002)},    {601, V(0.030, 0.006, 0.0)},    {602, V(0.030, -0.005, 0.0)},
        {700, V(-0.030, 0.0, 0.002)},   {701, V(-0.030, 0.006, 0.0)},   {702, V(-0.030, -0.005, 0.0)}};
    for (int k = 0; k < 8; ++k) {
      const double a = 3.14159265358979 * k / 4.0;
      p.emplace(200 + k, V(0.018 * std::cos(a), -0.071 + 0.005 * std::sin(a), -0.006));
    }
    return p;
  }();
  return positions;
}

/// The camera's image of the frames: grey, 640 x 480, focal length 600, centred.
inline std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> cameraImage(int rows = kRows)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(kCols, rows));
  image->setLensParameters(ov::image::coords::LensParameters(600, 600, (kCols - 1) / 2.0, (rows - 1) / 2.0, 0, 0,
                                                             kCols, rows));
  return image;
}

/// A head pose 0.6 m in front of the camera, face towards it, turned a little.
inline ov::projgeom::Euclidean3D<double> facingPose(double x = 0.0)
{
  ov::eod::HeadOutputDataV2 head;
  // Upright: the head's y (up) is the camera's -y, its x (the subject's right) the camera's -x.
  head.setRotationEuler({0.1, -0.15, 3.14159265358979 + 0.05});
  head.setPos({x, 0.01, 0.6});
  return ov::facesearch::headPoseFromOutputData(head);
}

/// Adds a face set with a head at the pose (tracked or not) and a face record of the
/// given id with the landmarks (all of landmarkPositions when none are named).
inline std::shared_ptr<ov::eod::FaceSetOutputData> addFace(ov::eod::EngineOutputData& root, std::int32_t face_id,
                                                           const ov::projgeom::Euclidean3D<double>& pose,
                                                           bool tracked = true,
                                                           const std::vector<std::int32_t>& without = {})
{
  using namespace ov::eod;
  const auto face_set = root.addNewSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
  const auto head = face_set->addNewSubObject<HeadOutputDataV2>(HeadOutputDataV2::OBJECT_ID);
  head->setTrackState(tracked ? 1 : 0);
  ov::facesearch::setHeadPoseOfOutputData(*head, pose);
  const auto face = face_set->addNewSubObject<FaceOutputDataV2>(FaceOutputDataV2::OBJECT_ID);
  face->setFaceId(face_id);
  for (const auto& [id, h] : landmarkPositions())
    if (std::find(without.begin(), without.end(), id) == without.end())
      face->setLandmark({id, static_cast<float>(h.x()), static_cast<float>(h.y()), static_cast<float>(h.z()), 0, 0});
  return face_set;
}

/// An item of one camera with cameraImage and a root record of timing and head tracker
/// state `state`, without faces.
inline std::shared_ptr<VideoPipePack::VideoData> cameraFrame(std::uint32_t number, std::int32_t state = 4,
                                                             int rows = kRows)
{
  using namespace ov::eod;
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setFrameNumber(number);
  frame->setSourceImage(cameraImage(rows));
  std::shared_ptr<VideoPipePack::VideoData> item = VideoPipePack::VideoData::create(1);
  item->setVideoFrames({frame});
  const std::shared_ptr<EngineOutputData> root = item->engineOutputData();
  root->setFrameNumber(number);
  root->addNewSubObject<TimingOutputData>(TimingOutputData::OBJECT_ID);
  const auto engine = root->addNewSubObject<EngineStateOutputData>(EngineStateOutputData::OBJECT_ID);
  engine->setState(1);
  engine->addNewSubObject<HeadTrackerStateOutputData>(HeadTrackerStateOutputData::OBJECT_ID)->setState(state);
  return item;
}

} // namespace engines_test
