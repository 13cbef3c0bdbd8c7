/*
 * Exercises the POSIX socket layer against the real network stack, using loopback traffic and
 * local name lookups. Calls answer 0 or an error number, and results come back through reference
 * arguments. Each sending test pairs a receiver with a socket whose handle is opened and closed by
 * a small owner object.
 */
#include "platform/udpsocket/LoopbackReceiver.h"
#include "platform/udpsocket/SocketSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace posix_socket_system_test {

using namespace platform::udpsocket;
using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001;

class Socket
{
public:
  Socket() { EXPECT_EQ(system().openDatagramSocket(handle), 0); }
  // Runs on an early return from a failed ASSERT too, so the handle does not outlive the test.
  ~Socket() { system().close(handle); }
  static SocketSystem& system() { return posixSocketSystem(); }
  SocketHandle handle = kNoSocket;
};

TEST(PosixSocketSystem, SendsDatagramsToTheConnectedEndpoint)
{
  LoopbackReceiver receiver;
  Socket socket;
  SocketSystem& system = Socket::system();
  // Address 0 and port 0 let the system choose the local endpoint, so this cannot clash with the
  // receiver's port.
  EXPECT_EQ(system.bind(socket.handle, {0, 0}), 0);
  EXPECT_EQ(system.setSendBufferSize(socket.handle, 4096), 0);
  EXPECT_EQ(system.setReceiveBufferSize(socket.handle, 4096), 0);
  EXPECT_EQ(system.connect(socket.handle, {kLoopback, receiver.port()}), 0);
  const char bytes[] = {1, 2, 3};
  EXPECT_EQ(system.send(socket.handle, bytes, sizeof bytes), 0);
  const auto datagram = receiver.receive(5s);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(*datagram, (std::vector<char>{1, 2, 3}));
}

TEST(PosixSocketSystem, FailuresAnswerTheErrorNumberAndResetIt)
{
  LoopbackReceiver receiver;
  Socket socket;
  errno = 0;
  // The receiver already holds this port, which makes the bind fail. errno was zeroed first, so
  // the next check proves the call left no stale error behind.
  EXPECT_EQ(Socket::system().bind(socket.handle, {kLoopback, receiver.port()}), EADDRINUSE);
  EXPECT_EQ(errno, 0);
  // Not connected: nowhere to send to.
  const char byte = 0;
  EXPECT_EQ(Socket::system().send(socket.handle, &byte, 1), EDESTADDRREQ);
  EXPECT_EQ(Socket::system().send(kNoSocket, &byte, 1), EBADF);
  // Leaving a group it never joined.
  EXPECT_NE(Socket::system().dropMembership(socket.handle, 0xEF010203), 0);
}

TEST(PosixSocketSystem, HostNamesAndAddresses)
{
  SocketSystem& system = posixSocketSystem();
  std::string name;
  ASSERT_EQ(system.hostName(name), 0);
  EXPECT_FALSE(name.empty());
  std::vector<std::uint32_t> addresses;
  ASSERT_EQ(system.interfaceAddresses(addresses), 0);
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), kLoopback), addresses.end());

  std::uint32_t address = 0;
  std::string canonical;
  ASSERT_EQ(system.resolveHost("localhost", address, canonical), 0);
  // Only the top octet is compared, because a host may map localhost to another 127.x.x.x address.
  EXPECT_EQ(address >> 24, 127u);
  EXPECT_FALSE(canonical.empty());
  // Without a name service, the name is not found or the service not reached.
  const int unknown = system.resolveHost("posekit-test.invalid", address, canonical);
  EXPECT_TRUE(unknown == kHostNotFound || unknown == kHostTryAgain) << unknown;
  // Dotted text reads as the address itself.
  ASSERT_EQ(system.resolveHost("10.1.2.3", address, canonical), 0);
  EXPECT_EQ(address, 0x0A010203u);
}

} // namespace posix_socket_system_test
