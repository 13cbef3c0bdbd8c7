// The tracking features extractor on an off-screen rendering of the synthetic textured
// head: the features lie where their vertices project, avoid the excluded vertices, and
// the silhouette is the drawn head.

#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturesExtractor.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/TriMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tracking_features_extractor_gl_test {

using namespace ov::image;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

TEST(TrackingFeaturesExtractorGl, FeaturesOfARenderingLieOnTheirVerticesInsideTheSilhouette)
{
  // The head facing the camera at 0.5 m, its view a checker pattern of 6-pixel squares.
  const dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(0.0, 1.0, 0.0, 0.0),
                          dVector3(0.0, 0.0, 0.5));
  auto view = headmodel_test::syntheticView(pose);
  for (int y = 0; y < view.rows(); ++y)
    for (int x = 0; x < view.cols(); ++x)
      for (int c = 0; c < 3; ++c)
        view.rowPointer(y)[3 * x + c] = ((x / 6 + y / 6) % 2) ? 210 : 50;
  auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  model->addView(view);

  RenderedHeadModelPack::TexturedMeshRenderer renderer;
  renderer.setRenderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>());
  renderer.setHeadModel(model);
  Image<GRAY_8U> frame(ov::vector::iVector2(320, 240)), rendered, mask;
  frame.setImageTransformChain(headmodel_test::syntheticViewChain());
  Image<GRAY_32F> depth;
  renderer.render(frame, pose, 0, rendered, mask, depth);

  HeadTrackerPack::TrackingFeaturesExtractor extractor;
  extractor.setHeadModel(model);
  HeadTrackerPack::TrackingFeaturesExtractionSettings settings;
  // The synthetic face's normals point into the head, so the normal test would refuse
  // every listed vertex: this test lets every normal pass.
  settings.maxFeatureNormal = 180.0;
  settings.edgeThreshold = 0.5f;
  settings._maxNumFeatures = 20;
  settings.minFeatureSeparationMm = 1.0;
  settings.maxFeatureSeparationMm = 10.0;
  const auto result = extractor.extract(0, 0.6, rendered, depth, pose, 0, renderer, settings, mask);
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->features.empty());
  EXPECT_GT(result->features.size(), 5u);
  EXPECT_LE(result->features.size(), 20u);

  const auto& excluded = RenderPack::HeadModelMesh::trackingVertexIds();
  const auto& vertices = model->mesh()->faceMesh()->vertices();
  for (const auto& f : result->features) {
    EXPECT_EQ(std::count(excluded.begin(), excluded.end(), f.vertex), 0) << f.vertex;
    const auto& v = vertices.at(f.vertex);
    EXPECT_NEAR(f.position.x(), v.x(), 1e-6);
    const auto p = frame.transformChain().p_from_c(pose.transformPoint(dVector3(v.x(), v.y(), v.z())));
    EXPECT_NEAR(f.rendered.x(), p.x(), 1e-3);
    EXPECT_NEAR(f.rendered.y(), p.y(), 1e-3);
    const int x = static_cast<int>(f.rendered.x()), y = static_cast<int>(f.rendered.y());
    EXPECT_EQ(mask.rowPointer(y)[x], 255) << "inside the silhouette";
  }
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(mask.rowPointer(y)[x],
                reinterpret_cast<const float*>(depth.rowPointer(y))[x] < 0.99f ? 255 : 0);
  EXPECT_FALSE(result->crop.isEmpty());
  EXPECT_EQ(result->rendered.size(), result->crop.size());
}

} // namespace tracking_features_extractor_gl_test
