// The textured head model drawn off screen by the OpenGL 1.1 renderer.

#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/Image.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Texture.h"

#include <gtest/gtest.h>

namespace head_model_drawing_test {

using namespace ov::image;

// Draws a head model built from one synthetic view into an off-screen texture and reads single
// pixels back. The view must be added before the parameters are computed, applied and textured.
// The camera then takes that view's own pose, so the head should appear at the image centre.
TEST(HeadModelDrawingTest, TheModelShowsItsColourWhereTheHeadProjects)
{
  RenderedHeadModelPack::HeadModelV1 model;
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(),
                                        ov::vector::dVector3(0.0, 0.0, 0.5));
  model.addView(headmodel_test::syntheticView(pose));
  model.computeOptimalHeadModelParameters();
  model.applyOptimalHeadModelParameters();
  model.applyTextures();

  auto image = std::make_shared<Image<RGB_24U>>(ov::vector::iVector2(160, 120));
  auto colour = std::make_shared<RenderPack::ImageTexture>(image);
  RenderPack::Renderer_OpenGL_1_1 renderer;
  // Each call binds the target and clears colour and depth before rendering, so nothing survives
  // from the previous draw. Pixels are read only after swapBuffers.
  auto draw = [&] {
    renderer.setFrameBuffer_Colour(colour.get());
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    renderer.setCameraProjection(1.0471975512f, 160.0f / 120.0f, 0.1f, 10.0f);
    renderer.setCameraTransform(model.viewPose(0));
    model.render(renderer);
    renderer.swapBuffers();
  };
  // Rows hold three bytes per pixel, so x = 80 starts at byte 240.
  auto pixel = [&](int x, int y) { return colour->data(static_cast<unsigned>(y)) + 3 * x; };

  draw();
  const std::uint8_t* centre = pixel(80, 60);
  EXPECT_GT(centre[0], 40) << "the head's red";
  EXPECT_GT(centre[0], centre[1]);
  EXPECT_GT(centre[1], centre[2]);
  const std::uint8_t* corner = pixel(2, 2);
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 0) << "background";

  // With the same camera and the model hidden, the centre must hold just the clear colour.
  model._appearance.visible = false;
  draw();
  EXPECT_EQ(pixel(80, 60)[0] + pixel(80, 60)[1] + pixel(80, 60)[2], 0) << "invisible";
}

} // namespace head_model_drawing_test
