// The UDP end point over in-memory sockets (and once over a real socket to a receiver on
// 127.0.0.1): what each frame's datagram holds, when nothing is sent, the destination's
// parameters and their fall-back, and the counting of network errors.

#include "posekit/engines/NetworkLogger.h"

#include "posekit/engines/tests/outputs/EngineFrames.h"

#include "platform/udpsocket/FakeSocketSystem.h"
#include "platform/udpsocket/LoopbackReceiver.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/detail/SocketLayer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace network_logger_test {

using engines_test::idsOf;
using engines_test::readRoot;
using engines_test::trackedFrame;
using ov::engine::NetworkLogger;
using ov::timer::PreciseTimeValue;
using platform::udpsocket::FakeSocketSystem;
using Operation = FakeSocketSystem::Operation;

constexpr std::uint32_t kLocal = 0x7F000001;

// Each test gets its own fake network, log capture, clock and logger. The logger makes its socket
// while it is constructed, so the fake has to be installed before it. The tests then drive it
// frame by frame through run() and read the results from the fake's socket and the log.
class NetworkLoggerTest : public ::testing::Test
{
protected:
  NetworkLoggerTest()
  {
    // This body runs after the members' initialisers, so the logger and its socket already exist
    // when the names are filled in. They serve the look-ups made later, when a test sets an
    // address or a frame connects.
    fake.localName = "fakehost";
    fake.localAddresses = {0xC0A80005};
    fake.hosts["printer"] = {0x0A000009, "printer.example"};
  }

  /// Runs the end point on one item.
  void run(const std::shared_ptr<VideoPipePack::VideoData>& item)
  {
    // The item is the whole window, so both iterators passed on point at it.
    const VideoPipePack::EndPointProcessor::Window window{item};
    logger->processData(window.begin(), window.begin());
  }

  /// The socket the logger made (the only one).
  FakeSocketSystem::Socket& socket() { return fake.sockets.begin()->second; }
  // Dereferences the first entry of the fake's sockets, so it needs the socket that the logger's
  // construction made.
  std::size_t sentCount() { return socket().datagrams.size(); }
  /// The logged messages that contain the part.
  std::vector<std::string> containing(const std::string& part) const
  {
    std::vector<std::string> found;
    for (const std::string& message : log.messages())
      if (message.find(part) != std::string::npos)
        found.push_back(message);
    return found;
  }
  // Counts messages, not occurrences: a message that holds the part twice counts once.
  std::size_t logged(const std::string& part) const { return containing(part).size(); }

  // The order of these members matters. The fake must outlive the scope that installs it, and both
  // must exist before the logger is constructed and until it is destroyed.
  FakeSocketSystem fake;
  ov::eod::io::detail::ScopedSocketSystem system{fake};
  testing_support::LogCapture log;
  // The UTC clock reads utcNow; resync makes its next reading report a re-synchronisation.
  PreciseTimeValue utcNow =
      PreciseTimeValue::fromSecondsAndMilliseconds(engines_test::kGmtSeconds, engines_test::kGmtMilliseconds) + 0.125;
  // Works once: the clock function hands the flag out and clears it in the same step, so only the
  // next reading reports a re-synchronisation.
  bool resync = false;
  // The function reads utcNow and resync through the fixture at each call, so a test can change
  // them between frames.
  std::unique_ptr<NetworkLogger> logger = std::make_unique<NetworkLogger>([this](PreciseTimeValue& time) {
    time = utcNow;
    return std::exchange(resync, false);
  });
};

