/*
 * Checks the OpenGL 1.5 renderer by clearing or drawing into image and buffer targets and reading
 * the results back. The base fixture binds the targets and serves the tests of target changes,
 * buffer objects, profiling regions and locking, which need no camera. A derived fixture adds the
 * camera and a draw helper that clears, renders, swaps and hands back the centre pixel; with it
 * the tests cover registration, textures, blending and recovery after a failed draw. Direct GL
 * queries are made between lock and unlock, where the context is current.
 */
#include "platform/glcontext/GlContext.h"
#include "posekit/foundation/ProfileEventLogger.h"
#include "posekit/image/Image.h"
#include "posekit/rendering/Proxy.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/OpenGL15Context.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/gl/GLTargets.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace renderer15_test {

using namespace RenderPack;
using namespace ov::image;
namespace egl = platform::glcontext;
using gl_test::expectColour;
using gl_test::MeshThatMovesTheCamera;
using gl_test::plainTexture;
using gl_test::screenQuad;
using gl_test::ShortColours;
using gl_test::Target;
using ov::geom::iRect2D;
using ov::vector::fVector3;
using ov::vector::fVector4;
using ov::vector::iVector2;
using rendering_test::failureOf;
using rendering_test::isFatal;

// Fixture that only binds the targets. No projection is set, which is enough for clears and for
// tests of the renderer's own state.
class Renderer15Test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    renderer.setFrameBuffer_Colour(colour.texture.get());
    renderer.setFrameBuffer_Depth(depth.texture.get());
  }
  /// Clears to the colour and depth, then reads back.
  void clearAndSwap(double red, double green, double blue, double z)
  {
    renderer.clearFrameBufferColour(red, green, blue, 1.0);
    renderer.clearFrameBufferDepth(z);
    // The images change only here: the clears act on the off-screen buffer, and the swap copies
    // colour and depth into the bound targets.
    renderer.swapBuffers();
  }

  // Declared before the renderer so that the textures outlive it; the renderer is given only raw
  // pointers to them.
  Target<RGB_24U> colour{320, 240};
  Target<GRAY_32F> depth{320, 240};
  Renderer_OpenGL_1_5 renderer;
};

TEST_F(Renderer15Test, PbufferIsTwiceTheTextureAndKeptWhileLaterTexturesFit)
{
  EXPECT_EQ(renderer.name(), "OpenGL 1.5");
  EXPECT_TRUE(renderer.isAccelerated());
  EXPECT_EQ(renderer.context().pbuffer_width, 640);
  EXPECT_EQ(renderer.context().pbuffer_height, 480);
  EXPECT_EQ(renderer.viewport().cols(), 320);
  EXPECT_EQ(egl::currentContext(), nullptr) << "no context current outside a lock";

  const auto pbuffer = renderer.context().pbuffer;
  const auto first = renderer.context().context;
  // The buffer is reused when the texture itself fits, not when twice its size does: 600 × 400 is
  // within 640 × 480.
  Target<RGB_24U> larger{600, 400};
  renderer.setFrameBuffer_Colour(larger.texture.get());
  EXPECT_EQ(renderer.context().pbuffer, pbuffer) << "600 x 400 fits into 640 x 480";
  EXPECT_NE(renderer.context().context, first) << "a new GL context all the same";
  EXPECT_EQ(renderer.viewport().cols(), 600);

  // 700 columns exceed the 640 available, so a new buffer is made at twice the new size, 1400 ×
  // 480, although the height alone would have fitted.
  Target<RGB_24U> wide{700, 240};
  renderer.setFrameBuffer_Colour(wide.texture.get());
  EXPECT_NE(renderer.context().pbuffer, pbuffer);
  EXPECT_EQ(renderer.context().pbuffer_width, 1400);
  EXPECT_EQ(renderer.context().pbuffer_height, 480);
}

