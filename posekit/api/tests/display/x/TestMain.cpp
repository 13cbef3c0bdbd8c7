// Test program of the video display windows on X11: it starts an Xvfb of its own on a free
// display number and runs the tests on Qt's xcb platform with Mesa's software rasteriser, in a
// home and XDG folders of its own; the server stops at the end. Without Xvfb the tests fail
// under CI and are skipped elsewhere.

#include "UtilityTestSupport.h"
#include "posekit/rendering/tests/x/XvfbProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace display_x_test {
bool haveXServer = false;
}

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (x_test::listingTests(argc, argv))
    return RUN_ALL_TESTS();
  const x_test::TestXServer server = x_test::startTestXServer("1024x768x24", "the X display tests");
  if (server.failed)
    return 1;
  display_x_test::haveXServer = server.pid != 0;
  api_test::rememberSampleFolder();
  test_programs::ProgramFolder home = api_test::useTemporaryHome("pk-api-display-x");
  if (!home.made())
    return 2;
  const int result = RUN_ALL_TESTS();
  home.remove();
  if (server.pid != 0) {
    // Ends at once: the X connections that Xlib keeps to the end of the process would end
    // it with an I/O error once the server is gone.
    std::fflush(nullptr);
    x_test::stopXvfb(server.pid);
    ::_exit(result);
  }
  return result;
}
