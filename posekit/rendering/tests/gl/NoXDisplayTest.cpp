// Texts and teapots drawn off screen by a process without an X display: a label and a
// teapot, checked as pictures. The checks run in a child process whose environment has
// no DISPLAY, so that no X connection can be what makes them draw.

#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/tests/gl/LabelAndTeaPotScene.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace no_x_display_test {

using namespace RenderPack;
using gl_test::Picture;

constexpr int kCentreColumn = Picture::kColumns / 2;
constexpr int kCentreRow = Picture::kRows / 2;

template <class R> class NoXDisplayChild : public ::testing::Test
{
protected:
  R renderer;
};
using Renderers = ::testing::Types<Renderer_OpenGL_1_1, Renderer_OpenGL_1_5>;
TYPED_TEST_SUITE(NoXDisplayChild, Renderers);

// Run by NoXDisplay.TextsAndTeapotsAreDrawnAsPictures.
TYPED_TEST(NoXDisplayChild, DISABLED_ALabelReadsUprightAtItsSize)
{
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  Picture picture(this->renderer);
  Text label = gl_test::uprightLabel(QStringLiteral("L"));
  // Twice: the 1.1 renderer draws the second time from the display list it compiled.
  for (int i = 0; i < 2; ++i) {
    picture.clear();
    label.render(this->renderer);
    picture.finish();
  }
  const gl_test::Box box = picture.litBox();
  ASSERT_GT(box.width(), 0) << "the label drew nothing";
  // The letter stands on the baseline through the centre and goes right from it; a
  // capital is one unit high at distance 4: 26 pixels.
  EXPECT_NEAR(box.bottom, kCentreRow, 2);
  EXPECT_NEAR(box.height(), Picture::kFocal / 4, 2);
  EXPECT_GE(box.left, kCentreColumn);
  EXPECT_LT(box.left, kCentreColumn + 6);
  // An L, not its mirror image nor upside down: the stem fills the left, the foot the
  // bottom, and the upper right stays dark.
  const int stemRight = box.left + box.width() / 3;
  const int footTop = box.bottom - box.height() / 5;
  EXPECT_GT(picture.litIn(box.left, box.top, stemRight, box.bottom), box.height() * 2) << "the stem";
  EXPECT_GT(picture.litIn(box.left, footTop, box.right, box.bottom), box.width() * 2) << "the foot";
  EXPECT_EQ(picture.litIn(stemRight + 2, box.top, box.right, footTop - 2), 0) << "nothing in the upper right";
}

TYPED_TEST(NoXDisplayChild, DISABLED_ATeaPotStandsWithItsSpoutAndHandle)
{
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  Picture picture(this->renderer);
  TeaPot teapot = gl_test::uprightTeaPot();
  teapot.render(this->renderer);
  picture.finish();

  // At distance 5 a unit is 20.8 pixels: the body (radius 1) spans ±21 about the centre,
  // the spout's tip reaches 1.76 to one side, the handle 1.5 to the other; the lid's knob
  // is 0.83 above the centre and the bottom 0.75 below it.
  const double unit = Picture::kFocal / 5;
  const gl_test::Box box = picture.litBox();
  EXPECT_NEAR(box.top, kCentreRow - 0.83 * unit, 2) << "the knob";
  EXPECT_NEAR(box.bottom, kCentreRow + 0.75 * unit, 2) << "the bottom";
  const int spout = kCentreColumn - box.left;
  const int handle = box.right - kCentreColumn;
  EXPECT_NEAR(spout, 1.76 * unit, 2) << "the spout's tip, to the picture's left";
  EXPECT_NEAR(handle, 1.5 * unit, 2) << "the handle, to the right";
  // The body is solid; the handle is a ring with the background seen through it.
  EXPECT_EQ(picture.litIn(kCentreColumn - 15, kCentreRow - 8, kCentreColumn + 15, kCentreRow + 8), 31 * 17);
  const int holeColumn = kCentreColumn + static_cast<int>(1.1 * unit);
  const int holeRow = kCentreRow - static_cast<int>(0.05 * unit);
  EXPECT_FALSE(picture.lit(holeColumn, holeRow)) << "the handle's hole";
  EXPECT_TRUE(picture.lit(kCentreColumn + static_cast<int>(1.38 * unit), holeRow)) << "the handle's outer side";
  // The spout is a tube of its own: near its tip it is lit, and between it and the body,
  // above where it rises from low on the body, the background shows.
  const int spoutRow = kCentreRow - static_cast<int>(0.4 * unit);
  EXPECT_TRUE(picture.lit(kCentreColumn - static_cast<int>(1.6 * unit), kCentreRow - static_cast<int>(0.5 * unit)))
      << "the spout near its tip";
  EXPECT_FALSE(picture.lit(kCentreColumn - static_cast<int>(1.1 * unit), spoutRow)) << "the gap above the spout's root";
}

TEST(NoXDisplay, TextsAndTeapotsAreDrawnAsPictures)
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
  std::string filter = "--gtest_filter=*NoXDisplayChild*.DISABLED_*";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a picture of the child's was wrong; it says which, and where the PNG is";
}

} // namespace no_x_display_test
