// Test program of the OpenGL display backend: it starts an Xvfb of its own on a free
// display number, runs the tests on Qt's xcb platform with Mesa's software rasteriser, and
// stops the server at the end. This thread is registered as the main thread. Without Xvfb
// the tests fail under CI and are skipped elsewhere.

#include "posekit/foundation/ThreadRegistry.h"
#include "posekit/rendering/tests/x/XServer.h"
#include "posekit/rendering/tests/x/XvfbProcess.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace x_test {
bool haveXServer = false;
}

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (listing)
    return RUN_ALL_TESTS();

  int display = 0;
  const pid_t server = x_test::startXvfb(display, "1024x768x24");
  if (server == 0) {
    if (std::getenv("CI") != nullptr) {
      std::fprintf(stderr, "Xvfb could not be started; the OpenGL display tests need it under CI\n");
      return 1;
    }
    std::fprintf(stderr, "Xvfb could not be started: the OpenGL display tests are skipped\n");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    x_test::haveXServer = true;
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }
  ov::thread::ThreadRegistry::registerMainThread();
  int result = 0;
  {
    QApplication application(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (server != 0) {
    // Ends at once: the X connections that Xlib keeps to the end of the process would end
    // it with an I/O error once the server is gone.
    std::fflush(nullptr);
    x_test::stopXvfb(server);
    ::_exit(result);
  }
  return result;
}
