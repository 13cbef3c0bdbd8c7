// The head pose evaluator's steps on hand-made inputs: which vertices count as visible,
// how features are chosen among them, and the level cache's bounds.

#include "HeadTrackerTestSupport.h"

#include "posekit/headmodel/HeadPoseEvaluator.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace head_pose_evaluator_test {

using namespace HeadTrackerPack;
using namespace ov::image;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector3;

// A 100 × 80 depth image of a pinhole camera (focal length 100, centre (50, 40)) with every
// value at the depth-buffer value of distance 1 m.
struct DepthPlane
{
  DepthPlane()
  {
    depth.setImageTransformChain(
        coords::ImageTransformChain(coords::LensParameters(100, 100, 50, 40, 0, 0, 100, 80)));
    // linearDepth(d) = 1 for d = far (1 − near) / (far − near).
    ops::create::set<GRAY_32F>(10.0f * 0.9f / 9.9f, depth);
  }

  // The head point 1 m + dz in front of the camera that projects to (px, py).
  fVector3 vertexAt(double px, double py, double dz = 0.0) const
  {
    const auto& chain = depth.transformChain();
    const dVector2 o = chain.p_from_c(dVector3(0, 0, 1)), e = chain.p_from_c(dVector3(1, 1, 1));
    const double z = 1.0 + dz;
    return fVector3(static_cast<float>((px - o.x()) / (e.x() - o.x()) * z),
                    static_cast<float>((py - o.y()) / (e.y() - o.y()) * z), static_cast<float>(z));
  }

  std::vector<std::uint32_t> visible(const std::vector<fVector3>& vertices, std::int32_t tpl = 9) const
  {
    std::vector<std::uint32_t> all(vertices.size());
    for (std::uint32_t i = 0; i < all.size(); ++i)
      all[i] = i;
    std::vector<HeadPoseEvaluator::VisibleVertex> out;
    HeadPoseEvaluator::findVisibleVertices(vertices, all, depth, dEuclidean3D(), tpl, renderer, out);
    std::vector<std::uint32_t> ids;
    for (const auto& v : out)
      ids.push_back(v.vertex);
    return ids;
  }

  Image<GRAY_32F> depth{ov::vector::iVector2(100, 80)};
  RenderedHeadModelPack::TexturedMeshRenderer renderer;
};

TEST(HeadPoseEvaluator, VerticesAreVisibleInsideTheMarginAndOnTheRenderedSurface)
{
  const DepthPlane plane;
  // A template of 9 leaves a margin of 7: columns 7 to 92, rows 7 to 72 (truncated).
  const std::vector<fVector3> vertices = {
      plane.vertexAt(50, 40),         // 0: the centre
      plane.vertexAt(7.2, 7.2),       // 1: the top left pixel of the valid rectangle
      plane.vertexAt(92.9, 40),       // 2: the last valid column
      plane.vertexAt(93.0, 40),       // 3: the right edge
      plane.vertexAt(50, 73.0),       // 4: the bottom edge
      plane.vertexAt(6.9, 40),        // 5: left of the margin
      plane.vertexAt(50, 40, 0.0049), // 6: just inside the depth tolerance
      plane.vertexAt(50, 40, 0.0051), // 7: just outside it
      plane.vertexAt(50, 40, -0.006), // 8: in front of the surface
  };
  EXPECT_EQ(plane.visible(vertices), (std::vector<std::uint32_t>{0, 1, 2, 6}));
  // A template of 17 widens the margin to 11.
  EXPECT_EQ(plane.visible({plane.vertexAt(10, 40), plane.vertexAt(11, 40)}, 17),
            (std::vector<std::uint32_t>{1}));
}

TEST(HeadPoseEvaluator, ACandidateBeyondTheVertexListIsARangeError)
{
  const DepthPlane plane;
  std::vector<HeadPoseEvaluator::VisibleVertex> out;
  EXPECT_THROW(HeadPoseEvaluator::findVisibleVertices({plane.vertexAt(50, 40)}, {0, 1}, plane.depth,
                                                      dEuclidean3D(), 9, plane.renderer, out),
               std::out_of_range);
}

std::vector<std::int32_t> vertexIds(const std::vector<TrackingFeature>& features)
{
  std::vector<std::int32_t> ids;
  for (const auto& f : features)
    ids.push_back(f.vertex);
  return ids;
}