TEST_F(NetworkLoggerTest, NothingIsSentOrConnectedUntilSwitchedOnAndAConnectionEndsWhenSwitchedOff)
{
  EXPECT_FALSE(logger->logToUDP().value());
  EXPECT_EQ(logger->loggingAddress().value(), "localhost");
  EXPECT_EQ(logger->portNumber().value(), 2001);
  // The socket exists from construction on, before logging is switched on; only the connection
  // waits for a frame.
  ASSERT_EQ(fake.sockets.size(), 1u);
  EXPECT_EQ(socket().receiveBufferSize, 4096);
  EXPECT_EQ(socket().sendBufferSize, 4096);
  EXPECT_EQ(socket().local.port, 0);

  run(trackedFrame(1));
  EXPECT_FALSE(socket().connected);
  EXPECT_EQ(sentCount(), 0u);

  // The state is checked after the next frame, here and at switching off, so the test leaves open
  // whether the parameter alone would already connect or disconnect.
  logger->logToUDP().set(true);
  run(trackedFrame(2));
  EXPECT_TRUE(logger->socket().isConnected());
  EXPECT_EQ(socket().remote.address, kLocal);
  EXPECT_EQ(socket().remote.port, 2001);
  EXPECT_EQ(sentCount(), 1u);
  // The address parameter was "localhost", but the message carries this computer's own name from
  // the fake.
  EXPECT_EQ(logged("Connected to: fakehost(127.0.0.1) : 2001"), 1u);

  logger->logToUDP().set(false);
  run(trackedFrame(3));
  EXPECT_FALSE(logger->socket().isConnected());
  EXPECT_EQ(sentCount(), 1u);
}

TEST_F(NetworkLoggerTest, TheDatagramHoldsTheRootAndItsListedRecordsWithTheFramesAge)
{
  logger->logToUDP().set(true);
  // The old layout: head, face and eye records directly in the root.
  const auto item = trackedFrame(42);
  const auto root = item->engineOutputData();
  // With the face set gone, the records added below are the only head, face and eye records
  // directly in the root.
  root->removeSubObject(ov::eod::FaceSetOutputData::OBJECT_ID);
  root->addNewSubObject<ov::eod::HeadOutputDataV2>(ov::eod::HeadOutputDataV2::OBJECT_ID)->setTrackState(1);
  root->addNewSubObject<ov::eod::FaceOutputData>(ov::eod::FaceOutputData::OBJECT_ID);
  root->addNewSubObject<ov::eod::EyeOutputData>(ov::eod::EyeOutputData::OBJECT_ID);
  run(item);

  ASSERT_EQ(sentCount(), 1u);
  const auto sent = readRoot(socket().datagrams[0]);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->frameNumber(), 42u);
  // 10 and 40 come with the frame itself. Three records were added but only two further ids
  // arrive, so one of the three is not on the logger's list.
  EXPECT_EQ(idsOf(*sent), (std::vector<int>{10, 16, 40, 91}));
  EXPECT_TRUE(idsOf(*sent->engineStateOutputData()).empty()) << "the head tracker state stays home";
  // The fixture's clock stands 0.125 s after the GMT time of the test frames, and the delay in the
  // datagram is that difference.
  EXPECT_FLOAT_EQ(sent->timingOutputData()->delay(), 0.125f);
}

TEST_F(NetworkLoggerTest, RecordsOfAFaceSetAreNotSentAndTheFramesRecordKeepsThemForLaterReaders)
{
  logger->logToUDP().set(true);
  const auto item = trackedFrame(5);
  run(item);
  ASSERT_EQ(sentCount(), 1u);
  const auto sent = readRoot(socket().datagrams[0]);
  ASSERT_TRUE(sent);
  // Compared with the full record below, 94 is missing: that is the face set, which goes with
  // everything inside it.
  EXPECT_EQ(idsOf(*sent), (std::vector<int>{10, 40}));

  // Another consumer of the same frame still serialises all of it.
  const auto again = readRoot(engines_test::serialized(*item->engineOutputData()));
  // The record is serialised again only after run(), so this would fail if the logger had left its
  // selection of records behind in the shared frame.
  ASSERT_TRUE(again);
  EXPECT_EQ(idsOf(*again), (std::vector<int>{10, 40, 94}));
  EXPECT_EQ(idsOf(*again->engineStateOutputData()), (std::vector<int>{41}));
  ASSERT_TRUE(again->headOutputData());
  EXPECT_EQ(again->faceOutputData()->faceId(), 7);
}

