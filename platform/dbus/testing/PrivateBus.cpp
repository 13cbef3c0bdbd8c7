/*
 * Runs a separate dbus-daemon in a fresh temporary folder and can make it the session bus of this
 * process for a scope. The PrivateBus constructor writes the configuration, spawns the daemon and
 * reads its address from a pipe; a step that records an error returns before the address is
 * assigned. The destructor stops the daemon and then deletes the folder. ScopedSessionBus copies
 * the address into the environment, so the bus must be started first.
 */
#include "platform/dbus/testing/PrivateBus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::dbus::testing {
namespace {

// A slow, loaded machine still starts a daemon well within this.
constexpr int kStartTimeoutMs = 30000;

// With unix:dir the daemon picks the socket's name inside the folder itself, so the address is
// known only once it has been printed.
std::string configText(const std::string& folder, const std::string& services)
{
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <keep_umask/>\n"
         "  <listen>unix:dir=" + folder + "</listen>\n"
         "  <servicedir>" + services + "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

std::string temporaryFolder()
{
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pk-bus-XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern then holds the name of the created
  // folder.
  if (!::mkdtemp(pattern.data()))
    return {};
  return pattern;
}

} // namespace

PrivateBus::PrivateBus()
{
  _folder = temporaryFolder();
  if (_folder.empty()) {
    _error = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  _services = _folder + "/services";
  std::filesystem::create_directories(_services);
  const std::string config = _folder + "/bus.conf";
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << configText(_folder, _services);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    _error = std::string("pipe2: ") + std::strerror(errno);
    return;
  }
  // The daemon prints its address on descriptor 3, a copy of the pipe's
  // write end without close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
  const std::string configArgument = "--config-file=" + config;
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address=3"),
                  nullptr};
  const int spawned = ::posix_spawnp(&_pid, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    // The destructor signals only a positive pid, so this keeps it from acting on a process that
    // was never started.
    _pid = -1;
    // posix_spawnp returns its error number instead of setting errno.
    _error = std::string("dbus-daemon: ") + std::strerror(spawned);
    ::close(pipeFds[0]);
    return;
  }
  std::string line;
  pollfd p{pipeFds[0], POLLIN, 0};
  // The address may arrive in pieces; the timeout applies to each wait, not to the whole loop.
  while (line.find('\n') == std::string::npos) {
    if (::poll(&p, 1, kStartTimeoutMs) <= 0)
      break;
    char buffer[256];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    // Zero means end of file: this process has closed its write end, so a daemon that exits early
    // ends the wait at once.
    if (n <= 0)
      break;
    line.append(buffer, std::size_t(n));
  }
  ::close(pipeFds[0]);
  const std::size_t end = line.find('\n');
  if (end == std::string::npos) {
    _error = "dbus-daemon printed no address";
    return;
  }
  _address = line.substr(0, end);
}

PrivateBus::~PrivateBus()
{
  if (_pid > 0) {
    ::kill(_pid, SIGTERM);
    int status = 0;
    // Waiting until the daemon is gone leaves no zombie and keeps it from using the folder during
    // removal.
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
  }
}

void PrivateBus::addService(const std::string& name, const std::string& execLine) const
{
  std::ofstream(_services + "/" + name + ".service")
      << "[D-BUS Service]\nName=" << name << "\nExec=" << execLine << "\n";
}

ScopedSessionBus::ScopedSessionBus(const PrivateBus& bus)
{
  // The old value is copied because setenv may invalidate the pointer; the flag tells an unset
  // variable from an empty one.
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    _had = true;
    _previous = previous;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
}

ScopedSessionBus::~ScopedSessionBus()
{
  // Nested scopes must end in reverse order, or an older address is put back.
  if (_had)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", _previous.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace platform::dbus::testing
