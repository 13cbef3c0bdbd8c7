#pragma once
// IPv4 datagram sockets and host look-ups, the stand-in for Windows Sockets
// as the UDP output uses them: a datagram socket, bind, connect, send, the
// two buffer sizes, leaving a multicast group, the host name, the IPv4
// interface addresses, and forward and reverse host look-ups.
//
// Every call answers 0 or an error code: the system's error number (errno,
// read right after the failed call and then reset to 0) or, for the host
// look-ups, one of the host errors below. Addresses and ports are in host
// byte order.
//
// On Linux: POSIX sockets, getifaddrs, getaddrinfo and getnameinfo (the
// look-ups are thread-safe). Thread-safe; a socket handle must be used by one
// thread at a time. Tests replace the system with FakeSocketSystem.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::udpsocket {

/// Host look-up failures, negative so that they never meet an errno value.
/// The name is not known (EAI_NONAME).
inline constexpr int kHostNotFound = -1;
/// A temporary failure of the name service (EAI_AGAIN).
inline constexpr int kHostTryAgain = -2;
/// A permanent failure of the name service (EAI_FAIL).
inline constexpr int kHostNoRecovery = -3;
/// The name is known but has no IPv4 address (EAI_NODATA, EAI_ADDRFAMILY).
inline constexpr int kHostNoData = -4;
/// Any other failure of a look-up.
inline constexpr int kHostLookupFailed = -5;

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

struct Ipv4Endpoint
{
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

class SocketSystem
{
public:
  virtual ~SocketSystem() = default;

  /// A new IPv4 datagram socket.
  virtual int openDatagramSocket(SocketHandle& handle) = 0;
  virtual int close(SocketHandle handle) = 0;
  virtual int bind(SocketHandle handle, const Ipv4Endpoint& local) = 0;
  /// Fixes the destination of every datagram the socket sends.
  virtual int connect(SocketHandle handle, const Ipv4Endpoint& remote) = 0;
  /// Sends the bytes as one datagram to the connected destination.
  virtual int send(SocketHandle handle, const char* data, std::size_t size) = 0;
  virtual int setReceiveBufferSize(SocketHandle handle, int bytes) = 0;
  virtual int setSendBufferSize(SocketHandle handle, int bytes) = 0;
  /// Leaves the multicast group on any local interface.
  virtual int dropMembership(SocketHandle handle, std::uint32_t group) = 0;

  /// The local computer's name.
  virtual int hostName(std::string& name) = 0;
  /// The IPv4 addresses of the local interfaces, in the system's order.
  virtual int interfaceAddresses(std::vector<std::uint32_t>& addresses) = 0;
  /// The first IPv4 address of the host and its canonical name.
  virtual int resolveHost(const std::string& host, std::uint32_t& address,
                          std::string& canonicalName) = 0;
  /// The name of the host at the address.
  virtual int hostOfAddress(std::uint32_t address, std::string& name) = 0;
};

/// The system's sockets; lives as long as the process.
SocketSystem& posixSocketSystem();

} // namespace platform::udpsocket
