// The fixed frontal frame of the head model: its texture coordinates, pixels and region.

#include "posekit/headmodel/NormalisedHeadModelRenderer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace normalised_head_model_renderer_test {

using ov::vector::dVector2;
using ov::vector::dVector3;
using RenderedHeadModelPack::NormalisedHeadModelRenderer;

// Applies the renderer's camera to a texture coordinate. Since fy is negative, a larger y gives a
// smaller row.
dVector2 pixelOf(const dVector2& t)
{
  const NormalisedHeadModelRenderer& r = NormalisedHeadModelRenderer::instance();
  return dVector2(r.fx() * t.x() + r.cx(), r.fy() * t.y() + r.cy());
}

// First, so that it makes the instance.
TEST(NormalisedHeadModelRendererTest, FirstUseFromManyThreadsMakesOneInstance)
{
  // The slots exist before the threads start and each thread writes its own, so no lock is needed;
  // they are read after the joins.
  std::vector<const NormalisedHeadModelRenderer*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &NormalisedHeadModelRenderer::instance(); });
  for (std::thread& t : threads)
    t.join();
  for (const auto* p : seen)
    EXPECT_EQ(p, &NormalisedHeadModelRenderer::instance());
}

TEST(NormalisedHeadModelRendererTest, TextureCoordinatesAndPixels)
{
  // The coordinate is (-x / 0.4, y / 0.4) and z has no part in it, as the second call with z = -7
  // shows.
  const dVector2 a =
      NormalisedHeadModelRenderer::normalisedTextureCoordinate(dVector3(0.4, -0.2, 0.3));
  EXPECT_DOUBLE_EQ(a.x(), -1.0);
  EXPECT_DOUBLE_EQ(a.y(), -0.5);
  EXPECT_EQ(RenderedHeadModelPack::normalisedTextureCoordinate(dVector3(0.4, -0.2, -7.0)), a);

  for (double z : {0.0, 0.2, -1.0}) {
    const dVector2 top_left =
        RenderedHeadModelPack::normalisedTextureCoordinate(dVector3(0.12, 0.09, z));
    EXPECT_DOUBLE_EQ(top_left.x(), -0.3);
    EXPECT_DOUBLE_EQ(top_left.y(), 0.225);
    // The region's corner (0.12, 0.09) is pixel (0, 0): 426.67 * -0.3 + 128 = 0 and -426.67 *
    // 0.225 + 96 = 0. Positive head x is thus on the image's left.
    const dVector2 p = pixelOf(top_left);
    EXPECT_NEAR(p.x(), 0.0, 1e-12);
    EXPECT_NEAR(p.y(), 0.0, 1e-12);
    const dVector2 q =
        pixelOf(RenderedHeadModelPack::normalisedTextureCoordinate(dVector3(-0.12, -0.15, z)));
    EXPECT_NEAR(q.x(), 256.0, 1e-12);
    EXPECT_NEAR(q.y(), 256.0, 1e-12);
  }
}

TEST(NormalisedHeadModelRendererTest, CameraAndRegion)
{
  const NormalisedHeadModelRenderer& r = NormalisedHeadModelRenderer::instance();
  // 256 pixels span the region's 0.24, and the factor 0.4 undoes the division in the texture
  // coordinate. The centre follows from the region too: cy = 0.09 / 0.24 * 256 = 96.
  EXPECT_DOUBLE_EQ(r.fx(), 0.4 * 256 / 0.24);
  EXPECT_NEAR(r.fx(), 426.6666666666667, 1e-12);
  EXPECT_DOUBLE_EQ(r.fy(), -r.fx());
  EXPECT_EQ(r.cx(), 128.0);
  EXPECT_EQ(r.cy(), 96.0);
  EXPECT_EQ(r.imageWidth(), 256);
  EXPECT_EQ(r.imageHeight(), 256);
  EXPECT_EQ(NormalisedHeadModelRenderer::regionTop(), 0.09);
  EXPECT_EQ(NormalisedHeadModelRenderer::regionBottom(), -0.15);
  EXPECT_EQ(NormalisedHeadModelRenderer::regionLeft(), -0.12);
  EXPECT_EQ(NormalisedHeadModelRenderer::regionRight(), 0.12);
  // The box holds floats, so the double limits are rounded before the exact comparison.
  EXPECT_EQ(r.boxLower().x(), static_cast<float>(NormalisedHeadModelRenderer::regionLeft()));
  EXPECT_EQ(r.boxUpper().y(), static_cast<float>(NormalisedHeadModelRenderer::regionTop()));
  EXPECT_NE(r.renderer(), nullptr);
}

} // namespace normalised_head_model_renderer_test
