#pragma once
// An Xvfb of a test program's own: started on a display number that the server chooses
// itself (reported through a pipe once it accepts connections), and stopped at the end.
// Shared by the test programs that draw into X windows.

#include <csignal>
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

} // namespace x_test
