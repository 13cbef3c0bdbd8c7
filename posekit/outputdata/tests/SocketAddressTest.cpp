// The UDP output's endpoint: host names, dotted addresses and the local
// computer, against in-memory host tables and against the system's resolver.

#include "posekit/outputdata/SocketAddress.h"
#include "posekit/outputdata/SocketError.h"
#include "posekit/outputdata/detail/SocketLayer.h"

#include "platform/udpsocket/FakeSocketSystem.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace socket_address_test {

using namespace ov::eod::io;
using platform::udpsocket::FakeSocketSystem;
using posekit::test::LogRecorder;

constexpr std::uint32_t address(unsigned a, unsigned b, unsigned c, unsigned d)
{
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Each test gets a fresh in-memory network, so names, addresses and lookup counts don't carry over
// from one test to the next. No real resolver is asked while the fixture lives.
class FakeNetwork : public ::testing::Test
{
protected:
  FakeNetwork()
  {
    system.localName = "desk";
    system.localAddresses = {address(127, 0, 0, 1), address(192, 0, 2, 7)};
    system.hosts["peer.example"] = {address(10, 9, 8, 7), "peer.example.org"};
    system.hosts["self.example"] = {address(192, 0, 2, 7), "self.example.net"};
    system.hosts["desk"] = {address(127, 0, 1, 1), "desk.lan"};
    // Known for reverse lookups only: no host name leads to this address.
    system.namesOfAddresses[address(10, 1, 2, 3)] = "ten.example";
  }

  FakeSocketSystem system;
  // Declared after system, so it is set up after it and taken down before it, and the scope never
  // refers to a destroyed object.
  detail::ScopedSocketSystem scope{system};
};

TEST_F(FakeNetwork, SetHostInItsOrderOfRules)
{
  struct Case
  {
    const char* host;
    bool result;
    const char* address;
    const char* name;
    bool resolved;
    int lookups;
  };
  // Whatever is refused leaves the address at the local computer, not at the previous host. The
  // lookup count separates the rules: "localhost" and well-formed dotted text are settled with
  // none, and anything else costs exactly one.
  const Case cases[] = {
      {"localhost", true, "127.0.0.1", "desk", true, 0},
      {"0.0.0.0", false, "127.0.0.1", "desk", true, 0},
      {"10.1.2.3", true, "10.1.2.3", "10.1.2.3", false, 0},
      {"255.255.255.255", true, "255.255.255.255", "255.255.255.255", false, 0},
      {"peer.example", true, "10.9.8.7", "peer.example.org", true, 1},
      // Names of this computer, by an interface address or a loopback one.
      {"self.example", true, "127.0.0.1", "self.example.net", true, 1},
      {"desk", true, "127.0.0.1", "desk.lan", true, 1},
      {"nowhere.invalid", false, "127.0.0.1", "desk", true, 1},
      // Not dotted addresses, so names, which do not resolve here.
      {"10.1.2", false, "127.0.0.1", "desk", true, 1},
      {"010.1.2.3", false, "127.0.0.1", "desk", true, 1},
      {"10.1.2.256", false, "127.0.0.1", "desk", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SocketAddress target(2001);
    target.setHost("peer.example");
    system.forwardLookups = 0;
    EXPECT_EQ(target.setHost(c.host), c.result);
    EXPECT_EQ(target.addressText(), c.address);
    EXPECT_EQ(target.hostName(false), c.name);
    EXPECT_EQ(target.nameResolved(), c.resolved);
    EXPECT_EQ(system.forwardLookups, c.lookups);
    EXPECT_EQ(target.port(), 2001);
  }
  // hostName(false) reports what is already known and must not start a reverse lookup in any of
  // the cases.
  EXPECT_EQ(system.reverseLookups, 0);
}

TEST_F(FakeNetwork, AnUnresolvableHostIsNamedInAWarning)
{
  // The recorder has to exist before the address, because the warning comes from the constructor.
  LogRecorder log;
  const SocketAddress target(2001, "nowhere.invalid");
  EXPECT_EQ(target.addressText(), "127.0.0.1");
  const auto warnings = log.containing("'nowhere.invalid'");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, 1);
  SocketAddress known(2001);
  EXPECT_TRUE(known.setHost("peer.example"));
  // Still the one entry from before: a lookup that succeeds logs nothing.
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(FakeNetwork, HostNameLooksUpADottedAddressOnlyWhenAsked)
{
  SocketAddress target(2001, "10.1.2.3");
  EXPECT_EQ(target.hostName(false), "10.1.2.3");
  EXPECT_FALSE(target.nameResolved());
  EXPECT_EQ(system.reverseLookups, 0);
  EXPECT_EQ(target.hostName(true), "ten.example");
  EXPECT_TRUE(target.nameResolved());
  // The name found by the first call is kept, so the count below stays at 1.
  EXPECT_EQ(target.hostName(true), "ten.example");
  EXPECT_EQ(system.reverseLookups, 1);
  EXPECT_EQ(target.addressText(), "10.1.2.3");

  // An address without a name keeps its dotted text, then counted resolved.
  SocketAddress unnamed(2001, "10.4.4.4");
  EXPECT_EQ(unnamed.hostName(true), "10.4.4.4");
  EXPECT_TRUE(unnamed.nameResolved());
  // One lookup for the first address and one for this one. The failed lookup is also final, as the
  // address now counts as resolved.
  EXPECT_EQ(system.reverseLookups, 2);
}

TEST_F(FakeNetwork, PortsDescriptionsAndComparison)
{
  // Ports are clamped into 0 to 65535 instead of being refused: -5 becomes 0 and 70000 becomes
  // 65535.
  SocketAddress target(-5);
  EXPECT_EQ(target.port(), 0);
  target.setPort(70000);
  EXPECT_EQ(target.port(), 65535);
  target.setPort(2001);
  EXPECT_EQ(target.describe(), "desk(127.0.0.1) : 2001");
  target.setHost("peer.example");
  EXPECT_EQ(target.describe(), "peer.example.org(10.9.8.7) : 2001");

  // Same address and port, whatever the names.
  SocketAddress dotted(2001, "10.9.8.7");
  // One side carries the name "peer.example.org" and the other its dotted text, yet they are
  // equal.
  EXPECT_TRUE(target.equals(dotted));
  dotted.setPort(2002);
  EXPECT_FALSE(target.equals(dotted));
  EXPECT_FALSE(target.equals(SocketAddress(2001)));
}

TEST_F(FakeNetwork, LocalAddresses)
{
  struct Case
  {
    const char* host;
    bool local;
  };
  for (const Case& c : {Case{"10.9.8.7", false}, Case{"192.0.2.7", true}, Case{"127.5.5.5", true},
                        Case{"192.0.2.8", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(SocketAddress(1, c.host).isLocal(), c.local);
  }
  SocketAddress any(1, "10.9.8.7");
  any.setAnyAddress();
  EXPECT_EQ(any.addressText(), "0.0.0.0");
  EXPECT_TRUE(any.isLocal());
}

TEST_F(FakeNetwork, TheLocalComputerIsLearnedOnceAndAgainAfterAFailure)
{
  // A system of its own, about which nothing has been learned yet. With the fixture's system the
  // state would depend on what was asked before.
  FakeSocketSystem failing;
  failing.localName = "first";
  {
    detail::ScopedSocketSystem inner(failing);
    failing.fail(FakeSocketSystem::Operation::HostName, {EFAULT});
    try {
      SocketAddress target(1);
      ADD_FAILURE() << "no exception";
    } catch (const SocketError& e) {
      EXPECT_STREQ(e.what(), "Error resolving hostname: The namelen argument is incorrect.");
      EXPECT_STREQ(e.errorName(), "SocketError");
    }
    // This construction gets past the host name, so the earlier failure was used up by one call
    // and was not remembered. The name is therefore asked for before the interface addresses.
    failing.fail(FakeSocketSystem::Operation::InterfaceAddresses, {ENOBUFS});
    try {
      SocketAddress target(1);
      ADD_FAILURE() << "no exception";
    } catch (const SocketError& e) {
      EXPECT_STREQ(e.what(), "gethostbyname() failed for local hostname: No buffer space is "
                             "available. The socket cannot be created.");
    }
    EXPECT_EQ(SocketAddress(1).hostName(false), "first");
    // Learned: a later change of name is not seen.
    failing.localName = "second";
    EXPECT_EQ(SocketAddress(1).hostName(false), "first");
  }
  // The inner scope has ended and the fixture's system is in use again. Its own name is reported,
  // so what was learned from the other one does not stick.
  EXPECT_EQ(SocketAddress(1).hostName(false), "desk");
}

// The system's own resolver, on this computer.
TEST(SocketAddressOnThisComputer, LocalNamesAndAnUnresolvableOne)
{
  std::string local_name;
  ASSERT_EQ(platform::udpsocket::posixSocketSystem().hostName(local_name), 0);

  SocketAddress target(2001);
  EXPECT_TRUE(target.setHost("localhost"));
  EXPECT_EQ(target.addressText(), "127.0.0.1");
  EXPECT_EQ(target.hostName(false), local_name);

  // The top-level domain "invalid" is reserved and never assigned, so this name should fail on any
  // network.
  EXPECT_FALSE(target.setHost("posekit-test.invalid"));
  EXPECT_EQ(target.addressText(), "127.0.0.1");
  EXPECT_EQ(target.hostName(false), local_name);

  std::uint32_t own = 0;
  std::string canonical;
  std::vector<std::uint32_t> interfaces;
  ASSERT_EQ(platform::udpsocket::posixSocketSystem().interfaceAddresses(interfaces), 0);
  // How a computer's own name resolves depends on its setup. Without an answer there is nothing to
  // compare, so the rest is skipped, not failed.
  if (platform::udpsocket::posixSocketSystem().resolveHost(local_name, own, canonical) != 0)
    GTEST_SKIP() << "the host name " << local_name << " does not resolve here";
  if ((own >> 24) != 127 &&
      std::find(interfaces.begin(), interfaces.end(), own) == interfaces.end())
    GTEST_SKIP() << "the host name " << local_name << " names another computer";
  EXPECT_TRUE(target.setHost(local_name));
  EXPECT_EQ(target.addressText(), "127.0.0.1");
  // The resolver's canonical name is reported, which may differ from the name passed in.
  EXPECT_EQ(target.hostName(false), canonical);
  EXPECT_TRUE(target.nameResolved());
}

} // namespace socket_address_test
