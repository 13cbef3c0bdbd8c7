#include "platform/glcontext/GlContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace gl_context_test {

namespace gl = platform::glcontext;

// The first config that can carry an OpenGL pbuffer with the bits asked for.
gl::Config pbufferConfig(gl::Display display, int colourBits, int depthBits)
{
  for (gl::Config config : gl::configs(display)) {
    const gl::ConfigInfo info = gl::describe(display, config);
    if (info.openGL && info.pbuffer && info.colourBits == colourBits && info.depthBits == depthBits)
      return config;
  }
  return nullptr;
}

class GlContextTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    display = gl::offscreenDisplay();
    ASSERT_NE(display, nullptr) << "no surfaceless EGL display";
    config = pbufferConfig(display, 24, 16);
    ASSERT_NE(config, nullptr) << "no 24-bit colour, 16-bit depth OpenGL pbuffer config";
  }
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
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  std::array<unsigned char, 3> pixel{};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(7, 3, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_EQ(pixel[0], 255);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_EQ(pixel[2], 0);

  // Entry points of the current EGL context: one that answers, and names that
  // are none.
  using GetString = const GLubyte* (*)(GLenum);
  const auto getString = reinterpret_cast<GetString>(gl::procAddress("glGetString"));
  ASSERT_NE(getString, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(getString(GL_VERSION)),
               reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  EXPECT_NE(gl::procAddress("glCreateProgramObjectARB"), nullptr);
  EXPECT_EQ(gl::procAddress("eglNoSuchFunction"), nullptr);
  EXPECT_EQ(gl::procAddress(nullptr), nullptr);

  ASSERT_TRUE(gl::releaseCurrent());
  EXPECT_EQ(gl::currentContext(), nullptr);
  EXPECT_EQ(gl::currentSurface(), nullptr);
  EXPECT_TRUE(gl::releaseCurrent()) << "releasing with nothing current succeeds";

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
    if (!gl::makeCurrent(display, surface, context))
      error = gl::errorName(gl::lastError());
    EXPECT_EQ(gl::currentContext(), nullptr);
  }).join();
  EXPECT_EQ(error, "EGL_BAD_ACCESS");
  EXPECT_EQ(gl::currentContext(), context);
  gl::releaseCurrent();
  gl::destroyContext(display, context);
  gl::destroySurface(display, surface);
}

TEST(GlContextExtensions, WholeWordsOnly)
{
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
  EXPECT_EQ(gl::errorName(0x1234), "EGL error 0x1234");
}

} // namespace gl_context_test
