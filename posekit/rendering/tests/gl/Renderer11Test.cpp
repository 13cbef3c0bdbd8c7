/*
 * Draws flat coloured quads through the OpenGL 1.1 renderer into image-backed targets and compares
 * the pixels and depths read back with values worked out by hand. The fixture binds a colour and a
 * depth target; a test then draws, calls swapBuffers to copy the result into the images, and reads
 * them. Further tests follow the bookkeeping between a renderer and its objects: compiled lists,
 * modified marks, and what is lost with the context. The threaded tests hold the renderer's lock
 * on one thread and watch what another can do, using promises to fix the order of events.
 */
#include "platform/glcontext/GlContext.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/OpenGLProjection.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/Proxy.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/OpenGL11Context.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/gl/GLTargets.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

namespace renderer11_test {

using namespace RenderPack;
using namespace ov::image;
namespace egl = platform::glcontext;
using gl_test::expectColour;
using gl_test::Target;
using ov::geom::iRect2D;
using ov::vector::fVector3;
using ov::vector::fVector4;
using ov::vector::iVector2;
using rendering_test::failureOf;
using rendering_test::isFatal;

// The camera set in start() and the formula in windowDepth() share these planes, so changing one
// moves the drawn and the expected depths together.
constexpr float kNear = 1.0f;
constexpr float kFar = 10.0f;
constexpr float kFovY = 1.0471975512f; // 60 degrees

/// The GL window depth of a point at camera distance z under the test camera.
double windowDepth(double z)
{
  const double n = kNear, f = kFar;
  // Perspective depth is not linear in z: with planes 1 and 10, z = 2 gives ndc 0.111 and depth
  // 0.556, while z = 4 already gives ndc 0.667 and depth 0.833.
  const double ndc = (f + n) / (f - n) - 2.0 * f * n / ((f - n) * z);
  return (ndc + 1.0) / 2.0;
}

/// A flat quad in camera coordinates from (x0, y0) to (x1, y1) at distance z.
std::shared_ptr<TriMesh> quad(float x0, float y0, float x1, float y1, float z, fVector4 colour)
{
  auto mesh = std::make_shared<TriMesh>();
  // The corners run around the outline, so the two index triples share the diagonal from corner 0
  // to corner 2 and cover the quad without overlap. One colour per corner keeps the quad evenly
  // coloured.
  mesh->setVertices(std::vector<fVector3>{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}});
  mesh->setIndices({0, 1, 2, 0, 2, 3});
  mesh->setColours(std::vector<fVector4>(4, colour));
  return mesh;
}

// Fixture with a renderer already bound to both targets and a camera at the origin. start() takes
// the renderer as a parameter so that a test can also prepare a second one, or the same one again
// after its context was destroyed.
class Renderer11Test : public ::testing::Test
{
protected:
  void SetUp() override { start(renderer); }
  void start(Renderer_OpenGL_1_1& r)
  {
    // Colour goes first: binding a different colour texture drops the depth target, so the reverse
    // order would leave no depth to read back.
    r.setFrameBuffer_Colour(colour.texture.get());
    r.setFrameBuffer_Depth(depth.texture.get());
    r.clearFrameBufferColour(0, 0, 0, 1);
    r.clearFrameBufferDepth(1.0);
    r.setCameraProjection(kFovY, 320.0f / 240.0f, kNear, kFar);
    r.setCameraTransform(ov::projgeom::dEuclidean3D());
  }

  // Camera x to the left of GL's image, camera y up: the red quad fills GL's upper
  // right quarter at distance 2, the green one the left half at distance 4.
  void drawScene()
  {
    // The quads meet at camera x = 0 and do not overlap, so their drawing order does not matter.
    // They reach past the view's edges: at distance 4 the view is only 3.08 units to either side
    // and 2.31 up and down, against 5 for the quad.
    renderer.render(*red);
    renderer.render(*green);
    renderer.swapBuffers();
  }

  // The targets are declared before the renderer, which is given raw pointers to their textures.
  // Members are destroyed in reverse order, so the renderer goes while the textures still exist.
  Target<RGB_24U> colour{320, 240};
  Target<GRAY_32F> depth{320, 240};
  Renderer_OpenGL_1_1 renderer;
  std::shared_ptr<TriMesh> red = quad(-5, 0, 0, 5, 2, {1, 0, 0, 1});
  std::shared_ptr<TriMesh> green = quad(0, -5, 5, 5, 4, {0, 1, 0, 1});
};