TEST(HeadPoseEvaluator, SelectionPassesShrinkTheSeparationDownToTheLeast)
{
  // Equal scores, so the walk goes from the highest index down: 5 is taken first, then 4
  // (4.5 away) in the pass of 4, 3 (3.5 away) in the pass of 3, 2 (2.25) in the pass of 2,
  // 1 (1.75) in the pass of 1, and 0 (0.5 away) in none.
  Image<GRAY_8U> laplacian(ov::vector::iVector2(100, 20));
  ops::create::set<GRAY_8U>(50, laplacian);
  const std::vector<HeadPoseEvaluator::VisibleVertex> visible = {
      {0, 50.0f, 10.5f}, {1, 48.25f, 10.0f}, {2, 52.25f, 10.0f},
      {3, 46.5f, 10.0f}, {4, 54.5f, 10.0f}, {5, 50.0f, 10.0f}};
  const std::vector<fVector3> vertices(6);
  struct Case
  {
    std::int32_t min_separation, max_separation, max_features;
    std::vector<std::int32_t> ids; // ordered by column, as the selection leaves them
  } cases[] = {
      {1, 5, 50, {3, 1, 5, 2, 4}},
      {2, 5, 50, {3, 5, 2, 4}},
      {1, 2, 50, {3, 1, 5, 2, 4}},
      {1, 5, 2, {5, 4}},
      {1, 5, 1, {5}},
      {6, 5, 50, {}},
  };
  for (const Case& c : cases) {
    const auto features = HeadPoseEvaluator::selectFeatures(
        visible, laplacian, 50.0f, c.max_features, c.min_separation, c.max_separation, vertices);
    EXPECT_EQ(vertexIds(features), c.ids) << c.min_separation << " to " << c.max_separation
                                          << ", at most " << c.max_features;
    for (const auto& f : features) {
      EXPECT_EQ(f.projected.x(), f.rendered.x());
      EXPECT_EQ(f.projected.y(), f.rendered.y());
    }
  }
}

TEST(HeadPoseEvaluator, SelectionPrefersHighScoresKeepsTheThresholdAndSortsByRow)
{
  Image<GRAY_8U> laplacian(ov::vector::iVector2(100, 100));
  ops::create::set<GRAY_8U>(0, laplacian);
  const auto mark = [&](int x, int y, std::uint8_t v) { laplacian.rowPointer(y)[x] = v; };
  mark(20, 20, 30); // vertex 0: the threshold exactly
  mark(80, 20, 29); // vertex 1: just below it
  mark(20, 60, 90); // vertex 2: the best
  mark(60, 60, 60); // vertices 3 and 4 share a score: 4 is visited first
  mark(60, 80, 60);
  const std::vector<HeadPoseEvaluator::VisibleVertex> visible = {
      {0, 20.0f, 20.0f}, {1, 80.0f, 20.0f}, {2, 20.0f, 60.0f}, {3, 60.0f, 60.4f}, {4, 60.0f, 80.0f}};
  const std::vector<fVector3> vertices(5);
  EXPECT_EQ(vertexIds(HeadPoseEvaluator::selectFeatures(visible, laplacian, 30.0f, 50, 1, 5, vertices)),
            (std::vector<std::int32_t>{0, 2, 3, 4}))
      << "row 60 (rounded) holds 2 and 3 by column, 0 above";
  EXPECT_EQ(vertexIds(HeadPoseEvaluator::selectFeatures(visible, laplacian, 30.0f, 2, 1, 5, vertices)),
            (std::vector<std::int32_t>{2, 4}));
}

TEST(HeadPoseEvaluator, ANewEvaluatorHasThreeLevelsAndRefusesOthers)
{
  HeadPoseEvaluator evaluator(std::make_shared<SearchStateV2Settings>());
  EXPECT_EQ(evaluator.firstLevel(), 0u);
  EXPECT_EQ(evaluator.lastLevel(), 2u);
  EXPECT_EQ(evaluator.cacheSize(), 3u);
  EXPECT_FALSE(evaluator.headModel());
  const auto fatal = headtracking_test::fatalOf([&] { evaluator.cacheItem(3); });
  EXPECT_TRUE(fatal.thrown);
  EXPECT_EQ(fatal.message,
            "Precondition failure: pyramid_level >= _first_level && pyramid_level <= _last_level");
  EXPECT_EQ(fatal.title, "Fatal Error");

  ImagePyramid pyramid;
  pyramid.setSourceImage(std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(640, 480)));
  dEuclidean3D refined;
  unsigned inliers = 0;
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              evaluator.evaluateHeadPoseHypothesis(pyramid, dEuclidean3D(), refined, inliers);
            }).message,
            "Precondition failure: _head_model")
      << "no model set yet";
}

} // namespace head_pose_evaluator_test
