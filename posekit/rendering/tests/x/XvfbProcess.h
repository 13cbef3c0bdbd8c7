#pragma once
// An Xvfb of a test program's own: started on a display number that the server chooses
// itself (reported through a pipe once it accepts connections), and stopped at the end.
// Shared by the test programs that draw into X windows.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace x_test {

/// Starts Xvfb with one screen of screen's size ("WxHxDepth"), which chooses a free display
/// number itself and reports it; its process id, or 0.
inline pid_t startXvfb(int& display, const char* screen = "640x480x24")
{
  int report[2];
  if (::pipe(report) != 0)
    return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const std::string fd = std::to_string(report[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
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


inline void stopXvfb(pid_t server)
{
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
}

/// Whether a test program was asked only to list its tests (it needs no server then).
inline bool listingTests(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--gtest_list_tests")
      return true;
  return false;
}

/// The Xvfb of a test program's main.
struct TestXServer
{
  pid_t pid = 0;
  /// No server under CI: the program must fail.
  bool failed = false;
};

/// Starts an Xvfb with a screen of screen's size and points Xlib, Qt (xcb) and Mesa's software
/// rasteriser at it. Without one, under CI it reports that `what` needs it and fails; elsewhere
/// it reports that they are skipped.
inline TestXServer startTestXServer(const char* screen, const char* what)
{
  TestXServer server;
  int display = 0;
  server.pid = startXvfb(display, screen);
  if (server.pid == 0) {
    server.failed = std::getenv("CI") != nullptr;
    std::fprintf(stderr, server.failed ? "Xvfb could not be started; %s need it under CI\n"
                                       : "Xvfb could not be started: %s are skipped\n",
                 what);
    return server;
  }
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return server;
}

} // namespace x_test