TEST_F(Renderer15Test, SameTextureIsOnlyRegisteredAgainAndNullDropsEverything)
{
  const auto context = renderer.context().context;
  const unsigned name = renderer.textureId(*colour.texture);
  ASSERT_NE(name, 0u);
  // Binding the same texture again must keep the context, the texture's GL name and the depth
  // target.
  renderer.setFrameBuffer_Colour(colour.texture.get());
  EXPECT_EQ(renderer.context().context, context);
  EXPECT_EQ(renderer.textureId(*colour.texture), name);
  EXPECT_TRUE(renderer.isTextureRegistered(*depth.texture));
  EXPECT_EQ(renderer.context().depth_buffer, depth.texture.get());

  // Without a colour target there is no context either, so the depth target and the texture
  // registrations go too, and the texture no longer lists this renderer.
  renderer.setFrameBuffer_Colour(nullptr);
  EXPECT_EQ(renderer.context().context, nullptr);
  EXPECT_EQ(renderer.context().colour_buffer, nullptr);
  EXPECT_EQ(renderer.context().depth_buffer, nullptr);
  EXPECT_FALSE(renderer.isTextureRegistered(*colour.texture));
  EXPECT_FALSE(renderer.isTextureRegistered(*depth.texture));
  EXPECT_TRUE(colour.texture->renderers().empty());
  renderer.swapBuffers(); // no target: nothing happens
}

TEST_F(Renderer15Test, DepthTargetMustMatchTheColourTarget)
{
  Target<GRAY_32F> other{100, 100};
  // 100 × 100 against a colour target of 320 × 240. The sizes have to agree, and a colour target
  // has to be bound first, as the bare renderer below shows.
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.setFrameBuffer_Depth(other.texture.get()); }),
                      "Precondition failure: image->size() == _context->colour_buffer->size()"));
  Renderer_OpenGL_1_5 bare;
  EXPECT_TRUE(isFatal(failureOf([&] { bare.setFrameBuffer_Depth(depth.texture.get()); }),
                      "Precondition failure: _context->colour_buffer != 0"));

  // 7 cannot be a window depth, which lies between 0 and 1, so finding it unchanged afterwards
  // proves that no depth was written.
  for (unsigned y = 0; y < 240; ++y)
    std::fill_n(reinterpret_cast<float*>(depth.texture->data(y)), 320, 7.0f);
  renderer.setFrameBuffer_Depth(nullptr);
  clearAndSwap(0, 1, 0, 0.25);
  EXPECT_EQ(colour.pixel(10, 10)[1], 255) << "colour is still read";
  EXPECT_EQ(*reinterpret_cast<const float*>(depth.pixel(10, 10)), 7.0f) << "depth is not";
}

TEST_F(Renderer15Test, ImageTargetsReceiveColourAndDepth)
{
  clearAndSwap(1, 0, 0, 0.5);
  // The first and the last pixel show that the read covers the image from corner to corner.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {319, 239}, {160, 100}}) {
    EXPECT_EQ(colour.pixel(x, y)[0], 255);
    EXPECT_EQ(colour.pixel(x, y)[1], 0);
    EXPECT_NEAR(*reinterpret_cast<const float*>(depth.pixel(x, y)), 0.5f, 1e-4f);
  }
}

TEST_F(Renderer15Test, BufferColourTargetReadsIntoItsBufferObject)
{
  TextureBuffer buffer(RGB_24U, iVector2(320, 240));
  renderer.setFrameBuffer_Colour(&buffer);
  // The new colour target dropped the depth target bound in SetUp, so it is bound again.
  renderer.setFrameBuffer_Depth(depth.texture.get());
  const unsigned name = renderer.context().colour_buffer_id;
  ASSERT_NE(name, 0u);
  clearAndSwap(0, 0, 1, 0.75);
  renderer.lock();
  RendererLockGuard guard(renderer);
  // Sized by the stride, so the copy includes any padding at the row ends.
  std::vector<std::uint8_t> bytes(buffer.stride() * buffer.rows());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, name);
  glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  for (std::size_t offset :
       {std::size_t{0}, bytes.size() - 3, std::size_t{buffer.stride() * 100 + 30}}) {
    EXPECT_EQ(bytes[offset], 0);
    EXPECT_EQ(bytes[offset + 2], 255);
  }
  EXPECT_NEAR(*reinterpret_cast<const float*>(depth.pixel(5, 200)), 0.75f, 1e-4f);
}

