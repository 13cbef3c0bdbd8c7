/*
 * Draws into offscreen EGL pbuffers and reads the pixels back, and checks the helpers for
 * extension lists, error names and the choice of a CUDA device. The usual path is display, config,
 * surface and context, then makeCurrent before any GL call, and releaseCurrent before the two are
 * destroyed. What is current belongs to a thread, while the offscreen display is shared by the
 * whole process. The CUDA choice is tested on made-up device descriptions, so it needs no GPU.
 */
#include "platform/glcontext/GlContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace gl_context_test {

namespace gl = platform::glcontext;

// The first config that can carry an OpenGL pbuffer with the bits asked for.
gl::Config pbufferConfig(gl::Display display, int colourBits, int depthBits)
{
  for (gl::Config config : gl::configs(display)) {
    const gl::ConfigInfo info = gl::describe(display, config);
    // The colour bits include alpha, so asking for 24 passes over configs with 32.
    if (info.openGL && info.pbuffer && info.colourBits == colourBits && info.depthBits == depthBits)
      return config;
  }
  // Null means that no config fits; callers must check it before creating a surface.
  return nullptr;
}

class GlContextTest : public ::testing::Test
{
protected:
  // A failed assertion here keeps the test body from running, so the tests can use display and
  // config without checking them again.
  void SetUp() override
  {
    display = gl::offscreenDisplay();
    ASSERT_NE(display, nullptr) << "no surfaceless EGL display";
    config = pbufferConfig(display, 24, 16);
    ASSERT_NE(config, nullptr) << "no 24-bit colour, 16-bit depth OpenGL pbuffer config";
  }
  // A test that stops at a failed assertion would otherwise leave its context current on this
  // thread for the next test.
  void TearDown() override { gl::releaseCurrent(); }

  gl::Display display = nullptr;
  gl::Config config = nullptr;
};

TEST_F(GlContextTest, OneDisplayPerProcessWithOpenGLConfigs)
{
  EXPECT_EQ(gl::offscreenDisplay(), display);
  const auto all = gl::configs(display);
  ASSERT_FALSE(all.empty());
  bool withAlpha = false;
  for (gl::Config c : all)
    withAlpha = withAlpha || gl::describe(display, c).colourBits == 32;
  EXPECT_TRUE(withAlpha) << "colour bits count alpha too";
  // A null display gives an empty list, not an error.
  EXPECT_TRUE(gl::configs(nullptr).empty());
}