TEST_F(Renderer11Test, OffscreenTargetIsTwiceTheTextureWithItsViewport)
{
  // Twice 320 × 240 in both directions; the viewport keeps the texture's own size.
  EXPECT_EQ(renderer.context().bitmap_width, 640);
  EXPECT_EQ(renderer.context().bitmap_height, 480);
  EXPECT_EQ(renderer.viewport().cols(), 320);
  EXPECT_EQ(renderer.viewport().rows(), 240);
  EXPECT_EQ(renderer.name(), "OpenGL 1.1");
  EXPECT_FALSE(renderer.isAccelerated());
  EXPECT_EQ(egl::currentContext(), nullptr) << "no context current outside a lock";
}

TEST_F(Renderer11Test, MeshColoursLandWithGLsBottomRowInImageRowZero)
{
  drawScene();
  // Image row 200 of 240 lies in GL's upper half because rows count from GL's bottom. An image
  // stored top row first would show red at row 40 instead.
  expectColour(colour.pixel(240, 200), 255, 0, 0, "red: upper right in GL");
  expectColour(colour.pixel(240, 40), 0, 0, 0, "background: lower right");
  expectColour(colour.pixel(80, 40), 0, 255, 0, "green: left half");
  expectColour(colour.pixel(80, 200), 0, 255, 0, "green: left half");
}

TEST_F(Renderer11Test, BgrTargetsSwapTheChannels)
{
  Target<BGR_24U> bgr{320, 240};
  renderer.setFrameBuffer_Colour(bgr.texture.get());
  // The camera and the cleared depth are set up again for the new target. Colour is not cleared,
  // since the one pixel checked lies inside the red quad.
  renderer.setCameraProjection(kFovY, 320.0f / 240.0f, kNear, kFar);
  renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
  renderer.clearFrameBufferDepth(1.0);
  renderer.render(*red);
  renderer.swapBuffers();
  expectColour(bgr.pixel(240, 200), 0, 0, 255, "red as B G R");
}

TEST_F(Renderer11Test, DepthAgreesWithTheAnalyticDepthAsFloatsAndBytes)
{
  drawScene();
  EXPECT_NEAR(depth.depth(240, 200), windowDepth(2.0), 1e-3);
  EXPECT_NEAR(depth.depth(80, 120), windowDepth(4.0), 1e-3);
  EXPECT_NEAR(depth.depth(240, 40), 1.0, 1e-6);

  // Swapping again without drawing reads the same frame into a byte target. The expected values
  // are 255 × 0.556 = 141.7 and 255 × 0.833 = 212.5, and the tolerance of 1.5 admits rounding
  // either way.
  Target<GRAY_8U> bytes{320, 240};
  renderer.setFrameBuffer_Depth(bytes.texture.get());
  renderer.swapBuffers();
  EXPECT_NEAR(*bytes.pixel(240, 200), 255.0 * windowDepth(2.0), 1.5);
  EXPECT_NEAR(*bytes.pixel(80, 120), 255.0 * windowDepth(4.0), 1.5);
  EXPECT_EQ(*bytes.pixel(240, 40), 255);
}

TEST_F(Renderer11Test, SameTextureKeepsEverythingAnotherDropsEverything)
{
  renderer.render(*red);
  ASSERT_TRUE(renderer.isObjectRegistered(*red));
  // Binding the texture that is already bound must not touch the context: the compiled list and
  // the depth target both survive.
  renderer.setFrameBuffer_Colour(colour.texture.get());
  EXPECT_TRUE(renderer.isObjectRegistered(*red)) << "the fast path keeps the lists";
  EXPECT_EQ(renderer.context().depth_buffer, depth.texture.get());

  Target<RGB_24U> other{100, 60};
  // A different texture brings a new off-screen target, 200 wide for 100 columns, and with it the
  // loss of the lists and the depth target.
  renderer.setFrameBuffer_Colour(other.texture.get());
  EXPECT_FALSE(renderer.isObjectRegistered(*red));
  EXPECT_EQ(renderer.context().depth_buffer, nullptr);
  EXPECT_EQ(renderer.context().bitmap_width, 200);
  EXPECT_TRUE(renderer.isObjectModified(*red)) << "compiled again on its next draw";
}

