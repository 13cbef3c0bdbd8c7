/*
 * Exercises an OpenGL renderer by drawing into small targets, reading the pixels back and
 * comparing them with worked-out values. A fixture binds a 32 × 24 colour and depth target and a
 * camera before its tests, and its draw() runs the sequence of lock, clear, render and
 * swapBuffers. The results come from the target images, which swapBuffers fills, or from GL itself
 * through two helpers that read a texture or a buffer by name. Direct GL calls sit between lock
 * and unlock, because the renderer's context is not current outside its lock. Further tests cover
 * target replacement, registration, failures, device changes and two threads sharing one renderer.
 */
#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/Image.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Renderer_OpenGL_nVidia.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/OpenGLnVidiaContext.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/gl/GLTargets.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace renderer_n_vidia_test {

using namespace RenderPack;
using namespace ov::image;
namespace egl = platform::glcontext;
using gl_test::expectColour;
using gl_test::plainTexture;
using gl_test::screenQuad;
using gl_test::ShortColours;
using gl_test::Target;
using ov::vector::fVector3;
using ov::vector::fVector4;
using ov::vector::iVector2;
using rendering_test::failureOf;
using rendering_test::isFatal;

/// The RGBA integers of a GL texture's texel, or its red float.
std::array<GLuint, 4> texel(Renderer& renderer, unsigned name, int column, int row, int columns)
{
  renderer.lock();
  RendererLockGuard guard(renderer);
  GLint height = 0;
  // The caller's columns must be the texture's real width: glGetTexImage writes the whole level,
  // so a smaller value would make the vector too short. The height is asked of GL instead.
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  std::vector<GLuint> all(static_cast<std::size_t>(4 * columns * height));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // The integer format returns stored values without scaling to 0..1, and is valid for integer
  // textures alone; the float targets below are read with GL_RED and GL_FLOAT.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, all.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Four integers per texel, row by row: texel (16, 12) of a 32 wide texture starts at 4 × (12 ×
  // 32 + 16) = 1600.
  const std::size_t at = static_cast<std::size_t>(4 * (row * columns + column));
  return {all[at], all[at + 1], all[at + 2], all[at + 3]};
}

std::vector<std::uint8_t> bufferBytes(Renderer& renderer, unsigned name, std::size_t size)
{
  renderer.lock();
  RendererLockGuard guard(renderer);
  std::vector<std::uint8_t> bytes(size);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, name);
  // The range must lie inside the buffer. Otherwise GL raises an error and copies nothing, leaving
  // the zeros the vector started with.
  glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size), bytes.data());
  // A pack buffer left bound would make a later glGetTexImage, as in texel(), write into that
  // buffer instead of client memory.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return bytes;
}

class RendererNVidiaTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The colour target goes first, since the renderer refuses a depth target while it has no
    // colour buffer to compare sizes with.
    renderer.setFrameBuffer_Colour(colour.texture.get());
    renderer.setFrameBuffer_Depth(depth.texture.get());
    // The field of view is π/3, or 60 degrees, and the aspect matches the 32 × 24 targets. The
    // planes 1 and 10 enter the expected window depth in the textured mesh test.
    renderer.setCameraProjection(1.0471975512f, 32.0f / 24.0f, 1.0f, 10.0f);
    renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
  }
  /// Clears to black and far, draws and reads back.
  void draw(RenderObject& object)
  {
    // The lock spans the clear, the drawing and the read-back, so a second thread calling draw()
    // cannot mix its steps with these.
    renderer.lock();
    RendererLockGuard guard(renderer);
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1.0);
    object.render(renderer);
    renderer.swapBuffers();
  }

  // Declared before the renderer, so the targets are destroyed after it, as members go in reverse
  // order. Both need the same size, which the renderer checks when the depth target is set.
  Target<RGB_24U> colour{32, 24};
  Target<GRAY_32F> depth{32, 24};
  Renderer_OpenGL_nVidia renderer{""};
};

