// The UDP output socket: datagrams to a receiver on 127.0.0.1 (ports the
// system picks), and the failures of the system's calls through in-memory
// sockets.

#include "posekit/outputdata/SocketError.h"
#include "posekit/outputdata/UdpSocket.h"
#include "posekit/outputdata/detail/SocketLayer.h"

#include "platform/udpsocket/FakeSocketSystem.h"
#include "platform/udpsocket/LoopbackReceiver.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>

namespace udp_socket_test {

using namespace ov::eod::io;
using namespace std::chrono_literals;
using platform::udpsocket::FakeSocketSystem;
using platform::udpsocket::LoopbackReceiver;
using posekit::test::LogRecorder;

// Long enough for a loaded machine; only reached when something is wrong.
constexpr auto kArrival = 5s;

// Byte i is i * 7 cut to a char. As 7 and 256 share no factor, the pattern runs through 256
// different values before it repeats, so lost or shifted bytes show up in a comparison.
std::vector<char> counting(std::size_t n)
{
  std::vector<char> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

// When the call throws nothing, the answer is the text "no SocketError", so a missing exception
// fails the caller's text comparison. An exception of another type passes through and fails the
// test by itself.
std::string socketRefusal(const std::function<void()>& call)
{
  return posekit::test::refusalOf<SocketError>(call, "SocketError");
}

TEST(UdpSocketOnLoopback, ABufferLeavesInPiecesOfTheSendBufferSize)
{
  // The receiver comes first because the socket needs its port number to connect.
  LoopbackReceiver receiver;
  UdpSocket socket(0, 4096, 4096);
  socket.connect(SocketAddress(receiver.port(), "127.0.0.1"));
  ASSERT_TRUE(socket.isConnected());
  const std::vector<char> sent = counting(10000);
  socket.send(sent);

  std::vector<char> joined;
  // 10000 bytes at 4096 per datagram make two full pieces and a rest of 10000 - 8192 = 1808.
  for (const std::size_t size : {4096u, 4096u, 1808u}) {
    const auto datagram = receiver.receive(kArrival);
    // Stops the test on a timeout, since the lines below dereference the result.
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->size(), size);
    joined.insert(joined.end(), datagram->begin(), datagram->end());
  }
  EXPECT_EQ(joined, sent);

  // Too long for a datagram: refused before anything leaves, so the next
  // datagram to arrive is the one sent after it.
  EXPECT_EQ(socketRefusal([&] { socket.send(counting(65536)); }),
            "Buffers exceeds maximum size for a datagram.");
  // The refusal must leave the socket connected and usable, as this send goes out without a new
  // connect.
  socket.send({'e', 'n', 'd'});
  const auto next = receiver.receive(kArrival);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (std::vector<char>{'e', 'n', 'd'}));
  // An empty buffer sends nothing; one of the largest size is taken.
  socket.send({});
  // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
  // header. The buffer of 65535 bytes passes the length check but still has to leave in two
  // pieces, 65507 + 28.
  socket.setSendBufferSize(65507);
  socket.send(counting(65535));
  EXPECT_EQ(receiver.receive(kArrival)->size(), 65507u);
  EXPECT_EQ(receiver.receive(kArrival)->size(), 28u);
}

TEST(UdpSocketOnLoopback, SendingNeedsAConnection)
{
  UdpSocket socket(0, 4096, 4096);
  EXPECT_FALSE(socket.isConnected());
  // The check comes from the socket itself and gives a fixed text, without the reason of a system
  // call after it.
  EXPECT_EQ(socketRefusal([&] { socket.send({1}); }), "Must connect socket before sending.");
  LoopbackReceiver receiver;
  socket.connect(SocketAddress(receiver.port()));
  socket.send({1});
  socket.disconnect();
  EXPECT_FALSE(socket.isConnected());
  // Without a connection the remote address reads as the local one, so callers must ask
  // isConnected() and not look for an empty address.
  EXPECT_TRUE(socket.remoteAddress().equals(socket.localAddress()));
  EXPECT_EQ(socketRefusal([&] { socket.send({1}); }), "Must connect socket before sending.");
}

TEST(UdpSocketOnLoopback, ABindFailureGivesTheSystemsReason)
{
  LoopbackReceiver receiver;
  // The receiver still holds its port here, so the bind inside the constructor fails. The message
  // is the context, then ": " and the text of the system's code.
  EXPECT_EQ(socketRefusal([&] { UdpSocket taken(receiver.port(), 4096, 4096); }),
            "Could not bind UDP command socket to address.: The specified address is already in "
            "use.");
}