TEST_F(NetworkLoggerTest, AFrameWithoutRecordsOrTimingOrRightAfterTheClockResynchronisedIsNotSent)
{
  logger->logToUDP().set(true);
  run(engines_test::withoutRecord(trackedFrame(0)));
  // The connection is made although the frame has nothing to send, so connecting does not depend
  // on the frame's content.
  EXPECT_TRUE(logger->socket().isConnected());
  EXPECT_EQ(sentCount(), 0u);
  const auto untimed = trackedFrame(1);
  untimed->engineOutputData()->removeSubObject(ov::eod::TimingOutputData::OBJECT_ID);
  run(untimed);
  EXPECT_EQ(sentCount(), 0u);

  // Frame 2 reads the clock, uses up the flag and is dropped. Frame 3 gets an ordinary reading and
  // is sent.
  resync = true;
  run(trackedFrame(2));
  EXPECT_EQ(sentCount(), 0u);
  run(trackedFrame(3));
  EXPECT_EQ(sentCount(), 1u);
}

TEST_F(NetworkLoggerTest, APortChangeDropsTheConnectionAndTheSamePortKeepsIt)
{
  logger->logToUDP().set(true);
  run(trackedFrame(1));
  ASSERT_TRUE(logger->socket().isConnected());

  // Setting a parameter returns the value now in force. An unchanged port must not cost a
  // reconnection.
  EXPECT_EQ(logger->portNumber().set(2001), 2001);
  EXPECT_TRUE(logger->socket().isConnected());

  // A new port drops the connection at once, without waiting for a frame; the next frame then
  // connects to the new destination.
  EXPECT_EQ(logger->portNumber().set(3000), 3000);
  EXPECT_FALSE(logger->socket().isConnected());
  EXPECT_EQ(logger->destination().port(), 3000);
  run(trackedFrame(2));
  EXPECT_TRUE(logger->socket().isConnected());
  EXPECT_EQ(socket().remote.port, 3000);
  // Both datagrams are counted on the one fake socket, so the logger reconnects it and does not
  // make a second.
  EXPECT_EQ(sentCount(), 2u);
}

TEST_F(NetworkLoggerTest, TheAddressReadsBackAsTheResolvedDestination)
{
  struct Case
  {
    const char* given;
    const char* readBack;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3", 0x0A010203},           // a dotted address as it is
      {"localhost", "fakehost", kLocal},              // this computer under its name
      {"printer", "printer.example", 0x0A000009},     // a name that resolves
      {"10.1.2.3", "10.1.2.3", 0x0A010203},           // (away from this computer again)
      {"no.such.host", "fakehost", kLocal},           // unresolvable: this computer
      {"10.1.2.3", "10.1.2.3", 0x0A010203},
      {"0.0.0.0", "fakehost", kLocal},                // any address: this computer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // The setter returns the name found for the destination, which can differ from the text given:
    // "printer" comes back as "printer.example".
    EXPECT_EQ(logger->loggingAddress().set(c.given), c.readBack);
    EXPECT_EQ(logger->destination().address(), c.address);
    EXPECT_EQ(logger->portNumber().value(), 2001);
  }
}