TEST(RendererNVidiaContextTest, InitContextLogsTheDriverAndBuildsTheProgram)
{
  testing_support::LogCapture log;
  Target<RGB_24U> colour{8, 8};
  Renderer_OpenGL_nVidia renderer("");
  EXPECT_EQ(renderer.name(), "OpenGL nVidia");
  // Setting the first colour target creates the context and logs the driver strings, so the log
  // capture has to exist before this call.
  renderer.setFrameBuffer_Colour(colour.texture.get());
  std::vector<std::string> labels;
  // Cuts each driver message after its label, as the rest depends on the machine: in "GL_VENDOR:
  // x" the separator is at 9, so the first 11 characters stay. The comparison below also fixes the
  // order and rejects repeats.
  for (const std::string& message : log.messages())
    if (message.rfind("GL_", 0) == 0)
      labels.push_back(message.substr(0, message.find(": ") + 2));
  EXPECT_EQ(labels, (std::vector<std::string>{"GL_VENDOR: ", "GL_RENDERER: ", "GL_VERSION: ",
                                              "GL_SHADING_LANGUAGE_VERSION: ", "GL_EXTENSIONS: "}));
  ASSERT_NE(renderer.context().program, nullptr);
  EXPECT_NE(renderer.context().frame_buffer, 0u);
  EXPECT_EQ(egl::currentContext(), nullptr) << "no context current outside a lock";
}

TEST_F(RendererNVidiaTest, TexturedMeshesGiveTheirTexelUntexturedTheirColourAndDepthIsWindowDepth)
{
  // Red vertex colours make a mix-up visible: a shader that used them would not give 10, 200, 30.
  auto textured = screenQuad(std::vector<fVector4>(4, fVector4(1, 0, 0, 1)));
  textured->setTexture(0, plainTexture(2, 2, 10, 200, 30));
  draw(*textured);
  expectColour(colour.pixel(16, 12), 10, 200, 30, "the texel, the vertex colours unused");
  EXPECT_TRUE(renderer.isObjectRegistered(*textured));

  auto plain = screenQuad(std::vector<fVector4>(4, fVector4(0.5f, 0.25f, 1, 1)));
  draw(*plain);
  // The products are cut off, not rounded: 0.5 × 255 = 127.5 gives 127 and 0.25 × 255 = 63.75
  // gives 63.
  expectColour(colour.pixel(16, 12), 127, 63, 255, "vertex colour x 255");
  // Window depth of z = 2 between the planes 1 and 10.
  const float expected = (10.0f / 9.0f) * (1.0f - 1.0f / 2.0f);
  // With z = 2 the formula gives 10/9 × 1/2, about 0.5556. Window depth is not linear in z, so a
  // linear depth of (2 - 1) / 9 = 0.111 would fail here.
  EXPECT_NEAR(depth.depth(16, 12), expected, 1e-3f);

  // The second attachment and the alpha channel, through texture objects.
  TextureObject colourObject(RGB_24U, iVector2(32, 24));
  TextureObject depthObject(GRAY_32F, iVector2(32, 24));
  renderer.setFrameBuffer_Colour(&colourObject);
  renderer.setFrameBuffer_Depth(&depthObject);
  draw(*plain);
  const auto rgba = texel(renderer, renderer.textureId(colourObject), 16, 12, 32);
  EXPECT_EQ(rgba[0], 127u);
  EXPECT_EQ(rgba[2], 255u);
  renderer.lock();
  std::vector<float> depths(32 * 24);
  // The depth target is a texture with a red float channel, not a GL depth texture, which is why
  // it is read as GL_RED.
  glBindTexture(GL_TEXTURE_2D, renderer.textureId(depthObject));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, depths.data());
  renderer.unlock();
  EXPECT_NEAR(depths[12 * 32 + 16], expected, 1e-3f) << "the shader's DepthOut";
}