TEST_F(Renderer11Test, ScissoredViewportRestrictsClearDrawAndColourButNotDepth)
{
  // Mark the whole texture, then draw within the left 100 columns only.
  std::fill(colour.image->rowPointer(0),
            colour.image->rowPointer(0) + colour.image->stepBytes() * 240, 7);
  // Window depths lie between 0 and 1, so a value of -1 that turns into something non-negative
  // proves that the read wrote there. The row step is in bytes, hence the division by the size of
  // a float.
  std::fill_n(reinterpret_cast<float*>(depth.image->rowPointer(0)),
              depth.image->stepBytes() / 4 * 240, -1.0f);
  // Columns 0 to 99 are inside. Column 50 must turn green, column 150 must keep its 7s, and the
  // depth at column 300 must be overwritten although it is far outside the region. The region does
  // not change what viewport() reports.
  renderer.setViewport(iRect2D(0, 0, 100, 240), false);
  renderer.clearFrameBufferColour(0, 0, 1, 1);
  renderer.render(*green);
  renderer.swapBuffers();
  expectColour(colour.pixel(50, 120), 0, 255, 0, "drawn inside");
  expectColour(colour.pixel(150, 120), 7, 7, 7, "outside the read region untouched");
  EXPECT_GE(depth.depth(300, 120), 0.0f) << "depth read over the whole texture";
  EXPECT_EQ(renderer.viewport().cols(), 320);
}

TEST_F(Renderer11Test, ReadRegionLargerThanTheTextureIsClipped)
{
  // A guard image row after the texture's memory would be overwritten unclipped.
  renderer.clearFrameBufferColour(1, 1, 1, 1);
  // This is the size of the whole off-screen bitmap, twice the texture each way, so the region
  // lies within the bitmap but not within the image.
  renderer.setViewport(iRect2D(0, 0, 640, 480), false);
  renderer.swapBuffers();
  expectColour(colour.pixel(319, 239), 255, 255, 255, "last pixel written");
  // A negative origin must be clipped as well, without shifting which pixel lands at column 0, row
  // 0.
  renderer.setViewport(iRect2D(-10, -10, 1000, 1000), false);
  renderer.swapBuffers();
  expectColour(colour.pixel(0, 0), 255, 255, 255, "first pixel written");
}

TEST_F(Renderer11Test, FourProjectionFormsGiveTheSamePixels)
{
  // Half the near plane's height and width: tan 30° = 0.577, and 0.577 × 4 / 3 = 0.770.
  const double top = kNear * std::tan(kFovY / 2.0);
  const double right = top * 320.0 / 240.0;
  drawScene();
  const auto reference = *colour.image;

  // Repeats the scene under another form of the same projection and compares five pixels with the
  // first drawing. The centre pixel lies right beside the edges where the quads end, so a
  // projection shifted by a pixel can show up there, while the others sample red, background and
  // green.
  const auto again = [&](const std::function<void()>& project, const char* what) {
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    project();
    drawScene();
    for (const auto& [x, y] : {std::pair{240, 200}, {240, 40}, {80, 40}, {160, 120}, {10, 230}})
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(colour.pixel(x, y)[c], reference.rowPointer(y)[3 * x + c], 2)
            << what << " at " << x << ", " << y;
  };
  // A bitmap target takes the window as (-a.x, -b.x, b.y, a.y).
  again(
      [&] {
        renderer.setCameraProjection({right, top}, {-right, -top}, kNear, kFar, false);
      },
      "near-plane window");
  ov::matrix::dMatrix4x4 m;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      m(i, j) = 0.0;
  // The usual OpenGL perspective matrix for this window: 1 / 0.770 = 1.299 and 1 / 0.577 = 1.732
  // on the diagonal, then -1.222 and -2.222 for depth. The -1 in the last row makes clip w the
  // negated eye z, which gives the perspective division.
  m(0, 0) = kNear / right;
  m(1, 1) = kNear / top;
  m(2, 2) = -(kFar + kNear) / (kFar - kNear);
  m(2, 3) = -2.0 * kFar * kNear / (kFar - kNear);
  m(3, 2) = -1.0;
  again([&] { renderer.setCameraProjection(m, kNear, kFar); }, "matrix");
  // A pinhole of the same field of view whose pixel centres span the clip cube, with
  // image y down: the same camera turns the world half about x.
  const ov::image::coords::ImageTransformChain chain(ov::image::coords::LensParameters(
      m(0, 0) * 319.0 / 2.0, m(1, 1) * 239.0 / 2.0, 159.5, 119.5, 0, 0, 320, 240));
  // The diagonal is 1, -1, -1: x stays while y and z change sign.
  ov::matrix::dMatrix3x3 halfTurn;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      halfTurn(i, j) = i != j ? 0.0 : i == 0 ? 1.0 : -1.0;
  // This form has to come last, because it replaces the camera transform as well and a form tried
  // after it would draw with the world turned.
  again(
      [&] {
        renderer.setCameraProjection(chain, iRect2D(0, 0, 320, 240), kNear, kFar);
        renderer.setCameraTransform(ov::projgeom::dEuclidean3D(halfTurn, {0, 0, 0}));
      },
      "transform chain");
}