TEST_F(NetworkLoggerTest, AnUnreachableDestinationFallsBackToThisComputerWithAWarning)
{
  logger->loggingAddress().set("10.1.2.3");
  // Address and port both differ from the defaults, so the return to this computer and port 2001
  // shows in both parameters.
  logger->portNumber().set(3000);
  logger->logToUDP().set(true);
  // Only one connection attempt fails. The second, to the fall-back, succeeds within the same
  // frame, which is why this frame is still sent.
  fake.fail(Operation::Connect, {ENETUNREACH});
  run(trackedFrame(1));

  EXPECT_TRUE(logger->logToUDP().value());
  EXPECT_EQ(logger->loggingAddress().value(), "fakehost");
  EXPECT_EQ(logger->portNumber().value(), 2001);
  EXPECT_EQ(socket().remote.address, kLocal);
  EXPECT_EQ(socket().remote.port, 2001);
  EXPECT_EQ(sentCount(), 1u);
  const auto warnings = containing("WARNING: ");
  ASSERT_EQ(warnings.size(), 1u);
  // The warning names the destination that failed, not the fall-back: name, address in brackets,
  // then port.
  EXPECT_NE(warnings[0].find("10.1.2.3(10.1.2.3) : 3000"), std::string::npos) << warnings[0];
  EXPECT_EQ(logged("Could not connect socket to address."), 1u);
}

TEST_F(NetworkLoggerTest, WhenTheFallBackFailsTooLoggingIsSwitchedOff)
{
  logger->logToUDP().set(true);
  // Two refusals, both used up by the first frame: one for the set destination and one for the
  // fall-back.
  fake.fail(Operation::Connect, {ECONNREFUSED, ECONNREFUSED});
  run(trackedFrame(1));
  EXPECT_FALSE(logger->logToUDP().value());
  EXPECT_FALSE(logger->socket().isConnected());
  EXPECT_EQ(sentCount(), 0u);
  // It stays off: the next frame tries nothing.
  run(trackedFrame(2));
  EXPECT_EQ(logged("Could not connect socket to address."), 2u);
}

TEST_F(NetworkLoggerTest, SendFailuresAreReportedAHundredTimesUntilReset)
{
  logger->logToUDP().set(true);
  // 150 failures serve the loop below and the last one serves frame 150 after the reset, so frame
  // 151 is the first to get through.
  for (int i = 0; i < 151; ++i)
    fake.fail(Operation::Send, {EIO});
  for (std::uint32_t frame = 0; frame < 150; ++frame)
    run(trackedFrame(frame));
  // The count goes on to 150 while the messages stop at 100. The closing message is not among
  // those 100, since it does not contain "Network error: " with its capital and colon.
  EXPECT_EQ(logger->networkErrorCount(), 150);
  EXPECT_EQ(logged("Network error: "), 100u);
  EXPECT_EQ(logged("Too many network errors, stopping report of this error type"), 1u);
  EXPECT_EQ(sentCount(), 0u);

  logger->reset();
  run(trackedFrame(150));
  // The reset allows reports again: the 100 from before and one for frame 150.
  EXPECT_EQ(logged("Network error: "), 101u);
  run(trackedFrame(151));
  EXPECT_EQ(sentCount(), 1u);
}