TEST_F(RendererNVidiaTest, ImageBufferAndObjectTargetsReadBack)
{
  // Padded rows: 3 × 7 bytes per row at the image's own step.
  Target<RGB_24U> narrow{7, 5};
  // The padding check below reads byte 21 of a row, which exists as padding only if the step
  // exceeds the 21 pixel bytes.
  ASSERT_GT(narrow.texture->stride(), 21u);
  renderer.setFrameBuffer_Colour(narrow.texture.get());
  renderer.setFrameBuffer_Depth(nullptr);
  // Fills pixels and padding with a value the green clear does not produce, so the read-back must
  // change the first and leave the second.
  std::memset(narrow.texture->data(0), 0x55, narrow.texture->stride() * 5);
  renderer.clearFrameBufferColour(0, 1, 0, 1);
  renderer.swapBuffers();
  for (int y = 0; y < 5; ++y) {
    // Pixel 6 is the last of its row and takes bytes 18 to 20, so a wrong row step shows here, and
    // byte 21 is the first one after it.
    expectColour(narrow.pixel(6, y), 0, 255, 0, "row " + std::to_string(y));
    EXPECT_EQ(narrow.texture->data(static_cast<unsigned>(y))[21], 0x55) << "padding untouched";
  }

  TextureBuffer buffer(RGB_24U, iVector2(32, 24));
  TextureBuffer depthBuffer(GRAY_32F, iVector2(32, 24));
  renderer.setFrameBuffer_Colour(&buffer);
  renderer.setFrameBuffer_Depth(&depthBuffer);
  renderer.clearFrameBufferColour(0, 0, 1, 1);
  renderer.clearFrameBufferDepth(0.75);
  renderer.swapBuffers();
  const auto bytes = bufferBytes(renderer, renderer.textureId(buffer), buffer.stride() * 24);
  // Checks the first pixel, the last one and pixel 10 of row 10, whose bytes start at 30. The end
  // offset falls on a pixel start because 32 × 3 = 96 bytes fill a row without padding.
  for (std::size_t offset :
       {std::size_t{0}, bytes.size() - 3, std::size_t{buffer.stride() * 10 + 30}}) {
    EXPECT_EQ(bytes[offset], 0);
    EXPECT_EQ(bytes[offset + 2], 255);
  }
  const auto depths = bufferBytes(renderer, renderer.textureId(depthBuffer), 4 * 32 * 24);
  float far = 0;
  // Texel (5, 5) starts at byte 4 × (5 × 32 + 5) = 660. Copying the bytes avoids reading a float
  // through a pointer to another type.
  std::memcpy(&far, &depths[4 * (5 * 32 + 5)], sizeof far);
  EXPECT_FLOAT_EQ(far, 0.75f) << "the depth attachment where nothing is drawn";

  TextureObject object(RGB_24U, iVector2(32, 24));
  renderer.setFrameBuffer_Colour(&object);
  // A texture object is attached directly, so its own GL name serves as the attachment; an image
  // target gets an attachment texture made by the renderer.
  EXPECT_EQ(renderer.context().colour_buffer_tex_id, renderer.textureId(object)) << "no copy";
  renderer.clearFrameBufferColour(1, 0, 0, 1);
  renderer.swapBuffers();
  EXPECT_EQ(texel(renderer, renderer.textureId(object), 3, 3, 32)[0], 255u);
}

