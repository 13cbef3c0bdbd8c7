// One extraction of tracking features from a 320 × 240 rendering with the head about 100
// pixels across: the candidate search over a 400-vertex face, the Laplacian statistics,
// the picking of 50 features and the silhouette with its crops, on one core.

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturesExtractor.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace ov::image;
using ov::vector::fVector3;

// The scene is built by hand before the timed loop: a textured disk of radius 50 pixels, a depth
// image that puts it on the plane z = 0.5, and vertices on that same plane. These share one focal
// length, centre and depth, so a change to one must be carried to the others.
void BM_ExtractTrackingFeatures(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  const ov::vector::iVector2 size(320, 240);
  const coords::ImageTransformChain chain(coords::LensParameters(300, 300, 160, 120, 0, 0, 320, 240));
  const double z = 0.5;
  // Perspective window depth, (1/near - 1/z) / (1/near - 1/far): z = 0.5 gives 8 / 9.9, about
  // 0.808. Background pixels get 1.0, the far plane.
  const float d = static_cast<float>((10.0 - 1.0 / z) / 9.9); // the default planes 0.1 and 10
  Image<GRAY_8U> rendered(size), mask(size), work(size);
  Image<GRAY_32F> depth(size);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool head = std::hypot(x - 160.0, y - 120.0) < 50.0;
      const std::uint8_t texture = static_cast<std::uint8_t>(((x * 37) ^ (y * 23)) & 0xFF);
      rendered.rowPointer(y)[x] = head ? texture : 0;
      mask.rowPointer(y)[x] = head ? texture : 0;
      reinterpret_cast<float*>(depth.rowPointer(y))[x] = head ? d : 1.0f;
    }
  for (ImageBase* image : {static_cast<ImageBase*>(&rendered), static_cast<ImageBase*>(&mask),
                           static_cast<ImageBase*>(&work), static_cast<ImageBase*>(&depth)})
    image->setImageTransformChain(chain);

  // A 20 × 20 grid of face vertices over the disk's square, facing the camera.
  std::vector<fVector3> vertices, normals;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      const double px = 112.0 + 5.0 * j, py = 72.0 + 5.0 * i;
      // Casts the pixel back to depth z with the chain's focal length and centre: px = 112 gives x
      // = -48 * 0.5 / 300 = -0.08. The grid's corner pixel (112, 72) is 68 pixels from the centre,
      // so it falls outside the disk, on background depth.
      vertices.emplace_back(float((px - 160.0) * z / 300.0), float((py - 120.0) * z / 300.0), float(z));
      normals.emplace_back(0.0f, 0.0f, -1.0f);
    }
  HeadTrackerPack::TrackingFeaturesExtractor extractor;
  // Vertex (i, j) has index 20 * i + j, so 0, 19, 380 and 399 are the grid's four corners.
  extractor.setMesh(vertices, normals, {0, 19, 380, 399}, {1, 2, 3});
  HeadTrackerPack::TrackingFeaturesExtractionSettings settings;
  settings.templateWidth = settings.templateHeight = 9;
  settings.maxFeatureNormal = 60.0;
  settings.edgeThreshold = 0.5f;
  settings._maxNumFeatures = 50;
  settings.minFeatureSeparationMm = 1.0;
  settings.maxFeatureSeparationMm = 5.0;
  const RenderedHeadModelPack::TexturedMeshRenderer renderer;
  const ov::projgeom::dEuclidean3D pose;
  std::size_t features = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The extraction is handed this image on every pass; refilling it from the mask, with the
    // timer stopped, makes each pass start from the same pixels.
    ov::image::ops::create::copy(mask, mask.rect(), work, work.rect());
    state.ResumeTiming();
    const auto result = extractor.extract(0, 1.5, rendered, depth, pose, 0, renderer, settings, work);
    features = result->features.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["features"] = static_cast<double>(features);
}
BENCHMARK(BM_ExtractTrackingFeatures)->Unit(benchmark::kMicrosecond);

} // namespace
