#pragma once
// For tests only: a datagram socket bound to 127.0.0.1 on a port the system
// picks, which receives what the code under test sends there. Header-only, so
// that it stays out of the libraries.

#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace platform::udpsocket {

class LoopbackReceiver
{
public:
  LoopbackReceiver()
  {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
      throw std::runtime_error("LoopbackReceiver: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(m_fd);
      throw std::runtime_error("LoopbackReceiver: cannot bind to 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
  }
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;
  ~LoopbackReceiver() { close(); }

  std::uint16_t port() const { return m_port; }

  /// The next datagram, or nothing when none arrives within the time-out.
  std::optional<std::vector<char>> receive(std::chrono::milliseconds timeout)
  {
    pollfd waiting{m_fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1)
      return std::nullopt;
    std::vector<char> datagram(65536);
    const ssize_t n = ::recv(m_fd, datagram.data(), datagram.size(), 0);
    if (n < 0)
      return std::nullopt;
    datagram.resize(static_cast<std::size_t>(n));
    return datagram;
  }

  /// Frees the port: datagrams sent to it are then refused.
  void close()
  {
    if (m_fd >= 0)
      ::close(m_fd);
    m_fd = -1;
  }

private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

} // namespace platform::udpsocket