TEST(UdpSocketOnLoopback, ADestinationWithoutReceiverIsNoError)
{
  LogRecorder log;
  UdpSocket socket(0, 4096, 4096);
  {
    // The inner scope destroys the receiver after the connect. The socket stays connected to a
    // port that nobody listens on any more.
    LoopbackReceiver gone;
    socket.connect(SocketAddress(gone.port(), "127.0.0.1"));
  }
  // Every datagram finds the port closed; the system reports that on the
  // following sends.
  for (int frame = 0; frame < 20; ++frame)
    socket.send(counting(100));
  // Twenty sends may meet many refusals, yet the log gets one line and no send throws.
  EXPECT_EQ(log.containing("is refused").size(), 1u);
}

TEST(UdpSocketOnLoopback, SendBufferSizesMustBePositive)
{
  UdpSocket socket(0, 4096, 4096);
  // Zero is the boundary case: a piece size of 0 would never get through a buffer.
  for (const int size : {0, -1}) {
    SCOPED_TRACE(size);
    try {
      socket.setSendBufferSize(size);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // rfind with position 0 looks only at the start of the text, so this is a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind("eod\\io\\udpsocket:", 0), 0u);
      EXPECT_EQ(posekit::test::checkMessage(e.what()), "send_buffer_size must be positive");
    }
    // A refused size must leave the earlier one in force.
    EXPECT_EQ(socket.getSendBufferSize(), 4096);
  }
  // The constructor applies the same rule to its third argument, the send buffer size.
  EXPECT_THROW(UdpSocket(0, 4096, 0), std::invalid_argument);
  // The size given is kept, though the system doubles it.
  socket.setSendBufferSize(3000);
  socket.setReceiveBufferSize(5000);
  EXPECT_EQ(socket.getSendBufferSize(), 3000);
  EXPECT_EQ(socket.getReceiveBufferSize(), 5000);
}

class FakeSockets : public ::testing::Test
{
protected:
  // The one socket that the test has made, as the fake system recorded it. The count is checked
  // with EXPECT because ASSERT needs a function that returns void.
  FakeSocketSystem::Socket& only()
  {
    EXPECT_EQ(system.sockets.size(), 1u);
    return system.sockets.begin()->second;
  }

  FakeSocketSystem system;
  // Declared after system, so it is built after it and destroyed before it: the scope never refers
  // to a fake that is gone.
  detail::ScopedSocketSystem scope{system};
};

TEST_F(FakeSockets, TheSocketIsBoundToItsPortOnAnyAddressAndConnectedToTheRemote)
{
  // The two sizes differ so that swapped arguments would show: the receive size comes before the
  // send size.
  UdpSocket socket(4321, 1000, 2000);
  FakeSocketSystem::Socket& made = only();
  EXPECT_TRUE(made.bound);
  EXPECT_EQ(made.local.address, 0u);
  EXPECT_EQ(made.local.port, 4321);
  EXPECT_EQ(made.receiveBufferSize, 1000);
  EXPECT_EQ(made.sendBufferSize, 2000);
  socket.connect(SocketAddress(2001, "10.1.2.3"));
  EXPECT_EQ(made.remote.address, 0x0A010203u);
  EXPECT_EQ(made.remote.port, 2001);
  EXPECT_EQ(socket.remoteAddress().describe(), "10.1.2.3(10.1.2.3) : 2001");
}

