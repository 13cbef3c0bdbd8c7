/*
 * Builds an image-push camera that is configured but not started: one format serves both its
 * description and its active setting, and the lens is either the caller's or the default 55 degree
 * one.
 */
#include "posekit/engines/tests/support/EngineTestCameras.h"

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/CameraInstanceInfo.h"
#include "posekit/image/ImageCode.h"

namespace engines_testing {

CameraPack::VideoFormat pushCameraFormat() { return CameraPack::VideoFormat(ov::image::GRAY_8U, 30.0, 640, 480); }

ov::image::coords::LensParameters fieldOfViewLens()
{
  ov::image::coords::LensParameters lens;
  CameraPack::CameraFactory::createLensParameters(55, 640, 480, lens);
  return lens;
}

// The 55 in the info is fixed: a caller's own lens goes to the camera's constructor and leaves
// that figure as it is.
std::shared_ptr<CameraPack::ImagePushCamera> pushCamera(const ov::image::coords::LensParameters& lens)
{
  const CameraPack::VideoFormat format = pushCameraFormat();
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f);
  auto camera =
      std::make_shared<CameraPack::ImagePushCamera>(info, lens, ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(format);
  camera->setBufferCapacity(2);
  return camera;
}

std::shared_ptr<CameraPack::ImagePushCamera> pushCamera() { return pushCamera(fieldOfViewLens()); }

} // namespace engines_testing
