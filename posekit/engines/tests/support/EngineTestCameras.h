#pragma once
// The camera of the engines' tests: an image-push camera of 640 x 480 grey frames at 30 Hz
// through the 55 degree lens, as the camera factory makes that lens (its focal length is
// negative).

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/LensParameters.h"

#include <memory>

namespace engines_test {

inline const CameraPack::VideoFormat kFormat(ov::image::GRAY_8U, 30.0, 640, 480);

inline ov::image::coords::LensParameters fieldOfViewLens()
{
  ov::image::coords::LensParameters lens;
  CameraPack::CameraFactory::createLensParameters(55, 640, 480, lens);
  return lens;
}

/// Stopped, in kFormat, with room for two frames, through the lens.
inline std::shared_ptr<CameraPack::ImagePushCamera> pushCamera(const ov::image::coords::LensParameters& lens)
{
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {kFormat}, "", "", 55.0f);
  auto camera =
      std::make_shared<CameraPack::ImagePushCamera>(info, lens, ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(kFormat);
  camera->setBufferCapacity(2);
  return camera;
}

/// pushCamera through fieldOfViewLens.
inline std::shared_ptr<CameraPack::ImagePushCamera> pushCamera() { return pushCamera(fieldOfViewLens()); }

} // namespace engines_test