TEST_F(Renderer11Test, ProjectionPlanesAreChecked)
{
  gl_test::expectProjectionPlanesChecked(renderer);
}

TEST_F(Renderer11Test, MeshesCompileOnceUntilModified)
{
  EXPECT_FALSE(renderer.isObjectRegistered(*red));
  renderer.render(*red);
  ASSERT_TRUE(renderer.isObjectRegistered(*red));
  // The identifier of the compiled list must stay the same over a second draw; a new one would
  // mean that the mesh was compiled again for nothing.
  const auto list = renderer.objectId(*red);
  EXPECT_NE(list, 0u);
  EXPECT_FALSE(renderer.isObjectModified(*red));
  renderer.render(*red);
  EXPECT_EQ(renderer.objectId(*red), list);
  red->setColours(std::vector<fVector4>(4, fVector4{0, 0, 1, 1}));
  EXPECT_TRUE(renderer.isObjectModified(*red));
  // The recoloured quad lies at the same depth as the one already drawn, so the old depths are
  // cleared to keep them from deciding which colour is seen.
  renderer.clearFrameBufferDepth(1.0);
  renderer.render(*red);
  renderer.swapBuffers();
  EXPECT_FALSE(renderer.isObjectModified(*red));
  expectColour(colour.pixel(240, 200), 0, 0, 255, "the recompiled list");
}

TEST_F(Renderer11Test, ARegisteredObjectIsTransformedOnce)
{
  // A small quad moved one unit to camera -x (GL's right) at distance 2.
  const auto moved = [] {
    auto q = quad(-0.2f, -0.2f, 0.2f, 0.2f, 2, {1, 1, 0, 1});
    // At distance 2 a unit is 103.9 pixels, so the quad's centre lands 83 pixels right of the
    // middle, near column 243. Applied twice, the shift would put it near column 326, mostly out
    // of the picture, and the two rows would differ.
    q->_transform =
        ov::projgeom::fEuclidean3D(ov::projgeom::fEuclidean3D::Quaternion(), fVector3{-0.8f, 0, 0});
    return q;
  };
  const auto drawn = [&](bool registered) {
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    renderer.setAutoRegistration(registered);
    auto q = moved();
    renderer.render(*q);
    EXPECT_EQ(renderer.isObjectRegistered(*q), registered);
    renderer.swapBuffers();
    std::vector<int> row;
    for (int x = 0; x < 320; ++x)
      row.push_back(colour.pixel(x, 120)[0] > 128 ? 1 : 0);
    // The mesh ends with this lambda, so its registration is removed first.
    renderer.unregisterObject(*q);
    return row;
  };
  const auto direct = drawn(false);
  const auto listed = drawn(true);
  // Two dark rows would also be equal, so the direct drawing must have lit something.
  EXPECT_EQ(std::count(direct.begin(), direct.end(), 1) > 10, true);
  EXPECT_EQ(listed, direct);
}

TEST_F(Renderer11Test, TexturesArePaddedToPowersOfTwo)
{
  Target<RGB_24U> picture{100, 60};
  std::fill(picture.image->rowPointer(0),
            picture.image->rowPointer(0) + picture.image->stepBytes() * 60, 200);
  const unsigned name = renderer.registerTexture(*picture.texture);
  ASSERT_NE(name, 0u);
  EXPECT_EQ(renderer.textureId(*picture.texture), name);
  // Direct GL calls need the context current on this thread, which holds only between lock and
  // unlock.
  renderer.lock();
  GLint width = 0, height = 0;
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  renderer.unlock();
  EXPECT_EQ(width, 128);
  EXPECT_EQ(height, 64);

  auto mesh = quad(-5, -5, 5, 5, 3, {1, 1, 1, 1});
  mesh->setTexcoords(std::vector<ov::vector::fVector2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  mesh->setTexture(0, picture.texture);
  renderer.render(*mesh);
  renderer.lock();
  GLfloat matrix[16];
  glGetFloatv(GL_TEXTURE_MATRIX, matrix);
  renderer.unlock();
  // The texture matrix shrinks the coordinates to the part of the padded texture that the image
  // fills: 100 / 128 = 0.78125 and 60 / 64 = 0.9375. GL stores matrices by column, so elements 0
  // and 5 are the x and y scales.
  EXPECT_FLOAT_EQ(matrix[0], 0.78125f);
  EXPECT_FLOAT_EQ(matrix[5], 0.9375f);
  renderer.swapBuffers();
  expectColour(colour.pixel(160, 120), 200, 200, 200, "the texture's own texels only");

  const auto object = std::make_shared<TextureObject>(GRAY_32F, iVector2(4, 4));
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.registerTexture(*object); }),
                      "Precondition failure: obj.type() == TextureTypes::Image"));
}