TEST_F(GlContextTest, PbufferContextDrawsAndReadsBackAndReleases)
{
  gl::Surface surface = gl::createPbuffer(display, config, 8, 4);
  ASSERT_NE(surface, nullptr) << gl::errorName(gl::lastError());
  gl::Context context = gl::createContext(display, config);
  ASSERT_NE(context, nullptr) << gl::errorName(gl::lastError());

  ASSERT_TRUE(gl::makeCurrent(display, surface, context));
  EXPECT_EQ(gl::currentContext(), context);
  EXPECT_EQ(gl::currentSurface(), surface);
  // Fixed function works: a compatibility profile.
  glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // A core profile has no matrix stack and would have set an error by now.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  std::array<unsigned char, 3> pixel{};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Pixel (7, 3) is the far corner of the 8 x 4 surface, so the clear must have covered its full
  // size.
  glReadPixels(7, 3, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(pixel[0], 255);
  // 0.5 x 255 is 127.5, which may be rounded to either side; 0 and 1 convert exactly.
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_EQ(pixel[2], 0);

  // Entry points of the current EGL context: one that answers, and names that
  // are none.
  using GetString = const GLubyte* (*)(GLenum);
  const auto getString = reinterpret_cast<GetString>(gl::procAddress("glGetString"));
  ASSERT_NE(getString, nullptr);
  // Calling through the looked-up pointer must give the same text as the linked function. Both
  // need the context to be current.
  EXPECT_STREQ(reinterpret_cast<const char*>(getString(GL_VERSION)),
               reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  EXPECT_NE(gl::procAddress("glCreateProgramObjectARB"), nullptr);
  EXPECT_EQ(gl::procAddress("eglNoSuchFunction"), nullptr);
  EXPECT_EQ(gl::procAddress(nullptr), nullptr);

  ASSERT_TRUE(gl::releaseCurrent());
  EXPECT_EQ(gl::currentContext(), nullptr);
  EXPECT_EQ(gl::currentSurface(), nullptr);
  EXPECT_TRUE(gl::releaseCurrent()) << "releasing with nothing current succeeds";

  // Released first, because EGL puts off destroying a context or surface for as long as it is
  // current.
  gl::destroyContext(display, context);
  gl::destroySurface(display, surface);
}

TEST_F(GlContextTest, AContextCurrentOnAnotherThreadIsRefusedWithItsErrorName)
{
  gl::Surface surface = gl::createPbuffer(display, config, 1, 1);
  gl::Context context = gl::createContext(display, config);
  ASSERT_TRUE(gl::makeCurrent(display, surface, context));
  std::string error;
  std::thread([&] {
    // This thread still holds the context, and a context can be current on one thread at a time.
    // The error is fetched inside the new thread since EGL keeps the last error per thread.
    if (!gl::makeCurrent(display, surface, context))
      error = gl::errorName(gl::lastError());
    EXPECT_EQ(gl::currentContext(), nullptr);
  }).join();
  // The join above has ended the thread, so the string can be read without a lock.
  EXPECT_EQ(error, "EGL_BAD_ACCESS");
  // The refused attempt must not take the context away from its owner.
  EXPECT_EQ(gl::currentContext(), context);
  gl::releaseCurrent();
  gl::destroyContext(display, context);
  gl::destroySurface(display, surface);
}

TEST(GlContextExtensions, WholeWordsOnly)
{
  // The first word contains GL_ARB_shader_objects without being it, so a plain substring search
  // would wrongly find that name.
  const char* list = "GL_ARB_shader_objects_x GL_ARB_shading_language_100 GL_EXT_a";
  EXPECT_TRUE(gl::containsExtension(list, "GL_ARB_shading_language_100"));
  EXPECT_TRUE(gl::containsExtension(list, "GL_EXT_a"));
  EXPECT_FALSE(gl::containsExtension(list, "GL_ARB_shader_objects")) << "a prefix of a word";
  EXPECT_FALSE(gl::containsExtension(list, "shading_language_100")) << "a suffix of a word";
  EXPECT_FALSE(gl::containsExtension(nullptr, "GL_EXT_a"));
  EXPECT_FALSE(gl::containsExtension(list, ""));
}

TEST(GlContextErrorNames, KnownAndUnknownValues)
{
  EXPECT_EQ(gl::errorName(0x3000), "EGL_SUCCESS");
  EXPECT_EQ(gl::errorName(0x3002), "EGL_BAD_ACCESS");
  EXPECT_EQ(gl::errorName(0x300E), "EGL_CONTEXT_LOST");
  // A value without a name is still reported, as its hexadecimal number.
  EXPECT_EQ(gl::errorName(0x1234), "EGL error 0x1234");
}


TEST(GlContextCudaDevices, TheDeviceOfACudaDeviceIsChosenByItsCudaIdOrTheRequestNamesWhatIsMissing)
{
  const char* const complete = "EGL_EXT_device_enumeration EGL_EXT_device_query EGL_EXT_platform_device";
  // The handles are plain numbers cast to the handle type, which serve only to tell the devices
  // apart. A CUDA id of -1 stands for a device without one.
  const auto device = [](std::uintptr_t handle, const char* extensions, int cuda = -1) {
    return gl::DeviceDescription{reinterpret_cast<gl::Device>(handle), extensions, cuda};
  };
  // As Mesa offers them: a software device and a DRM one, neither runs CUDA.
  const std::vector<gl::DeviceDescription> mesa = {device(1, "EGL_MESA_device_software"),
                                                   device(2, "EGL_EXT_device_drm EGL_EXT_device_drm_render_node")};
  // As NVIDIA's driver offers them beside Mesa's: two GPUs with their CUDA ids.
  const std::vector<gl::DeviceDescription> mixed = {
      device(1, "EGL_MESA_device_software"), device(10, "EGL_NV_device_cuda EGL_EXT_device_drm", 1),
      device(11, "EGL_EXT_device_drm EGL_NV_device_cuda", 0)};
  // Either missing names the extension that stops the request and cudaDevices is empty, or missing
  // is empty and the handles are listed in the order offered.
  struct Case
  {
    const char* what;
    const char* client;
    std::vector<gl::DeviceDescription> devices;
    std::string missing;
    std::vector<std::uintptr_t> cudaDevices;
  };
  // Client extensions are checked before devices: with no client list at all, enumeration is the
  // one reported. EGL_NV_device_cuda is named once the client list is complete but no device has
  // it.
  const Case cases[] = {
      {"no client extensions", nullptr, mixed, "EGL_EXT_device_enumeration", {}},
      {"no enumeration", "EGL_EXT_device_query EGL_EXT_platform_device", mixed, "EGL_EXT_device_enumeration", {}},
      {"no device query", "EGL_EXT_device_enumeration EGL_EXT_platform_device", mixed, "EGL_EXT_device_query", {}},
      {"no device platform", "EGL_EXT_device_base", mixed, "EGL_EXT_platform_device", {}},
      {"a name that only begins alike", "EGL_EXT_device_enumerationX EGL_EXT_device_query EGL_EXT_platform_device",
       mixed, "EGL_EXT_device_enumeration", {}},
      {"Mesa's devices", complete, mesa, "EGL_NV_device_cuda", {}},
      {"no devices", complete, {}, "EGL_NV_device_cuda", {}},
      {"the base extension stands for both", "EGL_EXT_device_base EGL_EXT_platform_device", mixed, "", {10, 11}},
      {"NVIDIA's beside Mesa's", complete, mixed, "", {10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const gl::CudaDevices found = gl::cudaDevicesOf(c.client, c.devices);
    EXPECT_EQ(found.missingExtension, c.missing);
    std::vector<std::uintptr_t> handles;
    // Back to the numbers given above, so that a mismatch prints readable handles.
    for (const gl::DeviceDescription& d : found.devices)
      handles.push_back(reinterpret_cast<std::uintptr_t>(d.device));
    EXPECT_EQ(handles, c.cudaDevices);
  }

  const std::vector<gl::DeviceDescription> gpus = gl::cudaDevicesOf(complete, mixed).devices;
  // The result is an index into the filtered list, not a CUDA id. The list is handle 10 with id 1,
  // then handle 11 with id 0, so id 0 is at index 1.
  EXPECT_EQ(gl::chooseCudaDevice(gpus, 0), 1u) << "CUDA device 0 runs on the second GPU listed";
  EXPECT_EQ(gl::chooseCudaDevice(gpus, 1), 0u);
  EXPECT_EQ(gl::chooseCudaDevice(gpus, 7), 0u) << "an unknown device takes the first GPU";
}

TEST(GlContextCudaDevices, ADevicesOwnDisplayDraws)
{
  // Mesa's software device stands for a GPU: a context on its display draws.
  gl::Device software = nullptr;
  for (const gl::DeviceDescription& d : gl::devices())
    if (gl::containsExtension(d.extensions.c_str(), "EGL_MESA_device_software"))
      software = d.device;
  ASSERT_NE(software, nullptr) << "Mesa offers its software device";
  const gl::Display display = gl::deviceDisplay(software);
  ASSERT_NE(display, nullptr) << gl::errorName(gl::lastError());
  EXPECT_EQ(gl::deviceDisplay(software), display) << "one display per device";
  // The device's display is separate from the process-wide one, so configs must be looked up on it
  // again.
  EXPECT_NE(display, gl::offscreenDisplay());
  const gl::Config config = pbufferConfig(display, 24, 16);
  ASSERT_NE(config, nullptr);
  gl::Surface surface = gl::createPbuffer(display, config, 4, 4);
  gl::Context context = gl::createContext(display, config);
  ASSERT_TRUE(gl::makeCurrent(display, surface, context)) << gl::errorName(gl::lastError());
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  std::array<unsigned char, 3> pixel{};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(2, 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(pixel, (std::array<unsigned char, 3>{0, 255, 0}));
  // This test has no fixture to release the context for it, and a context left current would reach
  // later tests.
  gl::releaseCurrent();
  gl::destroyContext(display, context);
  gl::destroySurface(display, surface);
  // A null device has no display, rather than falling back to the default one.
  EXPECT_EQ(gl::deviceDisplay(nullptr), nullptr);
}

} // namespace gl_context_test