TEST_F(Renderer15Test, PaddedRowsUseTheirRowLength)
{
  // 3 × 7 bytes per row, padded to the image's row step.
  Target<RGB_24U> narrow{7, 5};
  Target<GRAY_32F> narrowDepth{7, 5};
  // Without padding the test would prove nothing: 7 pixels take 21 bytes, and the stride has to be
  // larger than that.
  ASSERT_GT(narrow.texture->stride(), 21u);
  renderer.setFrameBuffer_Colour(narrow.texture.get());
  renderer.setFrameBuffer_Depth(narrowDepth.texture.get());
  std::memset(narrow.texture->data(0), 0x55, narrow.texture->stride() * 5);
  clearAndSwap(0, 1, 0, 0.5);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(narrow.pixel(6, y)[1], 255) << y;
    EXPECT_EQ(narrow.pixel(6, y)[0], 0) << y;
    // Byte 21 is the first one after the row's pixels. A read that took the stride for pixel data
    // would overwrite the 0x55 there.
    EXPECT_EQ(narrow.texture->data(static_cast<unsigned>(y))[21], 0x55) << "padding untouched";
  }
}

TEST_F(Renderer15Test, BufferObjectsAreDestroyedOnce)
{
  const unsigned name = renderer.createBufferObject(1024);
  ASSERT_NE(name, 0u);
  renderer.destroyBufferObject(name);
  const std::string message = "Precondition failure: buffer_iter != _pbos.end()";
  // The name is forgotten on the first call, so a second call fails just as it does for a name
  // that was never handed out.
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.destroyBufferObject(name); }), message));
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.destroyBufferObject(name + 1000); }), message));
}

TEST_F(Renderer15Test, ProjectionPlanesAreChecked)
{
  gl_test::expectProjectionPlanesChecked(renderer);
}

TEST_F(Renderer15Test, OperationsAndTheirCopiesRunInNamedProfilingRegions)
{
  clearAndSwap(0, 0, 0, 1);
  renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
  // A set, because a region is logged again on each pass and only its presence matters here.
  std::set<std::string> names;
  for (const auto* event : ov::debug::profiling::ProfileEventLogger::instance()->events())
    names.insert(event->name);
  const std::string prefix = "zezarededuzuzi!renderer_opengl_1_5!Renderer_OpenGL_1_5::";
  // Some of these are not called by name in the test or in SetUp, such as destroyContext and the
  // matrix form of setCameraTransform. They have to be entered from within the operations that are
  // called.
  for (const char* region :
       {"setFrameBuffer_Colour!", "setFrameBuffer_Depth!", "destroyContext!",
        "clearFrameBufferColour!", "swapBuffers!", "swapBuffers!copy color",
        "swapBuffers!copy depth", "lock!", "unlock!", "setCameraTransform(dEuclidean3D&)!",
        "setCameraTransform(dMatrix4x4&)!"})
    EXPECT_TRUE(names.contains(prefix + region)) << region;
}

TEST_F(Renderer15Test, NestedLocksReleaseOnlyAtTheOutermostAndOtherThreadsWait)
{
  const void* handle = renderer.context().context->_handle;
  renderer.lock();
  renderer.lock();
  renderer.lock();
  std::atomic<bool> owned{false};
  std::atomic<bool> currentThere{false};
  std::thread other([&] {
    renderer.lock();
    owned = true;
    // Compared while the lock is held, because the context is current on this thread only until
    // the unlock.
    currentThere = egl::currentContext() == handle;
    renderer.unlock();
  });
  // Two of three locks are given back, so the context must stay current here and the other thread
  // must go on waiting.
  renderer.unlock();
  renderer.unlock();
  EXPECT_EQ(egl::currentContext(), handle);
  // Gives the other thread time to take the lock wrongly; without the pause the check could pass
  // merely because that thread had not started yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(owned);
  renderer.unlock();
  EXPECT_EQ(egl::currentContext(), nullptr);
  other.join();
  EXPECT_TRUE(owned);
  EXPECT_TRUE(currentThere);
}

