// Video display windows on X11: the OpenGL back end shows the engine's frames, a change
// of back end leaves existing windows as they are, and a window moves into a native
// parent window of the client's.

#include "DisplayTesting.h"

#include <QPointer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace display_x_test {
extern bool haveXServer;
}

namespace video_display_x_test {

using namespace display_test;

class DisplayXTest : public DisplayTest
{
protected:
  void SetUp() override
  {
    if (!display_x_test::haveXServer)
      GTEST_SKIP() << "no X server";
    DisplayTest::SetUp();
  }
};

bool hasChildOfClass(QWidget* widget, const char* className)
{
  for (QWidget* child : widget->findChildren<QWidget*>())
    if (child->inherits(className))
      return true;
  return false;
}

/// The parent of an X window, as the X server knows it.
Window parentOf(Display* x, Window window)
{
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, window, &root, &parent, &children, &count))
    return 0;
  if (children)
    XFree(children);
  return parent;
}

/// The window as the X server shows it (an OpenGL window is drawn by the server, not by Qt's
/// painter), kept as a PNG.
QImage screenPictureOf(Display* x, ovVideoDisplayHandle display, const std::string& suffix)
{
  ovNativeWindow window = 0;
  if (ovVideoDisplayGetWindowHandle(display, &window) != OV_API_RC_OK)
    return {};
  XImage* shot = XGetImage(x, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!shot)
    return {};
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  for (int row = 0; row < kHeight; ++row)
    for (int column = 0; column < kWidth; ++column)
      picture.setPixel(column, row, static_cast<QRgb>(XGetPixel(shot, column, row)) | 0xFF000000u);
  XDestroyImage(shot);
  return keepPicture(picture, suffix);
}

TEST_F(DisplayXTest, TheOpenGLBackEndShowsTheFramesAndABackEndChangeKeepsExistingWindows)
{
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(ovVideoDisplaySetBackEnd(OV_API_VIDEO_DISPLAY_BACKEND_OPENGL), OV_API_RC_OK);
  const ovVideoDisplayHandle gl = createDisplay(1);
  ASSERT_NE(windowOf(gl), nullptr);
  EXPECT_TRUE(hasChildOfClass(windowOf(gl), "videoLib::VideoDisplayOGL"));
  const QColor shown = middleOnceItShows(
      [&] {
        XSync(x, False);
        return screenPictureOf(x, gl, ".opengl");
      },
      isFrameColour);
  EXPECT_TRUE(isFrameColour(shown)) << shown.red() << " " << shown.green() << " " << shown.blue();
  XCloseDisplay(x);

  ASSERT_EQ(ovVideoDisplaySetBackEnd(7), OV_API_RC_OK);
  const ovVideoDisplayHandle qpainter = createDisplay(1);
  EXPECT_TRUE(hasChildOfClass(windowOf(qpainter), "videoLib::VideoDisplayQt"));
  EXPECT_FALSE(hasChildOfClass(windowOf(qpainter), "videoLib::VideoDisplayOGL"));
  EXPECT_TRUE(hasChildOfClass(windowOf(gl), "videoLib::VideoDisplayOGL")) << "an existing window keeps its own";
}

TEST_F(DisplayXTest, AWindowMovesIntoTheNativeParentItIsGiven)
{
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Window parent =
      XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 640, 480, 0, 0, WhitePixel(x, DefaultScreen(x)));
  XMapWindow(x, parent);
  XSync(x, False);

  ovVideoDisplayHandle display = createDisplay(1);
  ovNativeWindow own = 0;
  ASSERT_EQ(ovVideoDisplayGetWindowHandle(display, &own), OV_API_RC_OK);
  ovAPIProcessEvents();
  XSync(x, False);
  EXPECT_NE(parentOf(x, own), parent);

  ASSERT_EQ(ovVideoDisplaySetParent(display, parent), OV_API_RC_OK);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (parentOf(x, own) != parent && std::chrono::steady_clock::now() < limit) {
    ovAPIProcessEvents();
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(parentOf(x, own), parent);
  // The same parent again, and a null one, leave it there.
  EXPECT_EQ(ovVideoDisplaySetParent(display, parent), OV_API_RC_OK);
  EXPECT_EQ(ovVideoDisplaySetParent(display, 0), OV_API_RC_OK);
  ovAPIProcessEvents();
  XSync(x, False);
  EXPECT_EQ(parentOf(x, own), parent);

  // A window made inside a parent from the start.
  ovVideoDisplayHandle inside = nullptr;
  ASSERT_EQ(ovVideoDisplayCreate(engine, &inside, parent, 1), OV_API_RC_OK);
  displays.push_back(inside);
  ovNativeWindow insideWindow = 0;
  ASSERT_EQ(ovVideoDisplayGetWindowHandle(inside, &insideWindow), OV_API_RC_OK);
  ovAPIProcessEvents();
  XSync(x, False);
  EXPECT_EQ(parentOf(x, insideWindow), parent);

  EXPECT_EQ(ovVideoDisplayDestroy(&display), OV_API_RC_OK);
  EXPECT_EQ(ovVideoDisplayDestroy(&displays.back()), OV_API_RC_OK);
  ovAPIProcessEvents();
  XDestroyWindow(x, parent);
  XCloseDisplay(x);
}

} // namespace video_display_x_test
