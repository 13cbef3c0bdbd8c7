// The tracking features extractor on synthetic renderings: the visibility rules of the
// candidate search at their edges, the picking passes and the picked-point set, the
// empty results, the silhouette with its crops, and the thread count.

#include "HeadTrackerTestSupport.h"
#include "support/SyntheticHeadModel.h"

#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturePicking.h"
#include "posekit/headmodel/TrackingFeaturesExtractor.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

namespace tracking_features_extractor_test {

using HeadTrackerPack::FeatureCandidate;
using HeadTrackerPack::TrackingFeaturesExtractionSettings;
using HeadTrackerPack::TrackingFeaturesExtractor;
using namespace ov::image;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector3;

constexpr double kDepth = 0.5;

TrackingFeaturesExtractionSettings settings()
{
  TrackingFeaturesExtractionSettings s;
  s.templateWidth = s.templateHeight = 9;
  s.maxFeatureNormal = 60.0;
  s.edgeThreshold = 0.5f;
  s._maxNumFeatures = 50;
  s.minFeatureSeparationMm = 1.0;
  s.maxFeatureSeparationMm = 5.0;
  s.discreteRenderingThreshold = 0.005;
  return s;
}

// The depth-buffer value the renderer's default planes (0.1, 10) give distance z.
float bufferDepth(double z) { return static_cast<float>((10.0 - 1.0 / z) / 9.9); }

// A rendering's depth image: distance kDepth inside the disk of radius r round the centre,
// the far plane elsewhere.
Image<GRAY_32F> depthImage(double r = 1e9)
{
  Image<GRAY_32F> depth(ov::vector::iVector2(320, 240));
  depth.setImageTransformChain(headmodel_test::syntheticViewChain());
  for (int y = 0; y < 240; ++y) {
    float* row = reinterpret_cast<float*>(depth.rowPointer(y));
    for (int x = 0; x < 320; ++x)
      row[x] = std::hypot(x - 160.0, y - 120.0) < r ? bufferDepth(kDepth) : 1.0f;
  }
  return depth;
}

// The head-frame point (identity pose) at distance z that projects to pixel p.
fVector3 pointAt(double px, double py, double z = kDepth)
{
  const dVector3 d = headmodel_test::syntheticViewChain().c_dir_p(dVector2(px, py));
  const dVector3 c = d * (z / d.z());
  return fVector3(float(c.x()), float(c.y()), float(c.z()));
}

struct Mesh
{
  std::vector<fVector3> vertices, normals;
  std::vector<std::uint32_t> excluded, tested;
  void add(const fVector3& v, const fVector3& n = fVector3(0.0f, 0.0f, -1.0f))
  {
    vertices.push_back(v);
    normals.push_back(n);
  }
};

std::vector<std::uint32_t> vertexIds(const std::vector<FeatureCandidate>& c)
{
  std::vector<std::uint32_t> ids;
  for (const FeatureCandidate& f : c)
    ids.push_back(f.vertex);
  return ids;
}

class TrackingFeaturesExtractorTest : public ::testing::Test
{
protected:
  std::vector<std::uint32_t> candidates(const Mesh& mesh, const Image<GRAY_32F>& depth,
                                        const TrackingFeaturesExtractionSettings& s = settings())
  {
    extractor.setMesh(mesh.vertices, mesh.normals, mesh.excluded, mesh.tested);
    std::vector<FeatureCandidate> out;
    extractor.findCandidateVertices(depth, dEuclidean3D(), renderer, s, out);
    return vertexIds(out);
  }

