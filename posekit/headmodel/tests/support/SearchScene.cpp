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

ov::image::coords::ImageTransformChain searchFrameChain(int width, int height)
{
  const double f = width * 15.0 / 16.0;
  return ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(f, f, width / 2.0, height / 2.0, 0, 0, width, height));
}

std::shared_ptr<RenderedHeadModelPack::HeadModelV1> texturedSearchHead()
{
  auto view = syntheticView(faceOnPose(0.5));
  std::uint32_t state = 12345;
  std::uint8_t blocks[30][40];
  for (auto& row : blocks)
    for (std::uint8_t& b : row) {
      state = state * 1664525u + 1013904223u;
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

dEuclidean3D faceOnPose(double depth, double yaw)
{
  // Half a turn about X makes the synthetic face, which lies towards +z, face the camera;
  // the yaw then turns it about the camera's vertical.
  const dEuclidean3D::Quaternion turn(0.0, 1.0, 0.0, 0.0);
  const dEuclidean3D::Quaternion about_y(std::cos(yaw / 2), 0.0, std::sin(yaw / 2), 0.0);
  dEuclidean3D::Quaternion q = about_y;
  q.multiply(turn);
  return dEuclidean3D(q, dVector3(0.0, 0.0, depth));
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
  auto rendered = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>();
  ov::image::Image<ov::image::GRAY_8U> mask;
  ov::image::Image<ov::image::GRAY_32F> depth;
  renderer.render(target, pose, 0, *rendered, mask, depth);
  auto frame = std::make_shared<CameraPack::VideoFrame>();
  frame->setSourceImage(rendered);
  return frame;
}

} // namespace headmodel_test