TEST_F(FakeSockets, ConstructionFailuresCloseTheSocket)
{
  using Op = FakeSocketSystem::Operation;
  struct Case
  {
    Op operation;
    int code;
    const char* error;
  };
  // One failure for each system call that the constructor depends on. EPERM has no text of its own
  // and shows the fallback text behind the context.
  const Case cases[] = {
      {Op::Open, EMFILE, "Failed to build socket.: No more socket descriptors are available."},
      {Op::Bind, EADDRNOTAVAIL,
       "Could not bind UDP command socket to address.: The specified "
       "address is not available from the local machine."},
      {Op::ReceiveBuffer, ENOBUFS,
       "Failed to set socket recv buffer size.: No buffer space is "
       "available. The socket cannot be created."},
      {Op::SendBuffer, EPERM,
       "Failed to set socket send buffer size.: No error message is "
       "defined for this exception."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    system.fail(c.operation, {c.code});
    EXPECT_EQ(socketRefusal([] { UdpSocket socket(0, 4096, 4096); }), c.error);
    // The destructor does not run for an object whose constructor threw, so the descriptor has to
    // be released on the way out. The loop covers the sockets recorded so far, not just the
    // latest.
    for (const auto& [handle, socket] : system.sockets)
      EXPECT_FALSE(socket.open);
  }
}

TEST_F(FakeSockets, AFailedConnectLeavesTheSocketUnconnected)
{
  UdpSocket socket(0, 4096, 4096);
  socket.connect(SocketAddress(2001));
  // The first connect succeeded, so this failure also shows that the earlier connection is not
  // kept: isConnected() is false afterwards.
  system.fail(FakeSocketSystem::Operation::Connect, {ENETUNREACH});
  EXPECT_EQ(socketRefusal([&] { socket.connect(SocketAddress(2001, "10.1.2.3")); }),
            "Could not connect socket to address.: The network can't be reached from this host "
            "at this time.");
  EXPECT_FALSE(socket.isConnected());
}

TEST_F(FakeSockets, PiecesSentBeforeAFailureStaySent)
{
  UdpSocket socket(0, 4096, 4096);
  socket.connect(SocketAddress(2001));
  // The codes are used up one per call, and 0 lets a call succeed. Piece 1 goes out, piece 2
  // fails, and piece 3 is not tried because the exception ends the send.
  system.fail(FakeSocketSystem::Operation::Send, {0, EHOSTUNREACH});
  EXPECT_EQ(socketRefusal([&] { socket.send(counting(10000)); }),
            "Failed to send datagram.: The host was unreachable.");
  ASSERT_EQ(only().datagrams.size(), 1u);
  EXPECT_EQ(only().datagrams[0].size(), 4096u);
}

TEST_F(FakeSockets, ARefusedPieceIsSentOnceMoreThenDropped)
{
  LogRecorder log;
  UdpSocket socket(0, 4096, 4096);
  socket.connect(SocketAddress(2001));
  // Piece 1 refused once, piece 2 twice, piece 3 not at all.
  system.fail(FakeSocketSystem::Operation::Send, {ECONNREFUSED, 0, ECONNREFUSED, ECONNREFUSED});
  const std::vector<char> sent = counting(10000);
  socket.send(sent);
  const auto& datagrams = only().datagrams;
  ASSERT_EQ(datagrams.size(), 2u);
  EXPECT_EQ(datagrams[0], std::vector<char>(sent.begin(), sent.begin() + 4096));
  // The third piece starts at 2 * 4096 = 8192, so the gap left by piece 2 is not filled or
  // reported to the caller.
  EXPECT_EQ(datagrams[1], std::vector<char>(sent.begin() + 8192, sent.end()));
  // Logged once per socket.
  system.fail(FakeSocketSystem::Operation::Send, {ECONNREFUSED});
  // Refused once and sent at the second try, which makes it the third datagram. The log count must
  // stay at 1 across separate send calls.
  socket.send({1});
  EXPECT_EQ(log.containing("is refused").size(), 1u);
  EXPECT_EQ(only().datagrams.size(), 3u);
}

TEST_F(FakeSockets, LeavingAGroupItDoesNotBelongToDoesNothing)
{
  UdpSocket socket(0, 4096, 4096);
  // EINVAL is set up as the answer of the system's call, and it must not reach the caller as an
  // exception.
  system.fail(FakeSocketSystem::Operation::DropMembership, {EINVAL});
  socket.dropMulticastMembership("239.1.2.3");
  EXPECT_TRUE(socket.multicastGroups().empty());
}

TEST(SocketError, TextsOfTheSystemsCodes)
{
  struct Case
  {
    int code;
    const char* text;
  };
  // The host lookup codes share one table with the errno values, so they must not collide with
  // them. The last two rows have no text of their own and get the fallback.
  const Case cases[] = {
      {EADDRINUSE, "The specified address is already in use."},
      {ECONNREFUSED, "The attempt to connect was forcefully rejected."},
      {EWOULDBLOCK, "The socket is marked as non-blocking and the connection cannot be "
                    "completed manually."},
      {platform::udpsocket::kHostNotFound, "Authoritative answer host not found."},
      {platform::udpsocket::kHostTryAgain, "Nonauthoritative host not found, or server failed."},
      {platform::udpsocket::kHostNoData, "Valid name, no data record of requested type."},
      {platform::udpsocket::kHostLookupFailed, "No error message is defined for this exception."},
      {ENOENT, "No error message is defined for this exception."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(socketErrorText(c.code), c.text) << c.code;
  // what() is the context, then ": " and the text of the code.
  EXPECT_STREQ(SocketError("context", EINTR).what(),
               "context: The (blocking) call was canceled via WSACancelBlockingCall()");
}

} // namespace udp_socket_test