  TrackingFeaturesExtractor extractor;
  RenderedHeadModelPack::TexturedMeshRenderer renderer;
};

TEST_F(TrackingFeaturesExtractorTest, ValidRectangleExcludesTheRightAndBottomEdges)
{
  // Template 9: the valid rectangle is x in [4, 316), y in [4, 236), by truncation.
  Mesh mesh;
  mesh.add(pointAt(315.5, 120.0)); // 0: the last valid column
  mesh.add(pointAt(316.2, 120.0)); // 1: the first invalid one
  mesh.add(pointAt(160.0, 235.5)); // 2: the last valid row
  mesh.add(pointAt(160.0, 236.2)); // 3
  mesh.add(pointAt(4.0, 120.0));   // 4: the first valid column
  mesh.add(pointAt(3.8, 120.0));   // 5
  mesh.add(pointAt(160.0, 4.0));   // 6
  mesh.add(pointAt(160.0, 3.8));   // 7
  EXPECT_EQ(candidates(mesh, depthImage()), (std::vector<std::uint32_t>{0, 2, 4, 6}));
}

TEST_F(TrackingFeaturesExtractorTest, DepthToleranceIsFiveMillimetres)
{
  Mesh mesh;
  mesh.add(pointAt(100.0, 100.0, kDepth + 0.004));
  mesh.add(pointAt(110.0, 100.0, kDepth - 0.004));
  mesh.add(pointAt(120.0, 100.0, kDepth + 0.006));
  mesh.add(pointAt(130.0, 100.0, kDepth - 0.006));
  EXPECT_EQ(candidates(mesh, depthImage()), (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(TrackingFeaturesExtractorTest, NormalTestAppliesToListedVerticesOnly)
{
  const TrackingFeaturesExtractionSettings s = settings();
  const double c = std::cos(s.maxFeatureNormal * 0.017453292519943295);
  // A normal whose dot product with the view direction (0, 0, -1) is exactly the limit,
  // as near as floats allow from above.
  float nz = static_cast<float>(c);
  if (double(nz) < c)
    nz = std::nextafter(nz, 2.0f);
  const fVector3 at_limit(std::sqrt(1.0f - nz * nz), 0.0f, -nz);
  const fVector3 beyond(std::sin(1.1f), 0.0f, -std::cos(1.1f)); // 63°
  Mesh mesh;
  mesh.add(pointAt(100.0, 100.0), at_limit); // 0, listed
  mesh.add(pointAt(110.0, 100.0), beyond);   // 1, listed
  mesh.add(pointAt(120.0, 100.0), beyond);   // 2, not listed
  mesh.add(pointAt(130.0, 100.0), fVector3(0.0f, 0.0f, 1.0f)); // 3, not listed, facing away
  mesh.tested = {0, 1};
  EXPECT_EQ(candidates(mesh, depthImage(), s), (std::vector<std::uint32_t>{0, 2, 3}));
}

TEST_F(TrackingFeaturesExtractorTest, ExcludedVerticesAndTheThreadCountDoNotChangeTheOrder)
{
  const ov::thread::EveryLoopShared shared;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Mesh mesh;
  for (int i = 0; i < 400; ++i)
    mesh.add(pointAt(320.0 * u(rng), 240.0 * u(rng), kDepth + 0.01 * (u(rng) - 0.5)));
  mesh.excluded = {5, 17, 399, 1000};
  const Image<GRAY_32F> depth = depthImage(80.0);
  std::vector<std::vector<std::uint32_t>> results;
  for (int threads : {1, 2, 4}) {
    HeadTrackerPack::omp_threads_find_candidate_vertices.setRequested(threads);
    results.push_back(candidates(mesh, depth));
  }
  HeadTrackerPack::omp_threads_find_candidate_vertices.setRequested(1);
  ASSERT_FALSE(results[0].empty());
  EXPECT_TRUE(std::is_sorted(results[0].begin(), results[0].end()));
  for (std::uint32_t v : {5u, 17u, 399u})
    EXPECT_EQ(std::count(results[0].begin(), results[0].end(), v), 0);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
  EXPECT_EQ(extractor.candidateVertexIds().size(), 397u);
}

TEST_F(TrackingFeaturesExtractorTest, VertexAndNormalCountsMustAgree)
{
  Mesh mesh;
  mesh.add(pointAt(100.0, 100.0));
  mesh.normals.push_back(fVector3(0.0f, 0.0f, -1.0f));
  const auto f = headtracking_test::fatalOf(
      [&] { extractor.setMesh(mesh.vertices, mesh.normals, mesh.excluded, mesh.tested); });
  EXPECT_EQ(f.title, "Fatal Error");
  EXPECT_EQ(f.message, "Condition failure: h_vertices.size()==h_normals.size()");
}

// ---- Picking.

Image<GRAY_8U> flatLaplacian(std::uint8_t value)
{
  Image<GRAY_8U> image(ov::vector::iVector2(64, 48));
  for (int y = 0; y < 48; ++y)
    std::fill_n(image.rowPointer(y), 64, value);
  return image;
}

FeatureCandidate candidate(std::uint32_t v, float x, float y)
{
  FeatureCandidate c;
  c.vertex = v;
  c.x = x;
  c.y = y;
  return c;
}

std::vector<std::int32_t> pickedVertices(const std::vector<TrackingFeature>& features)
{
  std::vector<std::int32_t> ids;
  for (const TrackingFeature& f : features)
    ids.push_back(f.vertex);
  return ids;
}

TEST(TrackingFeaturePicking, WindowMaximumEqualToTheThresholdStays)
{
  Image<GRAY_8U> laplacian = flatLaplacian(0);
  laplacian.rowPointer(22)[23] = 50; // inside the 6 × 6 window at (20, 20): corner (18, 18)
  const std::vector<fVector3> vertices(2, fVector3(1.0f, 2.0f, 3.0f));
  const std::vector<FeatureCandidate> c{candidate(0, 20.0f, 20.0f), candidate(1, 40.0f, 20.0f)};
  EXPECT_EQ(pickedVertices(HeadTrackerPack::pickFeatures(c, laplacian, 50.0f, 10, 1, 5, vertices)),
            std::vector<std::int32_t>{0});
  EXPECT_TRUE(HeadTrackerPack::pickFeatures(c, laplacian, 50.5f, 10, 1, 5, vertices).empty());
}

TEST(TrackingFeaturePicking, PassesRelaxTheSpacingPixelByPixel)
{
  // Spacings 5, 4, 3, 2, 1: A first; C (4.5 from A) in the pass of 4; B (exactly 3 from A)
  // in the pass of 2, not of 3; D (1.5 from A and B) in the pass of 1; E, on A, never.
  const std::vector<FeatureCandidate> c{candidate(0, 20.0f, 20.0f), candidate(1, 23.0f, 20.0f),
                                        candidate(2, 20.0f, 24.5f), candidate(3, 21.5f, 20.0f),
                                        candidate(4, 20.0f, 20.0f)};
  std::vector<fVector3> vertices;
  for (int i = 0; i < 5; ++i)
    vertices.push_back(fVector3(float(i), 0.0f, 0.0f));
  const Image<GRAY_8U> laplacian = flatLaplacian(10);
  const auto features = HeadTrackerPack::pickFeatures(c, laplacian, 10.0f, 10, 1.0f, 5.0f, vertices);
  EXPECT_EQ(pickedVertices(features), (std::vector<std::int32_t>{0, 2, 1, 3}));
  EXPECT_EQ(features[2].rendered, ov::vector::fVector2(23.0f, 20.0f));
  EXPECT_EQ(features[2].position, fVector3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(features[2].projected, ov::vector::fVector2(0.0f, 0.0f));
  // Spacing 0 still never takes a second candidate at one point.
  EXPECT_EQ(HeadTrackerPack::pickFeatures(c, laplacian, 10.0f, 10, 0.0f, 5.0f, vertices).size(), 4u);
  // The pass ends when the count is reached.
  EXPECT_EQ(pickedVertices(HeadTrackerPack::pickFeatures(c, laplacian, 10.0f, 2, 1.0f, 5.0f, vertices)),
            (std::vector<std::int32_t>{0, 2}));
  // A spacing too large to step down by one ends the picking instead of repeating its pass.
  EXPECT_TRUE(HeadTrackerPack::pickFeatures(c, laplacian, 10.0f, 10, -1e30f, 1e30f, vertices).empty());
}

TEST(TrackingFeaturePicking, PickedPointSetFindsTheNearestPointInGroupsAndTail)
{
  HeadTrackerPack::PickedPointSet set(6);
  EXPECT_EQ(set.minSquaredDistance(0.0f, 0.0f), FLT_MAX);
  const float points[6][2] = {{10, 0}, {0, 10}, {5, 5}, {-3, 4}, {1, 1}, {7, 7}};
  for (const auto& p : points)
    EXPECT_TRUE(set.add(p[0], p[1]));
  EXPECT_FALSE(set.add(0.0f, 0.0f));
  EXPECT_EQ(set.size(), 6u);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-12.0f, 12.0f);
  for (std::size_t n = 0; n < 40; ++n) {
    const float x = u(rng), y = u(rng);
    float best = FLT_MAX;
    for (const auto& p : points)
      best = std::min(best, (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y));
    EXPECT_FLOAT_EQ(set.minSquaredDistance(x, y), best);
  }
}

// ---- Extraction.

// A mask textured with a checker pattern of 4-pixel squares inside the disk of radius r.
Image<GRAY_8U> texturedMask(double r)
{
  Image<GRAY_8U> mask(ov::vector::iVector2(320, 240));
  mask.setImageTransformChain(headmodel_test::syntheticViewChain());
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      mask.rowPointer(y)[x] =
          std::hypot(x - 160.0, y - 120.0) < r ? (((x / 4 + y / 4) % 2) ? 200 : 60) : 0;
  return mask;
}

TEST_F(TrackingFeaturesExtractorTest, ExtractsSpreadFeaturesWithTheSilhouetteAndItsCrops)
{
  Mesh mesh;
  for (int y = 80; y <= 160; y += 3)
    for (int x = 120; x <= 200; x += 3)
      mesh.add(pointAt(x + 0.3, y + 0.3));
  extractor.setMesh(mesh.vertices, mesh.normals, mesh.excluded, mesh.tested);
  const Image<GRAY_32F> depth = depthImage(50.0);
  Image<GRAY_8U> mask = texturedMask(50.0);
  Image<GRAY_8U> rendered = texturedMask(50.0);
  TrackingFeaturesExtractionSettings s = settings();
  s._maxNumFeatures = 30;
  const dEuclidean3D pose(dEuclidean3D::Quaternion(), dVector3(0.0, 0.0, 0.0));
  const auto result = extractor.extract(1, 1.0, rendered, depth, pose, 2, renderer, s, mask);
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->features.empty());
  EXPECT_LE(result->features.size(), 30u);
  for (std::size_t i = 0; i < result->features.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_GT(std::hypot(result->features[i].rendered.x() - result->features[j].rendered.x(),
                           result->features[i].rendered.y() - result->features[j].rendered.y()),
                1.0);
  const auto& first = result->features.front();
  EXPECT_NEAR(first.position.z(), kDepth, 1e-6);
  EXPECT_FLOAT_EQ(float(first.position.x()), mesh.vertices[first.vertex].x());

  // The silhouette: 255 where depth < 0.99, cropped at its bounding rectangle.
  int silhouette = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool inside = reinterpret_cast<const float*>(depth.rowPointer(y))[x] < 0.99f;
      ASSERT_EQ(mask.rowPointer(y)[x], inside ? 255 : 0);
      silhouette += inside;
    }
  EXPECT_GT(silhouette, 7000);
  EXPECT_EQ(result->crop, ov::geom::iRect2D(111, 71, 99, 99));
  EXPECT_EQ(result->mask.size(), result->crop.size());
  EXPECT_EQ(result->rendered.rowPointer(49)[49], rendered.rowPointer(120)[160]);
  EXPECT_EQ(result->mask.rowPointer(49)[49], 255);
  EXPECT_EQ(result->image_size, ov::vector::iVector2(320, 240));
  EXPECT_EQ(result->pyramid_level, 1);
  EXPECT_EQ(result->view_index, 2);
}

TEST_F(TrackingFeaturesExtractorTest, EmptyResults)
{
  // Every vertex excluded: a result with no features.
  Mesh mesh;
  mesh.add(pointAt(150.0, 120.0));
  mesh.add(pointAt(170.0, 120.0));
  mesh.excluded = {0, 1};
  extractor.setMesh(mesh.vertices, mesh.normals, mesh.excluded, mesh.tested);
  const Image<GRAY_32F> depth = depthImage(50.0);
  Image<GRAY_8U> mask = texturedMask(50.0);
  const Image<GRAY_8U> rendered = texturedMask(50.0);
  const dEuclidean3D pose;
  auto result = extractor.extract(0, 1.0, rendered, depth, pose, 0, renderer, settings(), mask);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->features.empty());

  // A mask under 3 × 3: no result.
  for (const auto& size : {ov::vector::iVector2(2, 5), ov::vector::iVector2(5, 2)}) {
    Image<GRAY_8U> small(size);
    EXPECT_FALSE(extractor.extract(0, 1.0, rendered, depth, pose, 0, renderer, settings(), small));
  }
  // An empty silhouette gives empty crops.
  const Image<GRAY_32F> far = depthImage(0.0);
  Image<GRAY_8U> mask2 = texturedMask(50.0);
  result = extractor.extract(0, 1.0, rendered, far, pose, 0, renderer, settings(), mask2);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->crop.isEmpty());
  EXPECT_TRUE(result->features.empty());
}

} // namespace tracking_features_extractor_test
