// The gradient features of one camera frame: OvHogFeature::computeFeature and
// SIFTFeatureExtractorV2::computeDescriptor on a 640 x 480 patch (two 5 x 5
// convolutions, the magnitude, the orientation bins and the accumulation), and
// the orientation-bin pass alone at each SIMD level of the primitives.
// Budget: each feature under 10 ms a frame on one core.

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/ops/OvHogFeature.h"
#include "posekit/image/primitives/GradientOrientation.h"
#include "posekit/image/proto/SIFTFeatureExtractorV2.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace ov::image;
using ov::vector::iVector2;
namespace primitives = ov::image::primitives;

constexpr int kCols = 640;
constexpr int kRows = 480;
const std::vector<int> kRegions = {1, 3, 4, 5, 7};

// A textured patch: smooth shading with edges in every direction.
Image<GRAY_32F> framePatch()
{
  // The extractor's setting is a registered parameter.
  if (!ov::isFoundationInitialized())
    ov::initializeFoundation();
  Image<GRAY_32F> image(iVector2(kCols, kRows));
  for (int y = 0; y < kRows; ++y) {
    auto* row = reinterpret_cast<float*>(image.rowPointer(y));
    for (int x = 0; x < kCols; ++x)
      row[x] = static_cast<float>(40.0 * std::sin(0.05 * x) * std::cos(0.07 * y) +
                                  ((x / 16 + y / 16) % 2 == 0 ? 30.0 : 0.0));
  }
  return image;
}

Image<GRAY_32F> onesMask()
{
  Image<GRAY_32F> mask(iVector2(kCols, kRows));
  for (int y = 0; y < kRows; ++y) {
    auto* row = reinterpret_cast<float*>(mask.rowPointer(y));
    for (int x = 0; x < kCols; ++x)
      row[x] = 1.0f;
  }
  return mask;
}

void BM_OvHogFeature(benchmark::State& state)
{
  const Image<GRAY_32F> patch = framePatch();
  const Image<GRAY_32F> mask = onesMask();
  const ops::ovhog::OvHogFeature feature(iVector2(kCols, kRows), kRegions);
  ov::vector::dVector values(feature.featureSize());
  for (auto _ : state) {
    feature.computeFeature(patch, mask, values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kCols * kRows);
}
BENCHMARK(BM_OvHogFeature)->Unit(benchmark::kMillisecond);

void BM_SIFTFeatureExtractorV2(benchmark::State& state)
{
  const Image<GRAY_32F> patch = framePatch();
  const Image<GRAY_32F> mask = onesMask();
  SIFTFeatureExtractorV2 extractor(iVector2(kCols, kRows), kRegions, 1);
  ov::vector::dVector descriptor(extractor.descriptorSize());
  for (auto _ : state) {
    extractor.computeDescriptor(patch, mask, descriptor);
    benchmark::DoNotOptimize(descriptor.data());
  }
  state.SetItemsProcessed(state.iterations() * kCols * kRows);
}
BENCHMARK(BM_SIFTFeatureExtractorV2)->Unit(benchmark::kMillisecond);

// Argument: 0 the scalar reference, 1 SSE2.
void BM_OrientationBins(benchmark::State& state)
{
  const primitives::SimdLevel simd =
      state.range(0) == 0 ? primitives::SimdLevel::kScalar : primitives::SimdLevel::kSse2;
  if (!primitives::hasSimdLevel(simd)) {
    state.SkipWithError("level not available");
    return;
  }
  std::vector<float> dx(std::size_t(kCols) * kRows);
  std::vector<float> dy(dx.size());
  for (std::size_t i = 0; i < dx.size(); ++i) {
    dx[i] = static_cast<float>(std::sin(0.37 * double(i)));
    dy[i] = static_cast<float>(std::cos(0.23 * double(i)));
  }
  std::vector<std::uint8_t> bins(dx.size());
  for (auto _ : state) {
    primitives::gradientOrientationBins32f8u(dx.data(), kCols * 4, dy.data(), kCols * 4,
                                             bins.data(), kCols, kCols, kRows, simd);
    benchmark::DoNotOptimize(bins.data());
  }
  state.SetItemsProcessed(state.iterations() * kCols * kRows);
}
BENCHMARK(BM_OrientationBins)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