TEST_F(Renderer15Test, AThreadWaitingForTheLockGetsTheContextTheOwnerLeftBehind)
{
  // 700 columns do not fit the 640 of the present buffer, so binding this target replaces both the
  // buffer and the context while the other thread waits.
  Target<RGB_24U> larger{700, 240};
  const void* handle = gl_test::contextFoundByAWaitingThread(renderer, [&] {
    renderer.setFrameBuffer_Colour(larger.texture.get()); // a new pbuffer and context
  });
  // The waiting thread must end up with the new context's handle, not one it looked up before it
  // began to wait.
  EXPECT_EQ(handle, renderer.context().context->_handle);
  expectColour(larger.pixel(600, 200), 0, 255, 0, "cleared by the waiting thread");
}

// Drawing.

class Renderer15DrawTest : public Renderer15Test
{
protected:
  void SetUp() override
  {
    // The base must run first: the projection and camera belong to a renderer that already has its
    // target.
    Renderer15Test::SetUp();
    renderer.setCameraProjection(1.0471975512f, 320.0f / 240.0f, 1.0f, 10.0f);
    renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
  }
  /// Clears to black, draws and reads back; returns the centre pixel.
  const std::uint8_t* draw(RenderObject& object)
  {
    // Both buffers are cleared so that an earlier draw in the same test can neither show through
    // nor hide the object. The pointer returned looks into the colour target, so compare it before
    // drawing again.
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    object.render(renderer);
    renderer.swapBuffers();
    return colour.pixel(160, 120);
  }
};

TEST_F(Renderer15DrawTest, ATextureObjectIsRefusedAsARecoverableErrorAndTheRendererGoesOn)
{
  struct Case
  {
    ImageCode code;
    const char* error; ///< a mapped format reaches the type test
  };
  // GRAY_8U has a matching GL format and fails at the later type test; YUY2 already fails at the
  // format.
  for (const Case& c : {Case{GRAY_8U, "Unsupported texture type!"}, Case{YUY2, "Unsupported pixel format!"}}) {
    SCOPED_TRACE(c.error);
    TextureObject object(c.code, iVector2(4, 4));
    const auto failure = failureOf([&] { renderer.registerTexture(object); });
    EXPECT_EQ(failure.family, rendering_test::Family::Runtime);
    EXPECT_EQ(failure.message, c.error);
    EXPECT_FALSE(renderer.isTextureRegistered(object));
    // A refused texture must not keep a mark for a renderer that never registered it.
    EXPECT_TRUE(object.renderers().empty());

    // Met while drawing, the error leaves the draw with the lock given back.
    const auto textured = std::make_shared<TextureObject>(c.code, iVector2(4, 4));
    auto quad = screenQuad();
    quad->setTexture(0, textured);
    EXPECT_EQ(failureOf([&] { draw(*quad); }).message, c.error);
    EXPECT_EQ(egl::currentContext(), nullptr);
    auto plain = screenQuad(std::vector<fVector4>(4, fVector4(0, 0, 1, 1)));
    std::atomic<bool> drawn{false};
    // A second thread is used because locks nest: the thread that failed could draw again even
    // while still holding a lock, whereas this one would wait.
    std::thread([&] {
      expectColour(draw(*plain), 0, 0, 255, "another thread draws after the failure");
      drawn = true;
    }).join();
    EXPECT_TRUE(drawn);
  }
}

TEST_F(Renderer15DrawTest, BufferDrawsUseVertexColoursUnderATextureClientDrawsIgnoreThem)
{
  // White leaves the colour it is multiplied with unchanged, so the pixel shows which one was
  // used: red if the vertex colours count, white if they are ignored.
  const auto white = plainTexture(2, 2, 255, 255, 255);
  auto registered = screenQuad(std::vector<fVector4>(4, fVector4(1, 0, 0, 1)));
  registered->setTexture(0, white);
  expectColour(draw(*registered), 255, 0, 0, "drawn from buffers");
  EXPECT_TRUE(renderer.isObjectRegistered(*registered));
  // For a mesh held in buffers the identifier is the mesh's own address; an unregistered one
  // reports 0, as checked below.
  EXPECT_EQ(renderer.objectId(*registered), reinterpret_cast<std::uintptr_t>(registered.get()));
  EXPECT_FALSE(renderer.isObjectModified(*registered));

  renderer.setAutoRegistration(false);
  auto client = screenQuad(std::vector<fVector4>(4, fVector4(1, 0, 0, 1)));
  client->setTexture(0, white);
  expectColour(draw(*client), 255, 255, 255, "drawn from client memory");
  EXPECT_FALSE(renderer.isObjectRegistered(*client));
  EXPECT_EQ(renderer.objectId(*client), 0u);
}

