#pragma once
// Frames, poses and searchers shared by the head tracker's tests.

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/headtracker/tests/support/GroundTruthFaceSearcher.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace headtracker_testing {

/// A bundle list whose models are not installed: the searcher it builds is
/// disabled, and finds nothing.
inline constexpr const char* kUninstalledSet = "facesearchv2_level0=missing;facesearchv2_level1=missing";
inline constexpr const char* kOtherUninstalledSet = "facesearchv2_level0=absent;facesearchv2_level1=absent";

/// Frame number: a 320 x 240 grey frame with the synthetic views' chain (no
/// camera pose: the world is the camera frame), at up time number / 30 s.
inline std::shared_ptr<ov::camera::VideoFrame> greyFrame(std::uint32_t number, unsigned char grey = 90)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(320, 240));
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      image->rowPointer(y)[x] = grey;
  image->setImageTransformChain(headmodel_test::syntheticViewChain());
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  frame->setFrameNumber(number);
  frame->setUpTime(ov::timer::PreciseTimeValue(1.0 + number / 30.0));
  return frame;
}

inline ov::projgeom::dEuclidean3D headAt(double x, double y, double z)
{
  return ov::projgeom::dEuclidean3D(ov::projgeom::RotationQuaternion<double>(),
                                    ov::vector::dVector3(x, y, z));
}

/// Eight head-frame landmarks about the size of a face.
inline std::vector<ov::vector::dVector3> faceLandmarks()
{
  return {{0.045, 0.03, -0.01}, {0.015, 0.03, -0.015}, {-0.015, 0.03, -0.015}, {-0.045, 0.03, -0.01},
          {0.025, -0.05, -0.01}, {-0.025, -0.05, -0.01}, {0.0, 0.0, -0.04},     {0.0, -0.08, -0.01}};
}

/// A ground-truth searcher that sees the head at w_RT_h in every frame.
inline std::shared_ptr<GroundTruthFaceSearcher> steadyHeadSearcher(const ov::projgeom::dEuclidean3D& w_RT_h,
                                                                   int frames_without_face)
{
  return std::make_shared<GroundTruthFaceSearcher>(
      [w_RT_h](const ov::camera::VideoFrame&) { return std::optional(w_RT_h); }, faceLandmarks(),
      frames_without_face);
}

} // namespace headtracker_testing
