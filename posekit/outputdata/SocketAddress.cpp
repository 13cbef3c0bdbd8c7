/*
 * Turns a host given as text into an IPv4 number with a display name, falling back to loopback
 * when that fails. setHost writes address, name and resolved flag together on each path, and
 * hostName can later look up a missing name and keep it. The port is set independently, and
 * comparison ignores names, so two objects with different names can be equal.
 */
#include "posekit/outputdata/SocketAddress.h"

#include "platform/udpsocket/SocketSystem.h"
#include "posekit/foundation/Logging.h"
#include "posekit/outputdata/detail/Ipv4Text.h"
#include "posekit/outputdata/detail/SocketLayer.h"

#include <algorithm>

namespace ov::eod::io {

SocketAddress::SocketAddress(int port)
{
  setLocalComputer();
  setPort(port);
}

SocketAddress::SocketAddress(int port, const std::string& host) : SocketAddress(port)
{
  setHost(host);
}

void SocketAddress::setLocalComputer()
{
  m_hostName = detail::localComputer().name;
  m_address = loopbackAddress;
  m_nameResolved = true;
}

bool SocketAddress::setHost(const std::string& host)
{
  if (host == "localhost") {
    setLocalComputer();
    return true;
  }
  if (const std::optional<std::uint32_t> dotted = detail::parseDottedAddress(host)) {
    if (*dotted == 0) {
      setLocalComputer();
      return false;
    }
    m_address = *dotted;
    m_hostName = host;
    m_nameResolved = false;
    return true;
  }
  std::uint32_t address = 0;
  std::string canonical;
  if (detail::socketSystem().resolveHost(host, address, canonical) != 0) {
    OV_LOG(1, ov::string::String("The host '%1' cannot be resolved: UDP output goes to this "
                                 "computer (127.0.0.1) instead.")
                  .arg(ov::string::String(host)));
    setLocalComputer();
    return false;
  }
  m_address = address;
  m_hostName = canonical;
  m_nameResolved = true;
  // A name that leads back to this computer keeps its canonical name but is sent through loopback;
  // dotted addresses return earlier and skip this step.
  if (isLocal())
    m_address = loopbackAddress;
  return true;
}

void SocketAddress::setPort(int port)
{
  // Keeps the later narrowing to 16 bits lossless: 70000 becomes 65535 and -1 becomes 0.
  m_port = std::clamp(port, 0, 65535);
}

std::string SocketAddress::hostName(bool lookUp)
{
  if (m_nameResolved)
    return m_hostName;
  if (!lookUp)
    return addressText();
  std::string name;
  // A failed look-up stores the dotted text as the name, so the next call returns it without
  // another blocking query.
  m_hostName = detail::socketSystem().hostOfAddress(m_address, name) == 0 ? name : addressText();
  m_nameResolved = true;
  return m_hostName;
}

std::string SocketAddress::addressText() const
{
  return detail::dottedText(m_address);
}

std::string SocketAddress::describe() const
{
  return m_hostName + "(" + addressText() + ") : " + std::to_string(m_port);
}

bool SocketAddress::equals(const SocketAddress& other) const
{
  return m_address == other.m_address && m_port == other.m_port;
}

bool SocketAddress::isLocal() const
{
  if (m_address == 0 || (m_address >> 24) == 127)
    return true;
  const std::vector<std::uint32_t>& local = detail::localComputer().addresses;
  return std::find(local.begin(), local.end(), m_address) != local.end();
}

void SocketAddress::setAnyAddress()
{
  // Name and resolved flag stay as they were, so describe still shows the earlier host name beside
  // 0.0.0.0.
  m_address = 0;
}

} // namespace ov::eod::io