TEST_F(Renderer15DrawTest, AnAttributeArrayOneEntryShortIsLeftOff)
{
  // Buffers and client memory are separate drawing paths, and on both the incomplete colour array
  // must give way to the green of the appearance.
  for (const bool autoRegistration : {true, false}) {
    renderer.setAutoRegistration(autoRegistration);
    ShortColours mesh;
    mesh._appearance.colour = fVector4(0, 1, 0, 1);
    expectColour(draw(mesh), 0, 255, 0, autoRegistration ? "from buffers" : "from client memory");
    EXPECT_EQ(renderer.isObjectRegistered(mesh), autoRegistration);
  }
}

TEST_F(Renderer15DrawTest, MeshesWithoutIndicesGetAMarkButNoBuffersAndProxiesRegisterTheirTarget)
{
  TriMesh empty;
  empty.setVertices(std::vector<fVector3>{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
  // The call returns the mesh's address even though nothing was stored, so success here does not
  // mean that the mesh is registered; isObjectRegistered tells.
  EXPECT_EQ(renderer.registerObject(empty), &empty);
  EXPECT_EQ(renderer.objectId(empty), 0u);
  EXPECT_FALSE(renderer.isObjectRegistered(empty));
  EXPECT_EQ(empty.renderers().count(&renderer), 1u);

  auto target = screenQuad();
  struct MeshProxy : Proxy<TriMesh>
  {
    using Proxy<TriMesh>::Proxy;
    void render(Renderer& r) override { _object->render(r); }
  } proxy(target);
  renderer.registerObject(proxy);
  EXPECT_EQ(renderer.objectId(*target), reinterpret_cast<std::uintptr_t>(target.get()));
  EXPECT_EQ(renderer.objectId(proxy), 0u);
  // Unregistering passes through the proxy too, and takes both the buffers and the mark off the
  // mesh.
  renderer.unregisterObject(proxy);
  EXPECT_FALSE(renderer.isObjectRegistered(*target));
  EXPECT_TRUE(target->renderers().empty());
}

TEST_F(Renderer15DrawTest, ARegisteredTextureIsUploadedAgainOnlyWhenMarked)
{
  const auto texture = plainTexture(2, 2, 255, 255, 255);
  auto mesh = screenQuad();
  mesh->setTexture(0, texture);
  expectColour(draw(*mesh), 255, 255, 255, "first upload");
  // Writes to the pixels behind the texture's back: clearing the red byte turns white into cyan.
  // The renderer does not notice until the texture is marked, and the upload resets the mark.
  auto& image = static_cast<Image<RGB_24U>&>(*texture->image());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      image.rowPointer(y)[3 * x] = 0;
  expectColour(draw(*mesh), 255, 255, 255, "mark false: the old pixels");
  renderer.setTextureModified(*texture, true);
  EXPECT_TRUE(renderer.isTextureModified(*texture));
  expectColour(draw(*mesh), 0, 255, 255, "marked: uploaded");
  EXPECT_FALSE(renderer.isTextureModified(*texture));
}

TEST_F(Renderer15DrawTest, AlphaZeroDrawsNothingAndAlphaHalfBlends)
{
  auto mesh = screenQuad();
  mesh->_appearance.colour = fVector4(1, 0, 0, 0);
  expectColour(draw(*mesh), 0, 0, 0, "alpha 0");
  mesh->_appearance.colour = fVector4(1, 0, 0, 0.5f);
  // Over black, half of 255 is 127.5, which is expected as 128 within expectColour's tolerance.
  expectColour(draw(*mesh), 128, 0, 0, "alpha 0.5");
}

TEST_F(Renderer15DrawTest, TextKeepsAutoRegistrationAndCameraLeavesDecalMode)
{
  gl_test::expectTextKeepsAutoRegistration(renderer);

  Camera camera({{-9, -9, 2}, {9, -9, 2}, {-9, 9, 2}, {9, 9, 2}},
                {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 3},
                plainTexture(2, 2, 0, 0, 255));
  expectColour(draw(camera), 0, 0, 255, "the camera's texture");
  // Reads the texture environment left behind by the draw: a camera leaves decal mode set, so
  // later drawing cannot count on the mode it found before.
  renderer.lock();
  GLint mode = 0;
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
  renderer.unlock();
  EXPECT_EQ(mode, GL_DECAL);
}

TEST_F(Renderer15DrawTest, PowerOfTwoTexturesAreScaledByTheTextureMatrix)
{
  // Must come before the texture is first drawn, since the upload is what fixes its padded size.
  renderer.padTexturesToPowersOfTwo();
  const auto texture = plainTexture(320, 240, 0, 255, 0);
  auto mesh = screenQuad();
  mesh->setTexture(0, texture);
  expectColour(draw(*mesh), 0, 255, 0, "the padded texture");
  // A far corner sampled without the scale would fall into the padding.
  expectColour(colour.pixel(318, 238), 0, 255, 0, "the far corner stays inside the image");
  renderer.lock();
  glBindTexture(GL_TEXTURE_2D, renderer.textureId(*texture));
  GLint width = 0;
  GLint height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  GLfloat m[16] = {};
  glGetFloatv(GL_TEXTURE_MATRIX, m);
  renderer.unlock();
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 256);
  // 320 / 512 = 0.625 and 240 / 256 = 0.9375; the third coordinate keeps its scale of 1.
  EXPECT_FLOAT_EQ(m[0], 0.625f);
  EXPECT_FLOAT_EQ(m[5], 0.9375f);
  EXPECT_FLOAT_EQ(m[10], 1.0f);
}

TEST_F(Renderer15DrawTest, ACameraChangeInsideADrawFailsAndTheRendererGoesOn)
{
  MeshThatMovesTheCamera mesh(renderer);
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.render(mesh); }),
                      "Precondition failure: _rendering == false && _registering == false"));
  // Another thread can change the camera only if the failed draw gave back both the lock and its
  // drawing state.
  std::thread other([&] { renderer.setCameraTransform(ov::projgeom::dEuclidean3D()); });
  other.join();
  expectColour(draw(*screenQuad()), 255, 255, 255, "the next draw");
}

