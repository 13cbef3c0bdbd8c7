// One frame of the CPU tracker's drawing with the OpenGL 1.1 renderer on Mesa's
// llvmpipe, its rasteriser threads off (one core): clear, projection, camera, one
// registered textured mesh of about 1,000 triangles covering a quarter of the image,
// then swapBuffers reading RGB_24U colour and GRAY_32F depth. Argument: image columns
// (rows are three quarters of it).

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/Image.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using namespace ov::image;
using ov::vector::fVector2;
using ov::vector::fVector3;
using ov::vector::iVector2;

// Before the driver loads; an environment that says otherwise wins.
const bool environment = [] {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  setenv("LP_NUM_THREADS", "0", 0);
  return true;
}();

constexpr float kFovY = 1.0471975512f; // 60 degrees

/// A grid of 23 × 22 cells (1,012 triangles) filling half the width and half the height
/// of the view at distance 2.
std::shared_ptr<RenderPack::TriMesh> texturedGrid(float aspect)
{
  const int cellsX = 23, cellsY = 22;
  const float halfHeight = 2.0f * std::tan(kFovY / 2.0f) / 2.0f;
  const float halfWidth = halfHeight * aspect;
  std::vector<fVector3> vertices;
  std::vector<fVector2> texcoords;
  for (int j = 0; j <= cellsY; ++j)
    for (int i = 0; i <= cellsX; ++i) {
      const float u = float(i) / cellsX, v = float(j) / cellsY;
      vertices.push_back({-halfWidth + u * 2 * halfWidth, -halfHeight + v * 2 * halfHeight, 2.0f});
      texcoords.push_back({u, v});
    }
  std::vector<std::uint32_t> indices;
  for (int j = 0; j < cellsY; ++j)
    for (int i = 0; i < cellsX; ++i) {
      const std::uint32_t a = std::uint32_t(j * (cellsX + 1) + i), b = a + 1,
                          c = a + std::uint32_t(cellsX + 1), d = c + 1;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  auto mesh = std::make_shared<RenderPack::TriMesh>();
  mesh->setVertices(vertices);
  mesh->setIndices(indices);
  mesh->setTexcoords(texcoords);
  auto picture = std::make_shared<Image<RGB_24U>>(iVector2(256, 256));
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 3 * 256; ++x)
      picture->rowPointer(y)[x] = static_cast<unsigned char>((x ^ y) & 0xFF);
  mesh->setTexture(0, picture);
  return mesh;
}

void BM_Renderer11Frame(benchmark::State& state)
{
  (void)environment;
  ov::initializeFoundation();
  const int columns = static_cast<int>(state.range(0));
  const int rows = columns * 3 / 4;
  auto colour = std::make_shared<RenderPack::ImageTexture>(
      std::make_shared<Image<RGB_24U>>(iVector2(columns, rows)));
  auto depth = std::make_shared<RenderPack::ImageTexture>(
      std::make_shared<Image<GRAY_32F>>(iVector2(columns, rows)));
  auto mesh = texturedGrid(float(columns) / float(rows));
  RenderPack::Renderer_OpenGL_1_1 renderer;
  renderer.setFrameBuffer_Colour(colour.get());
  renderer.setFrameBuffer_Depth(depth.get());
  renderer.registerObject(*mesh);
  for (auto _ : state) {
    renderer.lock();
    RenderPack::RendererLockGuard guard(renderer);
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    renderer.setCameraProjection(kFovY, float(columns) / float(rows), 0.5f, 10.0f);
    renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
    renderer.render(*mesh);
    renderer.swapBuffers();
    benchmark::DoNotOptimize(colour->data(0));
  }
  renderer.unregisterObject(*mesh);
}
BENCHMARK(BM_Renderer11Frame)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

} // namespace
