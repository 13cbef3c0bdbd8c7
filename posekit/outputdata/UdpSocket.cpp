/*
 * Owns one datagram socket handle from construction to destruction and sends buffers through it to
 * a connected destination. Construction opens, binds and sizes the buffers; connect must then
 * succeed before send works. send cuts the buffer by the stored send buffer size and hands each
 * piece to sendPiece, which absorbs refusals from a destination without a receiver. System calls
 * report failure as a nonzero code, which the public methods turn into SocketError.
 */
#include "posekit/outputdata/UdpSocket.h"

#include "platform/udpsocket/SocketSystem.h"
#include "posekit/foundation/Logging.h"
#include "posekit/outputdata/SocketError.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/Ipv4Text.h"
#include "posekit/outputdata/detail/SocketLayer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace ov::eod::io {

namespace {

constexpr const char* kUdpSocketSource = "eod\\io\\udpsocket";

::platform::udpsocket::Ipv4Endpoint endpointOf(const SocketAddress& address)
{
  // The cast loses nothing, since SocketAddress limits its port to 0..65535.
  return {address.address(), static_cast<std::uint16_t>(address.port())};
}

} // namespace

UdpSocket::UdpSocket(int localPort, int receiveBufferSize, int sendBufferSize)
    : m_system(detail::socketSystem()), m_handle(::platform::udpsocket::kNoSocket),
      m_localAddress(localPort), m_remoteAddress(0)
{
  // Stays outside the try block: when opening fails there is no socket to close.
  if (const int code = m_system.openDatagramSocket(m_handle))
    throw SocketError("Failed to build socket.", code);
  try {
    // The address was made as loopback; binding to 0 instead accepts traffic on every interface.
    m_localAddress.setAnyAddress();
    if (const int code = m_system.bind(m_handle, endpointOf(m_localAddress)))
      throw SocketError("Could not bind UDP command socket to address.", code);
    setReceiveBufferSize(receiveBufferSize);
    setSendBufferSize(sendBufferSize);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // closed here.
    m_system.close(m_handle);
    throw;
  }
}

UdpSocket::~UdpSocket()
{
  // Results are ignored, as a destructor must not throw; a group whose text does not parse is
  // skipped.
  for (const std::string& group : m_multicastGroups)
    if (const std::optional<std::uint32_t> address = detail::parseDottedAddress(group))
      m_system.dropMembership(m_handle, *address);
  m_system.close(m_handle);
}

void UdpSocket::setReceiveBufferSize(int size)
{
  if (const int code = m_system.setReceiveBufferSize(m_handle, size))
    throw SocketError("Failed to set socket recv buffer size.", code);
  m_receiveBufferSize = size;
}

void UdpSocket::setSendBufferSize(int size)
{
  // Datagrams of at most size bytes: 0 would cut every buffer into empty
  // pieces without end.
  OV_EOD_REQUIRE(size > 0, kUdpSocketSource, "send_buffer_size must be positive");
  if (const int code = m_system.setSendBufferSize(m_handle, size))
    throw SocketError("Failed to set socket send buffer size.", code);
  // Stored only after the system accepted it, so a refused size leaves send cutting by the
  // previous one.
  m_sendBufferSize = size;
}

void UdpSocket::connect(const SocketAddress& address)
{
  if (const int code = m_system.connect(m_handle, endpointOf(address))) {
    // A failed reconnect also ends an earlier connection for send, while m_remoteAddress still
    // holds the previous destination.
    m_connected = false;
    throw SocketError("Could not connect socket to address.", code);
  }
  m_remoteAddress = address;
  m_connected = true;
}

void UdpSocket::disconnect()
{
  // Only the flag stops send; the system socket keeps its peer until the next connect.
  m_remoteAddress = m_localAddress;
  m_connected = false;
}

void UdpSocket::send(const std::vector<char>& buffer)
{
  if (!m_connected)
    throw SocketError("Must connect socket before sending.");
  if (buffer.size() > maxDatagramSize)
    throw SocketError("Buffers exceeds maximum size for a datagram.");
  // The setter admits only sizes above 0, so the cast is exact and the loop advances. With a piece
  // of 1000, a buffer of 2500 bytes goes out as 1000, 1000 and 500.
  const auto piece = static_cast<std::size_t>(m_sendBufferSize);
  for (std::size_t offset = 0; offset < buffer.size(); offset += piece)
    if (const int code = sendPiece(buffer.data() + offset, std::min(piece, buffer.size() - offset)))
      throw SocketError("Failed to send datagram.", code);
}

int UdpSocket::sendPiece(const char* data, std::size_t size)
{
  const int code = m_system.send(m_handle, data, size);
  if (code != ECONNREFUSED)
    return code;
  // The refusal is the system's report that an earlier datagram found no
  // receiver; this one was not sent. Without a receiver every other frame
  // would fail, so it is tried once more and otherwise given up.
  if (!m_refusalLogged) {
    m_refusalLogged = true;
    OV_LOG(1, ov::string::String("UDP output to %1 is refused: nothing receives at that port. "
                                 "Sending goes on; refused datagrams are dropped.")
                  .arg(ov::string::String(m_remoteAddress.describe())));
  }
  const int again = m_system.send(m_handle, data, size);
  // A second refusal is reported as success, so send carries on with the remaining pieces; other
  // errors still reach the caller.
  return again == ECONNREFUSED ? 0 : again;
}

void UdpSocket::dropMulticastMembership(const std::string& group)
{
  const auto member = std::find(m_multicastGroups.begin(), m_multicastGroups.end(), group);
  if (member == m_multicastGroups.end())
    return;
  const std::optional<std::uint32_t> address = detail::parseDottedAddress(group);
  // Text that does not parse counts as EINVAL without a system call. The entry is erased only
  // after success, so a failed drop can be tried again.
  if (const int code = address ? m_system.dropMembership(m_handle, *address) : EINVAL)
    throw SocketError("Failed to drop membership of multicast group " + group, code);
  m_multicastGroups.erase(member);
}

} // namespace ov::eod::io
