#pragma once
// A D-Bus bus daemon of the test's own, so that tests never touch the user's
// session bus or the system bus.
//
//   PrivateBus bus;                 // dbus-daemon with a session configuration
//   ASSERT_TRUE(bus.running()) << bus.error();
//   ScopedSessionBus use(bus);      // DBUS_SESSION_BUS_ADDRESS for this scope
//
// The daemon listens in a temporary folder and activates the services whose
// files lie in serviceFolder() (that folder only). Activated services inherit
// the environment the test had when it made the bus. The destructor stops the
// daemon and removes the folder.

#include <string>

#include <sys/types.h>

namespace platform::dbus::testing {

class PrivateBus
{
public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const noexcept { return _pid > 0 && !_address.empty(); }
  /// Why it does not run.
  const std::string& error() const noexcept { return _error; }
  /// The bus's D-Bus address.
  const std::string& address() const noexcept { return _address; }
  /// The folder of the activatable services' ".service" files.
  const std::string& serviceFolder() const noexcept { return _services; }

  /// Writes a service file for the name, starting the program with its arguments.
  void addService(const std::string& name, const std::string& execLine) const;

private:
  std::string _folder;
  std::string _services;
  std::string _address;
  std::string _error;
  pid_t _pid = -1;
};

/// Sets DBUS_SESSION_BUS_ADDRESS to the bus for its lifetime and then puts
/// the earlier value back.
class ScopedSessionBus
{
public:
  explicit ScopedSessionBus(const PrivateBus& bus);
  ~ScopedSessionBus();
  ScopedSessionBus(const ScopedSessionBus&) = delete;
  ScopedSessionBus& operator=(const ScopedSessionBus&) = delete;

private:
  bool _had = false;
  std::string _previous;
};

} // namespace platform::dbus::testing
