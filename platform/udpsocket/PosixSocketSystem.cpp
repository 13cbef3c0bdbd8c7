/*
 * Carries out datagram socket calls and host look-ups with the POSIX functions and turns each
 * result into one number: 0, an errno value or a negative host error. Socket calls go through
 * resultOf or takeErrno, and look-ups through lookUpError, which uses errno only when the resolver
 * points to it. Addresses are converted to network byte order on the way in and back to host order
 * on the way out. The one shared object has no data of its own, so all state sits in the system's
 * sockets.
 */
#include "platform/udpsocket/SocketSystem.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform::udpsocket {

namespace {

// The code of the failed call; errno is reset, so that a later reader of it
// does not mistake an old failure for its own.
int takeErrno()
{
  const int code = errno;
  errno = 0;
  // EIO fills in when a call failed without setting errno; a 0 here would read as success.
  return code != 0 ? code : EIO;
}

int resultOf(int rc)
{
  return rc == 0 ? 0 : takeErrno();
}

sockaddr_in socketAddress(const Ipv4Endpoint& endpoint)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  // Host order 0x7f000001 becomes the bytes 7f 00 00 01, which is 127.0.0.1.
  address.sin_addr.s_addr = htonl(endpoint.address);
  return address;
}

int lookUpError(int eai)
{
  switch (eai) {
  case EAI_NONAME:
    return kHostNotFound;
  case EAI_AGAIN:
    return kHostTryAgain;
  case EAI_FAIL:
    return kHostNoRecovery;
#ifdef EAI_NODATA
  case EAI_NODATA:
    return kHostNoData;
#endif
#ifdef EAI_ADDRFAMILY
  case EAI_ADDRFAMILY:
    return kHostNoData;
#endif
  // Here the resolver left the real cause in errno, so this must run before any other call can
  // change it.
  case EAI_SYSTEM:
    return takeErrno();
  default:
    return kHostLookupFailed;
  }
}

class PosixSocketSystem final : public SocketSystem
{
public:
  int openDatagramSocket(SocketHandle& handle) override
  {
    // SOCK_CLOEXEC keeps the socket from passing to programs this process starts with exec.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return takeErrno();
    handle = fd;
    return 0;
  }

  int close(SocketHandle handle) override { return resultOf(::close(handle)); }

  int bind(SocketHandle handle, const Ipv4Endpoint& local) override
  {
    const sockaddr_in address = socketAddress(local);
    return resultOf(::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }

  int connect(SocketHandle handle, const Ipv4Endpoint& remote) override
  {
    const sockaddr_in address = socketAddress(remote);
    return resultOf(::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }

  int send(SocketHandle handle, const char* data, std::size_t size) override
  {
    for (;;) {
      // MSG_NOSIGNAL: a failed send is an error code, never a signal.
      const ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL);
      // A datagram goes out whole or not at all for the caller: a count that differs from size is
      // reported as EMSGSIZE.
      if (sent >= 0)
        return static_cast<std::size_t>(sent) == size ? 0 : EMSGSIZE;
      const int code = takeErrno();
      // A signal that interrupts the call before anything was sent is no failure, so the send is
      // repeated.
      if (code != EINTR)
        return code;
    }
  }

  int setReceiveBufferSize(SocketHandle handle, int bytes) override
  {
    return resultOf(::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes));
  }

  int setSendBufferSize(SocketHandle handle, int bytes) override
  {
    return resultOf(::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes));
  }

  int dropMembership(SocketHandle handle, std::uint32_t group) override
  {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return resultOf(::setsockopt(handle, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request));
  }

  int hostName(std::string& name) override
  {
    char buffer[HOST_NAME_MAX + 1] = {};
    // One byte is held back and the buffer starts zeroed, so the name ends in a zero even if the
    // system cuts it off without one.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
      return takeErrno();
    name = buffer;
    return 0;
  }

  int interfaceAddresses(std::vector<std::uint32_t>& addresses) override
  {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
      return takeErrno();
    // Cleared only once the list is there; on failure the caller's addresses stay as they were.
    addresses.clear();
    // An interface can have no address at all, hence the null test. One with several IPv4
    // addresses adds each of them, and loopback is included.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
      if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
        addresses.push_back(
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
    ::freeifaddrs(list);
    return 0;
  }

  int resolveHost(const std::string& host, std::uint32_t& address,
                  std::string& canonicalName) override
  {
    addrinfo hints{};
    // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    // Without a socket type, the resolver would list each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
      return lookUpError(rc);
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    // Both results are copied out before freeaddrinfo, which also frees the canonical name. The
    // name asked for serves when there is none.
    canonicalName = found->ai_canonname ? found->ai_canonname : host;
    ::freeaddrinfo(found);
    return 0;
  }

  int hostOfAddress(std::uint32_t address, std::string& name) override
  {
    const sockaddr_in socket_address = socketAddress({address, 0});
    char buffer[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back as if
    // they were a name.
    const int rc =
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address,
                      buffer, sizeof buffer, nullptr, 0, NI_NAMEREQD);
    if (rc != 0)
      return lookUpError(rc);
    name = buffer;
    return 0;
  }
};

} // namespace

SocketSystem& posixSocketSystem()
{
  // Built on the first call, which C++ makes safe even when several threads arrive together.
  static PosixSocketSystem system;
  return system;
}

} // namespace platform::udpsocket
