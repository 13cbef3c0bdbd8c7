#pragma once
// The cameras of the engines' tests: an image-push camera of 640 x 480 grey
// frames at 30 Hz through the 55 degree lens the camera factory makes.

#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/image/LensParameters.h"

#include <memory>

namespace engines_testing {

/// GRAY_8U, 30 Hz, 640 x 480.
CameraPack::VideoFormat pushCameraFormat();

/// The 55 degree lens of a 640 x 480 camera, as the factory makes it (negative focal length).
ov::image::coords::LensParameters fieldOfViewLens();

/// A stopped image-push camera of pushCameraFormat through the lens, with room for 2 frames.
std::shared_ptr<CameraPack::ImagePushCamera> pushCamera();
std::shared_ptr<CameraPack::ImagePushCamera> pushCamera(const ov::image::coords::LensParameters& lens);

} // namespace engines_testing