TEST_F(RendererNVidiaTest, TargetChangesKeepWhatTheyCanAndDeleteWhatTheyReplace)
{
  // The reference follows the renderer's state through the calls below, while the names copied
  // from it keep the earlier values for comparison.
  const auto& c = renderer.context();
  const unsigned attachment = c.colour_buffer_tex_id;
  const unsigned frame = c.frame_buffer;
  const auto context = c.context;
  renderer.setFrameBuffer_Colour(colour.texture.get());
  EXPECT_EQ(c.colour_buffer_tex_id, attachment) << "no new attachment texture";
  EXPECT_EQ(c.frame_buffer, frame);
  EXPECT_EQ(c.context, context);
  const unsigned depthAttachment = c.depth_buffer_tex_id;
  renderer.setFrameBuffer_Depth(depth.texture.get());
  EXPECT_EQ(c.depth_buffer_tex_id, depthAttachment) << "the same depth texture reuses it";

  // A replaced attachment texture that the renderer made is deleted.
  Target<RGB_24U> other{32, 24};
  // The new target has the old size because the depth texture is still set and must match it.
  renderer.setFrameBuffer_Colour(other.texture.get());
  renderer.lock();
  EXPECT_EQ(glIsTexture(attachment), GL_FALSE);
  renderer.unlock();

  // Removing one target keeps the frame buffer and the context while the other remains; both go
  // once the depth target is removed too. The hidden window outlives them and serves the next
  // context.
  renderer.setFrameBuffer_Colour(nullptr);
  EXPECT_EQ(c.frame_buffer, frame) << "a depth buffer keeps the frame buffer";
  EXPECT_NE(c.context, nullptr);
  const auto window = c.gl_accelerated_window;
  renderer.setFrameBuffer_Depth(nullptr);
  EXPECT_EQ(c.frame_buffer, 0u);
  EXPECT_EQ(c.context, nullptr);
  EXPECT_FALSE(renderer.isTextureRegistered(*colour.texture));
  renderer.swapBuffers(); // no target: nothing happens

  renderer.setFrameBuffer_Colour(colour.texture.get());
  EXPECT_NE(c.frame_buffer, 0u);
  EXPECT_EQ(c.gl_accelerated_window, window) << "the same hidden window";
}

TEST_F(RendererNVidiaTest, DepthBuffersNeedAColourBufferOfTheirSizeAndFloatImages)
{
  Target<GRAY_32F> other{10, 10};
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.setFrameBuffer_Depth(other.texture.get()); }),
                      "Precondition failure: image->size() == _context->colour_buffer->size()"));
  Renderer_OpenGL_nVidia bare("");
  EXPECT_TRUE(isFatal(failureOf([&] { bare.setFrameBuffer_Depth(depth.texture.get()); }),
                      "Precondition failure: _context->colour_buffer != 0"));
  Target<GRAY_16U> integerDepth{32, 24};
  // Setting the target accepts the integer format; the check for float depth comes at swapBuffers,
  // so the failure is expected there.
  renderer.setFrameBuffer_Depth(integerDepth.texture.get());
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.swapBuffers(); }),
                      "Condition failure: depth_buffer->format() == ov::image::GRAY_32F"));
}

TEST_F(RendererNVidiaTest, ClearsScaleToTheCodesLargestValueOrRefuseAnIncompleteFrameBuffer)
{
  for (ImageCode code : {GRAY_16U, GRAY_8U, GRAY_32U}) {
    TextureObject target(code, iVector2(32, 24));
    // Whether an integer code can be a colour attachment is up to the driver, so both outcomes are
    // accepted, each with its own checks.
    const auto failure = failureOf([&] { renderer.setFrameBuffer_Colour(&target); });
    if (failure.family != rendering_test::Family::None) {
      // The driver refuses this code as an attachment: said so, and no target left.
      EXPECT_EQ(failure.message.rfind("Frame buffer incomplete: GL_FRAMEBUFFER_", 0), 0u)
          << failure.message;
      EXPECT_EQ(renderer.context().context, nullptr);
      // The refused target left the renderer without a context, so the next code needs a working
      // target to start from.
      renderer.setFrameBuffer_Colour(colour.texture.get());
      continue;
    }
    renderer.clearFrameBufferColour(1, 0, 0, 1);
    renderer.swapBuffers();
    // A clear value of 1 becomes the largest value of the channel type: 2^16 - 1, 2^8 - 1 or 2^32
    // - 1.
    const GLuint maximum = code == GRAY_16U ? 65535u : code == GRAY_8U ? 255u : 4294967295u;
    EXPECT_EQ(texel(renderer, renderer.textureId(target), 1, 1, 32)[0], maximum) << code;
  }

  TextureObject floats(GRAY_32F, iVector2(32, 24));
  renderer.setFrameBuffer_Colour(&floats);
  // Float targets take the clear value unscaled, so 0.25 must come back as it is.
  renderer.clearFrameBufferColour(0.25, 0, 0, 1);
  renderer.swapBuffers();
  renderer.lock();
  std::vector<float> red(32 * 24);
  glBindTexture(GL_TEXTURE_2D, renderer.textureId(floats));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, red.data());
  GLint internalFormat = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
  renderer.unlock();
  EXPECT_FLOAT_EQ(red[40], 0.25f);
  EXPECT_EQ(internalFormat, GL_R32F);
}

