/*
 * Stands in for the system's sockets by keeping each one as a record in a map that tests can read
 * directly. Operations on a socket first look up the handle, then take the next queued failure
 * code, and change the record only when that code is 0. The host look-ups answer from tables the
 * test fills in and count their calls; they and close take no queued codes. Nothing is locked, so
 * tests that use several threads must order the calls themselves.
 */
#pragma once
// In-memory sockets and host tables for tests: every socket remembers how it
// was bound, connected and sized and every datagram it sent; failures are
// queued per operation and answered one per call.

#include "platform/udpsocket/SocketSystem.h"

#include <cerrno>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace platform::udpsocket {

class FakeSocketSystem : public SocketSystem
{
public:
  enum class Operation {
    Open,
    Bind,
    Connect,
    Send,
    ReceiveBuffer,
    SendBuffer,
    DropMembership,
    HostName,
    InterfaceAddresses
  };

  // The record stays in the map after close with open set to false, so a test can still examine
  // what a closed socket sent.
  struct Socket
  {
    bool open = true;
    bool bound = false;
    Ipv4Endpoint local;
    bool connected = false;
    Ipv4Endpoint remote;
    int receiveBufferSize = 0;
    int sendBufferSize = 0;
    /// The datagrams sent, in order.
    std::vector<std::vector<char>> datagrams;
  };

  struct Host
  {
    std::uint32_t address = 0;
    std::string canonicalName;
  };

  std::string localName = "fakehost";
  std::vector<std::uint32_t> localAddresses;
  /// Names that resolve, and addresses that have a name.
  std::map<std::string, Host> hosts;
  std::map<std::uint32_t, std::string> namesOfAddresses;
  std::map<SocketHandle, Socket> sockets;
  // Both counters include the look-ups that find nothing.
  int forwardLookups = 0;
  int reverseLookups = 0;

  /// The next calls of the operation answer these codes, one each (0 for
  /// success); then they succeed.
  void fail(Operation operation, std::initializer_list<int> codes)
  {
    // Codes are added behind those still waiting: after fail(Send, {EPERM, 0}) and fail(Send,
    // {EIO}), three sends answer EPERM, 0 and EIO, and the fourth succeeds.
    std::deque<int>& queue = m_failures[operation];
    queue.insert(queue.end(), codes.begin(), codes.end());
  }

  int openDatagramSocket(SocketHandle& handle) override
  {
    // A queued failure leaves the caller's handle unchanged and uses up no number.
    if (const int code = next(Operation::Open))
      return code;
    handle = m_nextHandle++;
    sockets[handle] = Socket{};
    return 0;
  }

  int close(SocketHandle handle) override
  {
    Socket* s = find(handle);
    // Closing a socket twice gives EBADF the second time, as find passes over closed records.
    if (!s)
      return EBADF;
    s->open = false;
    return 0;
  }

  int bind(SocketHandle handle, const Ipv4Endpoint& local) override
  {
    Socket* s = find(handle);
    if (!s)
      return EBADF;
    // Taken after the handle check, so a call with a bad handle does not use up a queued code.
    if (const int code = next(Operation::Bind))
      return code;
    s->bound = true;
    s->local = local;
    return 0;
  }

  int connect(SocketHandle handle, const Ipv4Endpoint& remote) override
  {
    Socket* s = find(handle);
    if (!s)
      return EBADF;
    if (const int code = next(Operation::Connect))
      return code;
    s->connected = true;
    s->remote = remote;
    return 0;
  }

  int send(SocketHandle handle, const char* data, std::size_t size) override
  {
    Socket* s = find(handle);
    if (!s)
      return EBADF;
    if (const int code = next(Operation::Send))
      return code;
    // Comes after the queue, so an unconnected send still uses up a code. Failed sends leave no
    // datagram behind, while one of size 0 is recorded as an empty datagram.
    if (!s->connected)
      return EDESTADDRREQ;
    s->datagrams.emplace_back(data, data + size);
    return 0;
  }

  int setReceiveBufferSize(SocketHandle handle, int bytes) override
  {
    Socket* s = find(handle);
    if (!s)
      return EBADF;
    if (const int code = next(Operation::ReceiveBuffer))
      return code;
    // Keeps the number exactly as asked for, with no rounding or limits.
    s->receiveBufferSize = bytes;
    return 0;
  }

  int setSendBufferSize(SocketHandle handle, int bytes) override
  {
    Socket* s = find(handle);
    if (!s)
      return EBADF;
    if (const int code = next(Operation::SendBuffer))
      return code;
    s->sendBufferSize = bytes;
    return 0;
  }

  int dropMembership(SocketHandle handle, std::uint32_t) override
  {
    // The group is ignored and nothing is recorded; only the handle and the queue decide the
    // answer.
    return find(handle) ? next(Operation::DropMembership) : EBADF;
  }

  int hostName(std::string& name) override
  {
    if (const int code = next(Operation::HostName))
      return code;
    name = localName;
    return 0;
  }

  int interfaceAddresses(std::vector<std::uint32_t>& addresses) override
  {
    if (const int code = next(Operation::InterfaceAddresses))
      return code;
    addresses = localAddresses;
    return 0;
  }

  int resolveHost(const std::string& host, std::uint32_t& address,
                  std::string& canonicalName) override
  {
    ++forwardLookups;
    const auto found = hosts.find(host);
    if (found == hosts.end())
      return kHostNotFound;
    address = found->second.address;
    canonicalName = found->second.canonicalName;
    return 0;
  }

  int hostOfAddress(std::uint32_t address, std::string& name) override
  {
    ++reverseLookups;
    const auto found = namesOfAddresses.find(address);
    if (found == namesOfAddresses.end())
      return kHostNotFound;
    name = found->second;
    return 0;
  }

private:
  // Null for an unknown handle and for a closed one alike. The pointer stays valid when more
  // sockets are opened, since std::map does not move its entries.
  Socket* find(SocketHandle handle)
  {
    const auto found = sockets.find(handle);
    return found == sockets.end() || !found->second.open ? nullptr : &found->second;
  }

  int next(Operation operation)
  {
    // The first use of an operation creates its empty queue, which means success.
    std::deque<int>& queue = m_failures[operation];
    if (queue.empty())
      return 0;
    const int code = queue.front();
    queue.pop_front();
    return code;
  }

  std::map<Operation, std::deque<int>> m_failures;
  // Only counts up, so sockets get 3, 4, 5 and so on, and a closed handle is never given out
  // again.
  SocketHandle m_nextHandle = 3;
};

} // namespace platform::udpsocket