TEST_F(Renderer15DrawTest, TwoThreadsTakeTurnsDrawingWhileAThirdMarksTheTexture)
{
  const auto texture = plainTexture(2, 2, 255, 255, 255);
  auto mesh = screenQuad();
  mesh->setTexture(0, texture);
  std::atomic<bool> stop{false};
  std::thread marker([&] {
    // Marks without pause so that uploads fall between and during the draws of the other two
    // threads.
    while (!stop)
      renderer.setTextureModified(*texture, true);
  });
  const auto drawing = [&] {
    for (int i = 0; i < 20; ++i) {
      // The outer lock holds the four steps together; otherwise the other thread's clear could
      // come between this thread's draw and its swap, and a black picture would be read back.
      renderer.lock();
      renderer.clearFrameBufferColour(0, 0, 0, 1);
      renderer.clearFrameBufferDepth(1.0);
      renderer.render(*mesh);
      renderer.swapBuffers();
      renderer.unlock();
    }
  };
  std::thread first(drawing);
  std::thread second(drawing);
  first.join();
  second.join();
  // Stopped only after both drawing threads have ended, so the marking goes on through all their
  // rounds.
  stop = true;
  marker.join();
  expectColour(colour.pixel(160, 120), 255, 255, 255, "after both threads");
  EXPECT_EQ(egl::currentContext(), nullptr);
}

} // namespace renderer15_test
