#pragma once
// The tracking server's registration with the session bus: a session service
// file that names the program, so that the bus starts it at the first call to
// its name. The local-server switches of the program install and remove it.

#include <string>

namespace viewhub {

/// The program's registration switches, as a local server takes them: "/",
/// "-" or "--" before the name, any case.
enum class RegistrationSwitch { None, Register, Unregister };
RegistrationSwitch registrationSwitch(const std::string& argument);

/// The text of the service file that starts the program at programPath.
std::string serviceFileText(const std::string& programPath);

/// The outcome of a registration: the exit code and the line to print.
struct RegistrationResult
{
  int exitCode = 0;
  std::string message;
};

/// Installs the service file for programPath in the user's session service
/// folder ($XDG_DATA_HOME/dbus-1/services, else ~/.local/share/...), made
/// when missing, replacing an older one. There is no machine-wide form.
RegistrationResult registerServer(const std::string& programPath);
/// Removes the user's service file; its absence is no failure.
RegistrationResult unregisterServer();

} // namespace viewhub
