// Test program of the video display windows on X11: it starts an Xvfb of its own on a
// free display number and runs the tests on Qt's xcb platform with Mesa's software
// rasteriser, in a home and XDG folders of its own; the server stops at the end. Without
// Xvfb the tests fail under CI and are skipped elsewhere.

#include "UtilityTestSupport.h"
#include "posekit/rendering/tests/x/XvfbProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace display_x_test {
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
      std::fprintf(stderr, "Xvfb could not be started; the X display tests need it under CI\n");
      return 1;
    }
    std::fprintf(stderr, "Xvfb could not be started: the X display tests are skipped\n");
  } else {
    display_x_test::haveXServer = true;
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }
  api_test::rememberSampleFolder();
  std::string home = (std::filesystem::temp_directory_path() / "pk-api-display-x-XXXXXX").string();
  if (!mkdtemp(home.data()))
    return 2;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  if (server != 0) {
    // Ends at once: the X connections that Xlib keeps to the end of the process would end
    // it with an I/O error once the server is gone.
    std::fflush(nullptr);
    x_test::stopXvfb(server);
    ::_exit(result);
  }
  return result;
}
