// One rendering of the synthetic textured head with the textured mesh renderer: the frame
// buffers set, the head drawn by the OpenGL 1.1 renderer on Mesa's llvmpipe with one
// rasteriser thread, colour and depth read back, and the rendered and mask images cut
// from the colour. The whole process runs on one core. Argument: image columns (rows
// are three quarters of it); the camera's field of view stays, so the head covers the
// same share of the image at every size.

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace ov::image;

// Before the driver loads; an environment that says otherwise wins.
const bool environment = [] {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  setenv("LP_NUM_THREADS", "1", 0);
  return true;
}();

void BM_TexturedMeshRender(benchmark::State& state)
{
  (void)environment;
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  static const bool installed = [] {
    headmodel_test::installSyntheticHeadModel();
    return true;
  }();
  (void)installed;

  // The head facing the camera at 0.5 m, a little aside and turned.
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(0.0, 1.0, 0.0, 0.0),
                                        ov::vector::dVector3(0.0, 0.0, 0.5));
  auto model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
  model->addView(headmodel_test::syntheticView(pose));
  RenderedHeadModelPack::TexturedMeshRenderer meshRenderer;
  meshRenderer.setRenderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>());
  meshRenderer.setHeadModel(model);

  const int columns = static_cast<int>(state.range(0));
  const int rows = columns * 3 / 4;
  const double f = 300.0 * columns / 320.0;
  Image<GRAY_8U> frame(ov::vector::iVector2(columns, rows));
  frame.setImageTransformChain(coords::ImageTransformChain(
      coords::LensParameters(f, f, columns / 2.0, rows / 2.0, 0, 0, columns, rows)));
  const ov::projgeom::dEuclidean3D at(
      ov::projgeom::RotationQuaternion<double>(0.0, 0.996, 0.087, 0.0, ov::projgeom::normalizeComponents),
      ov::vector::dVector3(0.02, -0.01, 0.5));
  Image<GRAY_8U> rendered, mask;
  Image<GRAY_32F> depth;
  for (auto _ : state) {
    meshRenderer.render(frame, at, 0, rendered, mask, depth);
    benchmark::DoNotOptimize(depth.rowPointer(0));
  }
  if (meshRenderer.renderSkipped())
    state.SkipWithError("the head was not drawn");
}
BENCHMARK(BM_TexturedMeshRender)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

} // namespace
