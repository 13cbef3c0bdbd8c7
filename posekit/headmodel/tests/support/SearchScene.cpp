/*
 * Builds the inputs for searching a head in a camera frame: a camera chain, a textured head, a
 * pose at a chosen depth and yaw, and a frame rendered from them. The chain and the pose both use
 * kCameraZ, so a depth is measured from the same camera that renders the frame. The head is built
 * once by the caller and passed in.
 */
#include "posekit/headmodel/tests/support/SearchScene.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/LensParameters.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include <cmath>
#include <cstdint>

namespace headmodel_test {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

// The focal length follows the width, 300 pixels for 320 and 600 for 640, so the horizontal field
// of view is the same at every frame size.
ov::image::coords::ImageTransformChain searchFrameChain(int width, int height)
{
  const double f = width * 15.0 / 16.0;
  ov::image::coords::ImageTransformChain chain(
      ov::image::coords::LensParameters(f, f, width / 2.0, height / 2.0, 0, 0, width, height));
  chain.setWorldToCameraTransform(ov::geom::Transform3DParameters(0, 0, 1, 0, 0, 0, kCameraZ));
  return chain;
}

std::shared_ptr<RenderedHeadModelPack::HeadModelV1> texturedSearchHead()
{
  // Half a turn about X makes the face look down the view camera's axis.
  auto view = syntheticView(dEuclidean3D(dEuclidean3D::Quaternion(0.0, 1.0, 0.0, 0.0), dVector3(0.0, 0.0, 0.5)));
  // The fixed seed gives the same texture on every run; the unsigned arithmetic wraps modulo 2^32.
  std::uint32_t state = 12345;
  // With 8-pixel blocks this covers a view of up to 320 x 240; a larger one would index past the
  // array.
  std::uint8_t blocks[30][40];
  for (auto& row : blocks)
    for (std::uint8_t& b : row) {
      state = state * 1664525u + 1013904223u;
      // Maps the top byte to 30 to 230: 0 gives 30, 128 gives 130 and 255 gives 230.
      b = static_cast<std::uint8_t>(30 + (state >> 24) * 200 / 255);
    }
  for (int y = 0; y < view.rows(); ++y)
    for (int x = 0; x < view.cols(); ++x)
      for (int c = 0; c < 3; ++c)
        view.rowPointer(y)[3 * x + c] = blocks[y / 8][x / 8];
  auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  model->addView(view);
  return model;
}

// The yaw is in radians about the Y axis, halved for the quaternion; a yaw of 0 gives the identity
// rotation. A greater depth lowers z.
dEuclidean3D faceOnPose(double depth, double yaw)
{
  return dEuclidean3D(dEuclidean3D::Quaternion(std::cos(yaw / 2), 0.0, std::sin(yaw / 2), 0.0),
                      dVector3(0.0, 0.0, kCameraZ - depth));
}

std::shared_ptr<CameraPack::VideoFrame>
renderedSearchFrame(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head,
                    const dEuclidean3D& pose, int width, int height)
{
  RenderedHeadModelPack::TexturedMeshRenderer renderer;
  renderer.setRenderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>());
  renderer.setHeadModel(head);
  ov::image::Image<ov::image::GRAY_8U> target(ov::vector::iVector2(width, height));
  target.setImageTransformChain(searchFrameChain(width, height));
  // Held by a shared pointer because the returned frame refers to it after this function's locals,
  // mask and depth included, are gone.
  auto rendered = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>();
  ov::image::Image<ov::image::GRAY_8U> mask;
  ov::image::Image<ov::image::GRAY_32F> depth;
  renderer.render(target, pose, 0, *rendered, mask, depth);
  auto frame = std::make_shared<CameraPack::VideoFrame>();
  frame->setSourceImage(rendered);
  return frame;
}

} // namespace headmodel_test