TEST_F(RendererNVidiaTest, PendingGLErrorsAreReportedAtSwapBuffers)
{
  renderer.lock();
  // GL keeps an error flag in the context until it is queried, so this invalid enum survives the
  // unlock and is found by the next swapBuffers, which names it and clears it.
  glEnable(0x1234);
  renderer.unlock();
  const auto failure = failureOf([&] { renderer.swapBuffers(); });
  EXPECT_EQ(failure.message, "OpenGL error: GL_INVALID_ENUM");
  EXPECT_EQ(failureOf([&] { renderer.swapBuffers(); }).family, rendering_test::Family::None)
      << "the flag was cleared";
}

TEST_F(RendererNVidiaTest, CameraPlanesAndMirroring)
{
  const auto projection = [&] {
    renderer.lock();
    std::array<GLdouble, 16> m{};
    // GL stores matrices by column, so elements 0 and 5 are the x and y scales, and a negative one
    // mirrors that axis.
    glGetDoublev(GL_PROJECTION_MATRIX, m.data());
    renderer.unlock();
    return m;
  };
  renderer.setCameraProjection({-1, -1}, {1, 2}, 2.0f, 20.0f, false);
  EXPECT_EQ(renderer.nearPlane(), 2.0f);
  EXPECT_EQ(renderer.farPlane(), 20.0f);
  const auto offScreen = projection();
  EXPECT_LT(offScreen[0], 0.0) << "x mirrored";
  EXPECT_LT(offScreen[5], 0.0) << "y mirrored";
  // Planes 5 and 50 differ from the stored 2 and 20, so an unwanted update would show.
  renderer.setCameraProjection(1.0f, 1.0f, 5.0f, 50.0f);
  EXPECT_EQ(renderer.nearPlane(), 2.0f) << "the field-of-view form keeps the planes";
  EXPECT_EQ(renderer.farPlane(), 20.0f);
}

TEST_F(RendererNVidiaTest, SetDeviceKeepsTheTargetAndForgetsRegistrations)
{
  auto mesh = screenQuad();
  draw(*mesh);
  ASSERT_TRUE(renderer.isObjectRegistered(*mesh));
  // Changing the device replaces the context, and GL names from the old one mean nothing in the
  // new one. The registration is therefore dropped on both sides, in the renderer and in the
  // mesh's list of renderers.
  renderer.setDevice(nullptr);
  EXPECT_EQ(renderer.context().colour_buffer, colour.texture.get());
  EXPECT_EQ(renderer.context().depth_buffer, depth.texture.get());
  EXPECT_FALSE(renderer.isObjectRegistered(*mesh));
  EXPECT_TRUE(mesh->renderers().empty());
  // The projection lives in the GL matrix state of the context, so the camera has to be set again
  // before drawing on a new one.
  renderer.setCameraProjection(1.0471975512f, 32.0f / 24.0f, 1.0f, 10.0f);
  renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
  draw(*mesh);
  expectColour(colour.pixel(16, 12), 255, 255, 255, "drawn on the new context");
}

