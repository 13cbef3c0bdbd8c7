// Test program of the OpenGL renderer's widget, text and teapot drawing: it starts an
// Xvfb of its own on a free display number, runs the tests on Qt's xcb platform and
// stops the server at the end. Without Xvfb the tests fail under CI and are skipped
// elsewhere.

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/rendering/tests/x/XServer.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace x_test {
bool haveXServer = false;
}

namespace {

/// Starts Xvfb, which chooses a free display number itself and reports it; its process
/// id, or 0.
pid_t startXvfb(int& display)
{
  int report[2];
  if (::pipe(report) != 0)
    return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const std::string fd = std::to_string(report[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return 0;
  }
  // The display number and a line end, once the server accepts connections.
  std::string number;
  char c = 0;
  while (::read(report[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(report[0]);
  if (number.empty()) {
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return 0;
  }
  display = std::atoi(number.c_str());
  return child;
}

} // namespace

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (listing)
    return RUN_ALL_TESTS();

  int display = 0;
  const pid_t server = startXvfb(display);
  if (server == 0) {
    if (std::getenv("CI") != nullptr) {
      std::fprintf(stderr, "Xvfb could not be started; the X tests need it under CI\n");
      return 1;
    }
    std::fprintf(stderr, "Xvfb could not be started: the X tests are skipped\n");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    x_test::haveXServer = true;
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  ov::initializeFoundation();
  int result = 0;
  {
    QApplication application(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (server != 0) {
    // Ends at once: the X connections that Xlib keeps to the end of the process would
    // end it with an I/O error once the server is gone.
    std::fflush(nullptr);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    ::_exit(result);
  }
  return result;
}