TEST_F(Renderer11Test, AProxyCompilesItsTarget)
{
  struct MeshProxy : Proxy<TriMesh>
  {
    using Proxy<TriMesh>::Proxy;
    void render(Renderer& r) override { _object->render(r); }
  } proxy(red);
  // Registration passes through to the mesh. The proxy itself gets no list, only the mark that
  // this renderer knows it.
  renderer.registerObject(proxy);
  EXPECT_TRUE(renderer.isObjectRegistered(*red));
  EXPECT_FALSE(renderer.isObjectRegistered(proxy));
  EXPECT_EQ(proxy.renderers().count(&renderer), 1u);
  EXPECT_FALSE(renderer.isObjectModified(*red));
}

TEST_F(Renderer11Test, InvisibleAndEmptyObjectsDrawNothing)
{
  red->_appearance.colour = fVector4{1, 0, 0, 0};
  renderer.render(*red);
  EXPECT_FALSE(renderer.isObjectRegistered(*red));
  // A camera change is refused during a draw, so its success shows that the skipped draw left the
  // renderer idle.
  EXPECT_EQ(failureOf([&] { renderer.setCameraTransform(ov::projgeom::dEuclidean3D()); }).family,
            rendering_test::Family::None);

  TeaPot teapot(1.0);
  teapot._appearance.visible = false;
  // Skipping the teapot must leave the auto-registration setting as it was, whether that was on or
  // off.
  renderer.render(teapot);
  EXPECT_TRUE(renderer.autoRegistration());
  renderer.setAutoRegistration(false);
  renderer.render(teapot);
  EXPECT_FALSE(renderer.autoRegistration());
  renderer.setAutoRegistration(true);

  // Not drawn and not locked: another thread holding the renderer does not block them.
  std::promise<void> locked, done;
  std::thread holder([&] {
    renderer.lock();
    locked.set_value();
    done.get_future().wait();
    renderer.unlock();
  });
  locked.get_future().wait();
  PointSet points{Appearance()};
  TriMesh empty;
  auto run = std::async(std::launch::async, [&] {
    renderer.render(empty);
    renderer.render(points);
  });
  EXPECT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The holder is let go before the asynchronous draws are collected, so if they did block, the
  // test reports the timeout and still ends.
  done.set_value();
  holder.join();
  run.get();

  const auto f = failureOf([&] { renderer.createBufferObject(16); });
  EXPECT_EQ(f.message, "Buffer objects are not supported by this renderer!");
  EXPECT_EQ(f.title, "RenderPack::Exception");
  EXPECT_EQ(failureOf([&] { renderer.destroyBufferObject(1); }).message,
            "Buffer objects are not supported by this renderer!");
}

TEST_F(Renderer11Test, ObjectsAreCompiledAgainAfterTheContextGoes)
{
  renderer.render(*red);
  Target<RGB_24U> picture{4, 4};
  renderer.registerTexture(*picture.texture);
  renderer.destroyContext();
  EXPECT_FALSE(renderer.isObjectRegistered(*red));
  EXPECT_FALSE(renderer.isTextureRegistered(*picture.texture));
  // Textures lose their mark with the context, while meshes keep theirs although their lists are
  // gone.
  EXPECT_EQ(picture.texture->renderers().count(&renderer), 0u);
  EXPECT_EQ(red->renderers().count(&renderer), 1u) << "the object stays marked";
  start(renderer);
  renderer.render(*red);
  EXPECT_TRUE(renderer.isObjectRegistered(*red));
  {
    // The inner scope destroys the second renderer, which must then take its marks off the mesh
    // and the texture it had registered.
    Renderer_OpenGL_1_1 other;
    start(other);
    other.render(*green);
    other.registerTexture(*picture.texture);
    EXPECT_EQ(green->renderers().count(&other), 1u);
  }
  EXPECT_TRUE(green->renderers().empty());
  EXPECT_TRUE(picture.texture->renderers().empty());
}

