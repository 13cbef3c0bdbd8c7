#pragma once
// What the OpenGL renderer tests draw into and draw: image targets with their pixels,
// a quad that covers the view, a texture of one colour, and the colour checks.

#include "platform/glcontext/GlContext.h"
#include "posekit/image/Image.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gl_test {

template <ov::image::ImageCode C> struct Target
{
  Target(int columns, int rows)
      : image(std::make_shared<ov::image::Image<C>>(ov::vector::iVector2(columns, rows))),
        texture(std::make_shared<RenderPack::ImageTexture>(image))
  {
  }
  const std::uint8_t* pixel(int column, int row) const
  {
    return texture->data(static_cast<unsigned>(row)) + column * (texture->bitsPerPixel() / 8);
  }
  float depth(int column, int row) const
  {
    float value = 0;
    std::memcpy(&value, pixel(column, row), sizeof value);
    return value;
  }
  std::shared_ptr<ov::image::Image<C>> image;
  std::shared_ptr<RenderPack::ImageTexture> texture;
};

/// A quad at distance 2 that covers the whole view, with texture coordinates from 0 to
/// 1 and, unless empty, its vertex colours.
inline std::shared_ptr<RenderPack::TriMesh>
screenQuad(std::vector<ov::vector::fVector4> colours = {})
{
  using ov::vector::fVector3;
  auto mesh = std::make_shared<RenderPack::TriMesh>();
  mesh->setVertices(std::vector<fVector3>{{-9, -9, 2}, {9, -9, 2}, {9, 9, 2}, {-9, 9, 2}});
  mesh->setIndices({0, 1, 2, 0, 2, 3});
  mesh->setTexcoords(std::vector<fVector3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  if (!colours.empty())
    mesh->setColours(colours);
  return mesh;
}

/// An RGB texture of one colour.
inline std::shared_ptr<RenderPack::ImageTexture> plainTexture(int columns, int rows, std::uint8_t r,
                                                              std::uint8_t g, std::uint8_t b)
{
  auto image =
      std::make_shared<ov::image::Image<ov::image::RGB_24U>>(ov::vector::iVector2(columns, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      std::uint8_t* p = image->rowPointer(y) + 3 * x;
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  return std::make_shared<RenderPack::ImageTexture>(image);
}

/// A quad whose colour array is one entry short (the mesh itself refuses such arrays;
/// other objects may hand them over all the same).
class ShortColours : public RenderPack::TriMesh
{
public:
  ShortColours()
  {
    setVertices(std::vector<ov::vector::fVector3>{{-9, -9, 2}, {9, -9, 2}, {9, 9, 2}, {-9, 9, 2}});
    setIndices({0, 1, 2, 0, 2, 3});
  }
  const std::vector<ov::vector::fVector4>& colours() const override { return _short; }

private:
  std::vector<ov::vector::fVector4> _short =
      std::vector<ov::vector::fVector4>(3, ov::vector::fVector4(1, 0, 0, 1));
};

/// A mesh that moves the renderer's camera while it is being drawn.
class MeshThatMovesTheCamera : public RenderPack::TriMesh
{
public:
  explicit MeshThatMovesTheCamera(RenderPack::Renderer& renderer) : _renderer(renderer)
  {
    setVertices(std::vector<ov::vector::fVector3>{{-9, -9, 2}, {9, -9, 2}, {9, 9, 2}});
    setIndices({0, 1, 2});
  }
  RenderPack::TextureMap textures() const override
  {
    _renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
    return TriMesh::textures();
  }

private:
  RenderPack::Renderer& _renderer;
};

/// A text whose draw throws: its textures cannot be read.
class TextThatThrows : public RenderPack::Text
{
public:
  TextThatThrows()
      : Text(ov::vector::fVector3(0, 0, 3), QStringLiteral("posekit"), RenderPack::Appearance())
  {
  }
  RenderPack::TextureMap textures() const override { throw std::runtime_error("no textures"); }
};

/// A text draw leaves auto-registration as it was, also when the draw throws, and the
/// renderer draws on.
inline void expectTextKeepsAutoRegistration(RenderPack::Renderer& renderer)
{
  RenderPack::Text text(ov::vector::fVector3(0, 0, 3), QStringLiteral("posekit"),
                        RenderPack::Appearance());
  TextThatThrows throwing;
  for (const bool on : {false, true}) {
    renderer.setAutoRegistration(on);
    renderer.render(text);
    EXPECT_EQ(renderer.autoRegistration(), on);
    EXPECT_THROW(renderer.render(throwing), std::runtime_error);
    EXPECT_EQ(renderer.autoRegistration(), on) << "after the draw threw";
    // The failed draw left no object open: a camera change is allowed again.
    EXPECT_NO_THROW(renderer.setCameraTransform(ov::projgeom::dEuclidean3D()));
  }
}

/// Runs replace while holding the lock and another thread waits for it; returns the
/// context that thread found current once it got the lock. That thread then clears
/// the target to green and reads it back.
inline const void* contextFoundByAWaitingThread(RenderPack::Renderer& renderer,
                                                const std::function<void()>& replace)
{
  renderer.lock();
  std::atomic<bool> started{false};
  std::atomic<const void*> found{nullptr};
  std::thread waiting([&] {
    started = true;
    renderer.lock();
    found = platform::glcontext::currentContext();
    renderer.clearFrameBufferColour(0, 1, 0, 1);
    renderer.swapBuffers();
    renderer.unlock();
  });
  while (!started)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  replace();
  renderer.unlock();
  waiting.join();
  return found;
}

inline void expectColour(const std::uint8_t* p, int r, int g, int b, const std::string& where,
                         int tolerance = 2)
{
  EXPECT_NEAR(p[0], r, tolerance) << where;
  EXPECT_NEAR(p[1], g, tolerance) << where;
  EXPECT_NEAR(p[2], b, tolerance) << where;
}

/// Perspective near 0 fails, orthographic near 0 is accepted, far 0 fails in both.
inline void expectProjectionPlanesChecked(RenderPack::Renderer& renderer)
{
  using rendering_test::failureOf;
  using rendering_test::isFatal;
  EXPECT_TRUE(isFatal(failureOf([&] {
                        renderer.setCameraProjection({-1, -1}, {1, 1}, 0.0f, 10.0f, false);
                      }),
                      "Precondition failure: near > 0.0f"));
  for (bool orthographic : {false, true})
    EXPECT_TRUE(isFatal(failureOf([&] {
                          renderer.setCameraProjection({-1, -1}, {1, 1}, 1.0f, 0.0f, orthographic);
                        }),
                        "Precondition failure: far > 0.0f"))
        << orthographic;
  EXPECT_EQ(failureOf([&] {
              renderer.setCameraProjection({-1, -1}, {1, 1}, 0.0f, 10.0f, true);
            }).family,
            rendering_test::Family::None);
}

} // namespace gl_test