TEST_F(NetworkLoggerTest, ARecordTooLargeForOneDatagramIsANetworkErrorAndTheNextFrameGoes)
{
  logger->logToUDP().set(true);
  const auto large = trackedFrame(1);
  // Head records nested in one another, all of a listed id, until the datagram is too long.
  std::shared_ptr<ov::eod::SerializableComposite> holder = large->engineOutputData();
  // Face sets are not sent, so the size has to come from records that are.
  holder->removeSubObject(ov::eod::FaceSetOutputData::OBJECT_ID);
  // Each new record becomes the holder of the next, so the root gains one child that grows deeper.
  // The limit of 4200 lies above the socket's buffer size of 4096.
  while (large->engineOutputData()->totalSize() < 4200)
    holder = holder->addNewSubObject<ov::eod::HeadOutputDataV2>(ov::eod::HeadOutputDataV2::OBJECT_ID);
  run(large);
  EXPECT_EQ(sentCount(), 0u);
  EXPECT_EQ(logger->networkErrorCount(), 1);
  const auto errors = containing("Network error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(" bytes"), std::string::npos) << errors[0];

  // The failed frame leaves logging switched on, and a frame of normal size goes out again.
  run(trackedFrame(2));
  EXPECT_EQ(sentCount(), 1u);
}

// Each thread changes only its own logger, so a mix-up of addresses could come only from something
// the two loggers share while resolving.
TEST(NetworkLoggerThreads, TwoLoggersChangingTheirAddressesAtOnceKeepTheirOwn)
{
  NetworkLogger first;
  NetworkLogger second;
  auto changes = [](NetworkLogger& logger, int base) {
    for (int i = 0; i < 200; ++i)
      logger.loggingAddress().set("10.0." + std::to_string(base) + "." + std::to_string(i % 250 + 1));
  };
  std::thread a(changes, std::ref(first), 1);
  std::thread b(changes, std::ref(second), 2);
  a.join();
  b.join();
  // The last round has i = 199, and 199 % 250 + 1 is 200, or 0xC8 in the destination's lowest
  // byte.
  EXPECT_EQ(first.loggingAddress().value(), "10.0.1.200");
  EXPECT_EQ(second.loggingAddress().value(), "10.0.2.200");
  EXPECT_EQ(first.destination().address(), 0x0A0001C8u);
  EXPECT_EQ(second.destination().address(), 0x0A0002C8u);
}

// One thread sends frames while the other moves the port, which drops the connection again and
// again. No receiver is needed, since connecting a UDP socket exchanges no packets.
TEST(NetworkLoggerThreads, FramesAndPortChangesOnTwoThreadsTakeTurns)
{
  NetworkLogger logger;
  logger.loggingAddress().set("127.0.0.1");
  logger.logToUDP().set(true);
  std::thread frames([&] {
    for (std::uint32_t n = 0; n < 300; ++n) {
      const auto item = trackedFrame(n);
      const VideoPipePack::EndPointProcessor::Window window{item};
      logger.processData(window.begin(), window.begin());
    }
  });
  for (int i = 0; i < 300; ++i)
    logger.portNumber().set(40000 + i % 2);
  frames.join();
  // The last round has i = 299, which is odd, so 40001 must remain. A fall-back during the run
  // could have put 2001 there or switched logging off.
  EXPECT_EQ(logger.portNumber().value(), 40001);
  EXPECT_EQ(logger.destination().port(), 40001);
  EXPECT_EQ(logger.destination().address(), kLocal);
  EXPECT_TRUE(logger.logToUDP().value());
}

TEST(NetworkLoggerOnLoopback, AFrameArrivesAsOneDatagram)
{
  // The port parameter takes 1024 to 49151: the system's choice may lie above.
  std::optional<platform::udpsocket::LoopbackReceiver> receiver;
  // The optional starts empty, so at least one receiver is made. Each further attempt replaces it
  // until the system's port is within the parameter's range, for at most 64 attempts.
  for (int attempt = 0; attempt < 64 && !(receiver && receiver->port() <= 49151); ++attempt)
    receiver.emplace();
  ASSERT_LE(receiver->port(), 49151);

  NetworkLogger logger;
  logger.loggingAddress().set("127.0.0.1");
  logger.portNumber().set(receiver->port());
  logger.logToUDP().set(true);
  const auto item = trackedFrame(9);
  // This logger reads the real clock, so the frame needs a current time. Only whole seconds are
  // set, hence the wide tolerance of 5 s on the delay below.
  item->engineOutputData()->timingOutputData()->setGmtSeconds(
      static_cast<std::int32_t>(PreciseTimeValue::now().seconds()));
  const VideoPipePack::EndPointProcessor::Window window{item};
  logger.processData(window.begin(), window.begin());

  // The wait is bounded, so a lost datagram fails the test and does not hang it.
  const auto datagram = receiver->receive(std::chrono::seconds(5));
  ASSERT_TRUE(datagram);
  const auto sent = readRoot(*datagram);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->frameNumber(), 9u);
  EXPECT_EQ(idsOf(*sent), (std::vector<int>{10, 40}));
  EXPECT_LT(std::abs(sent->timingOutputData()->delay()), 5.0f);
}

} // namespace network_logger_test
