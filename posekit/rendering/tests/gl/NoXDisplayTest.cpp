#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/Image.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace no_x_display_test {

using namespace RenderPack;
using ov::vector::fVector3;
using ov::vector::fVector4;

// Run by NoXDisplay.TextsAndTeapotsDrawNothingAndTheProcessGoesOn in a child process
// without a display.
TEST(NoXDisplayChild, DISABLED_DrawsTextsAndTeapots)
{
  auto image = std::make_shared<ov::image::Image<ov::image::RGB_24U>>(ov::vector::iVector2(64, 48));
  auto colour = std::make_shared<ImageTexture>(image);
  Renderer_OpenGL_1_1 renderer;
  renderer.setFrameBuffer_Colour(colour.get());
  renderer.clearFrameBufferColour(0, 0, 0, 1);
  renderer.clearFrameBufferDepth(1.0);
  renderer.setCameraProjection(1.0f, 4.0f / 3.0f, 0.5f, 20.0f);
  renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
  testing_support::LogCapture log;
  Text text(fVector3{0, 0, 4}, QStringLiteral("H"),
            Appearance(true, fVector4{1, 1, 1, 1}, Flat, Flat, 1, 2));
  text.setSize(2000);
  TeaPot teapot(1.0);
  teapot._transform =
      ov::projgeom::fEuclidean3D(ov::projgeom::fEuclidean3D::Quaternion(), fVector3{0, 0, 5});
  for (int i = 0; i < 2; ++i) {
    renderer.render(text);
    renderer.render(teapot);
  }
  renderer.swapBuffers();
  int lit = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 3 * 64; ++x)
      lit += colour->data(static_cast<unsigned>(y))[x] != 0 ? 1 : 0;
  EXPECT_EQ(lit, 0) << "nothing appears";
  const auto messages = log.messages();
  EXPECT_EQ(std::count_if(
                messages.begin(), messages.end(),
                [](const std::string& m) { return m.find("no X display") != std::string::npos; }),
            1);
}

TEST(NoXDisplay, TextsAndTeapotsDrawNothingAndTheProcessGoesOn)
{
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0)
      environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=NoXDisplayChild.DISABLED_DrawsTextsAndTeapots";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's drawing or its warning count failed";
}

} // namespace no_x_display_test
