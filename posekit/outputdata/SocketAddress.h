#pragma once
// One IPv4 endpoint of the UDP output: an address with its port, and the
// host name it is known by. It resolves host names and recognises the local
// computer, so that output meant for this computer goes to 127.0.0.1.
//
// The first address or socket made in the process learns the local computer
// (its name and up to 16 interface addresses) through the socket system of
// platform/udpsocket; that is thread-safe. Host look-ups are made with the
// system's thread-safe resolver and may block for the name service's
// time-out. An address object itself is not synchronised.

#include <cstdint>
#include <string>

namespace ov::eod::io {

class SocketAddress
{
public:
  static constexpr std::uint32_t loopbackAddress = 0x7F000001;

  /// The local computer at 127.0.0.1 and the port (see setPort).
  /// Throws SocketError when the local computer cannot be learned.
  explicit SocketAddress(int port);
  /// The same, then setHost(host), whose answer is not kept.
  SocketAddress(int port, const std::string& host);

  /// Points the address at the host, in this order:
  /// - "localhost": the local computer at 127.0.0.1; true.
  /// - the dotted address 0.0.0.0: the same, but false.
  /// - another dotted address: that address under that text, the name not
  ///   resolved; true.
  /// - a host name that resolves: its first IPv4 address under its canonical
  ///   name, 127.0.0.1 when that address is the local computer's; true.
  /// - a host name that does not: the local computer at 127.0.0.1, false, and
  ///   a warning in the log that names the host (the output then reaches
  ///   this computer, not the one asked for).
  bool setHost(const std::string& host);

  /// Stores the port, limited to 0..65535.
  void setPort(int port);
  int port() const { return m_port; }
  /// In host byte order.
  std::uint32_t address() const { return m_address; }

  /// Whether the host name is a host's name, not only the dotted address
  /// that the caller gave.
  bool nameResolved() const { return m_nameResolved; }
  /// The host name when it is resolved. Otherwise, without lookUp, the dotted
  /// address (nothing changes); with lookUp a reverse look-up names the
  /// address (the dotted address when it has no name) and the name counts as
  /// resolved from then on.
  std::string hostName(bool lookUp);
  /// The address in dotted form.
  std::string addressText() const;
  /// The host name, "(", the dotted address, ") : " and the port.
  std::string describe() const;
  /// Same address and same port.
  bool equals(const SocketAddress& other) const;
  /// The address is 0, in 127.0.0.0/8, or one of the local computer's.
  bool isLocal() const;
  /// Address 0: any local address.
  void setAnyAddress();

private:
  void setLocalComputer();

  std::uint32_t m_address = loopbackAddress;
  int m_port = 0;
  std::string m_hostName;
  bool m_nameResolved = true;
};

} // namespace ov::eod::io
