#pragma once
// Test support of the pose search: the synthetic textured head (one view with a random
// block texture) and camera frames rendered from it off screen, as pyramids for the head
// pose evaluator and as video frames for the searcher. Needs an OpenGL renderer (Mesa's
// software one in the tests) and installSyntheticHeadModel.

#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"

#include <memory>

namespace CameraPack {
class VideoFrame;
}
namespace ov::image {
class ImagePyramid;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace headmodel_test {

/// A pinhole chain of width × height pixels with focal length width × 15 / 16, its camera
/// at world (0, 0, kCameraZ) looking down the world's −z axis (turned half about y).
///
/// The synthetic face lies towards its head's +z, so that the camera sees it when the head's
/// z axis points at the camera. Seen from this camera, such a head keeps the world's axes:
/// its poses are small Euler angles at a positive world depth, as the pose matrix holds them.
ov::image::coords::ImageTransformChain searchFrameChain(int width, int height);
constexpr double kCameraZ = 1.1;

/// The synthetic head model with one view facing its camera at 0.5 m, textured with blocks
/// of 8 view pixels of random grey.
std::shared_ptr<RenderedHeadModelPack::HeadModelV1> texturedSearchHead();

/// The head-to-world pose of the synthetic head facing the search camera from depth metres
/// in front of it, turned by yaw radians about the vertical.
ov::projgeom::dEuclidean3D faceOnPose(double depth, double yaw = 0.0);

/// The head rendered at pose (head to world) into a grey frame of width × height
/// pixels with searchFrameChain.
std::shared_ptr<CameraPack::VideoFrame>
renderedSearchFrame(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head,
                    const ov::projgeom::dEuclidean3D& pose, int width = 640, int height = 480);

} // namespace headmodel_test