TEST_F(RendererNVidiaTest, TexturesAndBuffersByKind)
{
  EXPECT_EQ(failureOf([&] { renderer.createTexture(BGRA_32U, iVector2(4, 4)); }).message,
            "Unsupported pixel format!");
  const auto image = plainTexture(2, 2, 1, 2, 3);
  const unsigned name = renderer.registerTexture(*image);
  // Changes the image after its upload. Registering it again must return the same name and still
  // send the new pixels.
  image->image()->rowPointer(0)[0] = 99;
  EXPECT_EQ(renderer.registerTexture(*image), name);
  EXPECT_EQ(texel(renderer, name, 0, 0, 2)[0], 99u) << "the current pixels uploaded";

  TextureBuffer buffer(GRAY_8U, iVector2(8, 8));
  const unsigned bufferName = renderer.registerTexture(buffer);
  EXPECT_EQ(renderer.registerTexture(buffer), bufferName);
  renderer.destroyTexture(0);
  renderer.unregisterTexture(buffer);
  renderer.lock();
  // Textures and buffers have separate GL names, so deleting this one as a texture would leave the
  // buffer alive.
  EXPECT_EQ(glIsBuffer(bufferName), GL_FALSE) << "deleted as a buffer";
  renderer.unlock();

  // Same format and size as the buffer above but not registered, so the refusal depends on the
  // object itself, not on its properties.
  TextureBuffer stranger(GRAY_8U, iVector2(8, 8));
  EXPECT_EQ(failureOf([&] { renderer.unregisterTexture(stranger); }).message,
            "Texture not registered with this renderer!");
  EXPECT_EQ(renderer.textureId(*image), name);

  const unsigned pbo = renderer.createBufferObject(64);
  renderer.destroyBufferObject(pbo);
  // The first call removed the name from the renderer's set of buffer objects, so a second one
  // finds no entry and is a fatal error rather than being ignored.
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.destroyBufferObject(pbo); }),
                      "Precondition failure: buffer_iter != _pbos.end()"));
}

