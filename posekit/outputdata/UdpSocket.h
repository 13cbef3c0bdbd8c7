#pragma once
// A connected UDP socket of the output: bound to a local port on any local
// address, connected to one destination, sending byte buffers as datagrams of
// at most its send buffer size. The engines' network logger sends one
// serialised root record per datagram through it.
//
// Failures throw SocketError, most with the system's reason after the
// context (SocketError.h); the state before the call remains unless said
// otherwise.
//
// Threading: not synchronised; one thread at a time (the network logger
// locks around every use). send blocks only as long as the system's send
// does for a datagram.

#include "posekit/outputdata/SocketAddress.h"

#include <cstddef>
#include <string>
#include <vector>

namespace platform::udpsocket {
class SocketSystem;
}

namespace ov::eod::io {

class UdpSocket
{
public:
  /// The largest buffer that send takes.
  static constexpr std::size_t maxDatagramSize = 65535;

  /// A datagram socket bound to localPort (0: one the system picks) on any
  /// local address, with the two buffer sizes set, not connected.
  /// Throws SocketError "Failed to build socket.", "Could not bind UDP command
  /// socket to address." or those of the two setters (and their
  /// std::invalid_argument); the socket is then closed again.
  UdpSocket(int localPort, int receiveBufferSize, int sendBufferSize);
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  /// Leaves every multicast group still in the list and closes the socket.
  ~UdpSocket();

  /// Sets the system's receive buffer size (SocketError "Failed to set socket
  /// recv buffer size." when refused).
  void setReceiveBufferSize(int size);
  int getReceiveBufferSize() const { return m_receiveBufferSize; }
  /// Sets the system's send buffer size, which is also the largest datagram
  /// that send makes. The size given is kept and answered, though Linux
  /// doubles it internally.
  /// requires: size > 0 ("send_buffer_size must be positive"); SocketError
  /// "Failed to set socket send buffer size." when the system refuses.
  void setSendBufferSize(int size);
  int getSendBufferSize() const { return m_sendBufferSize; }

  /// Fixes the destination of every datagram; SocketError "Could not connect
  /// socket to address." leaves the socket not connected.
  void connect(const SocketAddress& address);
  /// Ends sending: the remote address becomes the local one. No system call.
  void disconnect();
  bool isConnected() const { return m_connected; }
  const SocketAddress& localAddress() const { return m_localAddress; }
  const SocketAddress& remoteAddress() const { return m_remoteAddress; }

  /// Sends the buffer cut into datagrams of at most getSendBufferSize()
  /// bytes, in order; an empty buffer sends nothing.
  /// Throws SocketError "Must connect socket before sending." when not
  /// connected, "Buffers exceeds maximum size for a datagram." for more than
  /// maxDatagramSize bytes (both before anything is sent), and "Failed to
  /// send datagram." when a datagram cannot be sent (those before it stay
  /// sent).
  /// A destination without a receiver makes the system refuse a later
  /// datagram (ECONNREFUSED, for an earlier one that it could not deliver):
  /// that datagram is sent once more and, refused again, dropped. Neither
  /// throws; the first refusal of a socket is logged.
  void send(const std::vector<char>& buffer);

  /// Leaves the group (a dotted address) when the socket belongs to it and
  /// removes it from the list; otherwise nothing. SocketError "Failed to drop
  /// membership of multicast group <group>" keeps it in the list.
  void dropMulticastMembership(const std::string& group);
  /// The groups the socket belongs to; none unless joined.
  const std::vector<std::string>& multicastGroups() const { return m_multicastGroups; }

private:
  int sendPiece(const char* data, std::size_t size);

  // The system the socket was made with, to the end.
  ::platform::udpsocket::SocketSystem& m_system;
  int m_handle;
  SocketAddress m_localAddress;
  SocketAddress m_remoteAddress;
  bool m_connected = false;
  int m_receiveBufferSize = 0;
  int m_sendBufferSize = 0;
  std::vector<std::string> m_multicastGroups;
  bool m_refusalLogged = false;
};

} // namespace ov::eod::io