TEST_F(Renderer11Test, LockFailsWithTheEGLErrorAndGivesTheMutexBack)
{
  std::promise<void> current, done;
  std::thread thief([&] {
    // Takes the context directly, without the renderer's mutex. EGL allows a context to be current
    // on one thread at a time, so the lock below gets the mutex but fails to make the context
    // current.
    renderer.context().context->makeCurrent();
    current.set_value();
    done.get_future().wait();
    egl::releaseCurrent();
  });
  current.get_future().wait();
  const auto f = failureOf([&] { renderer.lock(); });
  EXPECT_EQ(f.message, "EGL_BAD_ACCESS");
  EXPECT_EQ(f.title, "RenderPack::Exception");
  done.set_value();
  thief.join();
  // The mutex is free: another thread locks at once.
  auto other = std::async(std::launch::async, [&] {
    renderer.lock();
    renderer.unlock();
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  other.get();
}

TEST_F(Renderer11Test, ThreadsTakeTurnsWithTheContextCurrentOnlyOnTheHolder)
{
  std::atomic<int> holders{0};
  std::atomic<bool> ok{true};
  const auto work = [&] {
    for (int i = 0; i < 20; ++i) {
      renderer.lock();
      // The guard takes over the lock from the line above; no explicit unlock matches that one,
      // and after the loop the thread must have no context current.
      RendererLockGuard guard(renderer);
      // fetch_add returns the count before the addition, so anything but 0 means that another
      // thread is inside at the same time.
      if (holders.fetch_add(1) != 0)
        ok = false;
      if (egl::currentContext() != renderer.context().context->_handle)
        ok = false;
      renderer.lock(); // nested: keeps the context
      renderer.render(*red);
      if (egl::currentContext() != renderer.context().context->_handle)
        ok = false;
      renderer.unlock();
      holders.fetch_sub(1);
    }
    if (egl::currentContext() != nullptr)
      ok = false;
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_TRUE(ok);
}

TEST_F(Renderer11Test, AnExceptionInALockedDrawReleasesTheLock)
{
  auto mesh = quad(-1, -1, 1, 1, 3, {1, 1, 1, 1});
  mesh->setTexture(0, std::make_shared<TextureObject>(GRAY_32F, iVector2(4, 4)));
  EXPECT_EQ(failureOf([&] { renderer.render(*mesh); }).family, rendering_test::Family::Fatal);
  // The attempt needs a different thread: locks nest, so this one could lock again even if the
  // failed draw had kept its lock.
  auto other = std::async(std::launch::async, [&] {
    renderer.lock();
    renderer.unlock();
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  other.get();
  EXPECT_EQ(failureOf([&] { renderer.setCameraTransform(ov::projgeom::dEuclidean3D()); }).family,
            rendering_test::Family::None)
      << "not left drawing";
}

TEST(Renderer11Threads, TwoRenderersMakeTargetsAtOnce)
{
  const auto make = [] {
    for (int i = 0; i < 5; ++i) {
      // The width changes with the round, from 32 to 36, and each thread owns its renderer and
      // target, so what the threads share is only what lies beneath the renderers.
      Target<RGB_24U> colour{32 + i, 24};
      Renderer_OpenGL_1_1 renderer;
      renderer.setFrameBuffer_Colour(colour.texture.get());
      renderer.clearFrameBufferColour(0, 1, 0, 1);
      renderer.swapBuffers();
      EXPECT_EQ(colour.pixel(3, 3)[1], 255);
    }
  };
  std::thread a(make), b(make);
  a.join();
  b.join();
}

} // namespace renderer11_test

namespace renderer11_test {

TEST_F(Renderer11Test, SettingTheDepthTargetWaitsForTheLockHolder)
{
  std::promise<void> locked, release;
  std::thread holder([&] {
    renderer.lock();
    locked.set_value();
    release.get_future().wait();
    renderer.unlock();
  });
  locked.get_future().wait();
  auto setter = std::async(std::launch::async, [&] { renderer.setFrameBuffer_Depth(nullptr); });
  // Here the timeout is the expected result: the setter must still be waiting after 200 ms, and it
  // finishes once the holder lets go.
  EXPECT_EQ(setter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  holder.join();
  setter.get();
  EXPECT_EQ(renderer.context().depth_buffer, nullptr);
}

} // namespace renderer11_test