TEST_F(RendererNVidiaTest, ArraysWithoutOneEntryPerVertexAreLeftOff)
{
  for (const bool autoRegistration : {true, false}) {
    // Runs the same mesh through both ways of drawing: registered with GL buffers, or straight
    // from client memory. The green appearance colour must show in both, as the short colour array
    // is left off.
    renderer.setAutoRegistration(autoRegistration);
    ShortColours mesh;
    mesh._appearance.colour = fVector4(0, 1, 0, 1);
    draw(mesh);
    expectColour(colour.pixel(16, 12), 0, 255, 0, autoRegistration ? "buffers" : "client memory");
    EXPECT_EQ(renderer.isObjectRegistered(mesh), autoRegistration);
    // The id of a registered object is its own address, and 0 stands for an object that is not
    // registered.
    EXPECT_EQ(renderer.objectId(mesh),
              autoRegistration ? reinterpret_cast<std::uintptr_t>(&mesh) : 0u);
  }
  TriMesh noIndices;
  noIndices.setVertices(std::vector<fVector3>{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
  // Vertices without indices give nothing to register, and the result is null instead of a
  // failure.
  EXPECT_EQ(renderer.registerObject(noIndices), nullptr);
}

TEST_F(RendererNVidiaTest, TextKeepsAutoRegistrationAndCameraDrawsItsTexture)
{
  gl_test::expectTextKeepsAutoRegistration(renderer);
  // A quad at z = 2 reaching 9 units to each side. Half of a 60 degree view spans only 2 × tan
  // 30°, about 1.15, at that distance, so the quad covers the whole target.
  Camera camera({{-9, -9, 2}, {9, -9, 2}, {-9, 9, 2}, {9, 9, 2}},
                {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 3},
                plainTexture(2, 2, 0, 0, 255));
  draw(camera);
  expectColour(colour.pixel(16, 12), 0, 0, 255, "the camera's texture through the shader");
}

TEST_F(RendererNVidiaTest, ACameraChangeInsideADrawFailsAndTheRendererGoesOn)
{
  gl_test::MeshThatMovesTheCamera mesh(renderer);
  // The camera may not change while a draw or a registration is running. The failure leaves from
  // the middle of render(), and the quad drawn afterwards shows that the renderer is usable again.
  EXPECT_TRUE(isFatal(failureOf([&] { renderer.render(mesh); }),
                      "Precondition failure: _rendering == false && _registering == false"));
  auto quad = screenQuad();
  draw(*quad);
  expectColour(colour.pixel(16, 12), 255, 255, 255, "the next draw");
}

TEST(RendererNVidiaVendorTest, TheVendorsDriverIsAskedForAndADeviceTakesTheFallBack)
{
  Target<RGB_24U> colour{8, 8};
  Renderer_OpenGL_nVidia vendors;
  // Construction succeeds without a context; the driver is first needed when a target is set, so
  // the failure appears here and the context stays null.
  const auto failure = failureOf([&] { vendors.setFrameBuffer_Colour(colour.texture.get()); });
  EXPECT_EQ(failure.message, "Could not create relevant GL context!") << "Mesa is not the vendor";
  EXPECT_EQ(vendors.context().context, nullptr);

  // A device asks for a context on its GPU, which no context here has: off screen the
  // renderer falls back to the hidden window. The device is never looked into.
  int stand_in = 0;
  // The pointer refers to a local int, so the deleter must do nothing. The int is declared first
  // and thus outlives the device and the renderer that hold its address.
  std::shared_ptr<ov::cuda::Device> device(reinterpret_cast<ov::cuda::Device*>(&stand_in),
                                           [](ov::cuda::Device*) {});
  Renderer_OpenGL_nVidia renderer("");
  renderer.setDevice(device);
  renderer.setFrameBuffer_Colour(colour.texture.get());
  // The fallback does not drop the requested device, even though the context was made without it.
  EXPECT_EQ(renderer.context().cuda_device, device);
  ASSERT_NE(renderer.context().context, nullptr);
  renderer.clearFrameBufferColour(0, 1, 0, 1);
  renderer.swapBuffers();
  expectColour(colour.pixel(4, 4), 0, 255, 0, "drawn without GPU affinity");
}

TEST_F(RendererNVidiaTest, AThreadWaitingForTheLockGetsTheContextTheOwnerLeftBehind)
{
  const auto before = renderer.context().context;
  // The context is replaced while another thread waits for the lock. That thread must pick up the
  // context after it gets the lock; one chosen before the wait would be the old one.
  const void* handle =
      gl_test::contextFoundByAWaitingThread(renderer, [&] { renderer.setDevice(nullptr); });
  EXPECT_NE(renderer.context().context, before) << "setDevice made a new context";
  EXPECT_EQ(handle, renderer.context().context->_handle);
  expectColour(colour.pixel(20, 20), 0, 255, 0, "cleared by the waiting thread");
}

TEST_F(RendererNVidiaTest, TwoThreadsTakeTurnsDrawing)
{
  auto mesh = screenQuad();
  mesh->setTexture(0, plainTexture(2, 2, 0, 0, 255));
  // Both threads draw one shared mesh through one renderer. A GL context can be current in one
  // thread at a time, so the renderer has to release it with the lock before the other thread can
  // take its turn.
  const auto drawing = [&] {
    for (int i = 0; i < 20; ++i)
      draw(*mesh);
  };
  std::thread first(drawing);
  std::thread second(drawing);
  first.join();
  second.join();
  // Reading the image needs no lock here, as both threads have been joined.
  expectColour(colour.pixel(16, 12), 0, 0, 255, "after both threads");
  EXPECT_EQ(egl::currentContext(), nullptr);
}

} // namespace renderer_n_vidia_test
