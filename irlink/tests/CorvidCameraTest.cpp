/*
 * Runs the camera search, register access, commands, infrared level and wake and sleep against
 * simulated cameras, checking results and often the exact queries sent. A test with a camera
 * builds a CameraRig, whose fake nodes stay installed while it lives, and searches before it uses
 * the camera. Selector 2 takes a register address, selector 3 carries the register's data, and
 * selector 17 takes commands. Failures are brought about through failingGets, failingSets,
 * openError and answers.
 */
#include "irlink/CorvidCamera.h"
#include "irlink/CameraControl3D.h"

#include "CameraRig.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace irlink {
namespace {

using testing::CameraRig;
using testing::FakeExtensionUnitDevice;
using testing::Operation;
using testing::operationsFrom;
using testing::Request;

constexpr auto Set = Request::SetCurrent;
constexpr auto Get = Request::GetCurrent;

TEST(CorvidCameraRegisters, AreTheAddressThenTheData)
{
  CameraRig rig;
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");
  fake.registers[0x1234] = 0x5A;
  CorvidCamera camera;
  ASSERT_EQ(camera.find(kAnyChip, kStateEquals), kFound);
  // The search makes queries of its own, so the comparison starts after them.
  const std::size_t start = fake.operations.size();
  std::uint8_t value = 0;
  ASSERT_EQ(camera.writeRegister(0x2043, 0x07), S_OK);
  ASSERT_EQ(camera.readRegister(0x1234, value), S_OK);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(fake.registers[0x2043], 0x07);
  // The address 0x2043 goes out on selector 2 as 0x43, 0x20, low byte first; selector 3 then
  // carries the data byte in either direction.
  const std::vector<Operation> expected = {
      {2, Set, {0x43, 0x20}}, {3, Set, {0x07}}, {2, Set, {0x34, 0x12}}, {3, Get, {0x5A}}};
  EXPECT_EQ(operationsFrom(fake, start), expected);
}

struct DiscoveryCase
{
  const char* what;
  std::uint8_t chipId;
  char state;
  const char* busInfo;
  // The chip type searched for. 101 accepts different types, as the rows that find 102 and 106
  // with it show.
  int family;
  int searchState;
  int result;
  // What chipType() answers after the search; 100 when no camera was taken.
  int chipType;
};

TEST(CorvidCameraFind, MatchesBusChipAndState)
{
  // The families 100 and 109 are refused as arguments, whereas the failed rows are valid searches
  // that match nothing.
  const DiscoveryCase cases[] = {
      {"chip id 0x85 is chip type 106", 0x85, '=', "usb-1", 101, kStateEquals, kFound, 106},
      {"a search for 106 finds it", 0x85, '-', "usb-1", 106, kStateMinus, kFound, 106},
      {"chip id 0x30", 0x30, '=', "usb-1", 101, kStateEquals, kFound, 102},
      {"chip id 0x5F", 0x5F, '=', "usb-1", 103, kStateEquals, kFound, 103},
      {"chip id 0x60", 0x60, '=', "usb-1", 104, kStateEquals, kFound, 104},
      {"chip id 0x71", 0x71, '=', "usb-1", 107, kStateEquals, kFound, 107},
      {"chip id 0x90", 0x90, '=', "usb-1", 105, kStateEquals, kFound, 105},
      {"chip id 0xA2", 0xA2, '=', "usb-1", 108, kStateEquals, kFound, 108},
      {"upper-case bus", 0x85, '=', "USB-1", 101, kStateEquals, kFound, 106},
      {"chip id 0x40 is not a 3D camera", 0x40, '=', "usb-1", 101, kStateEquals, kFailed, 100},
      {"another chip type than asked", 0x30, '=', "usb-1", 106, kStateEquals, kFailed, 100},
      {"106 in '-' skips a camera in '='", 0x85, '=', "usb-1", 106, kStateMinus, kFailed, 100},
      {"'=' skips a camera in '-'", 0x85, '-', "usb-1", 101, kStateEquals, kFailed, 100},
      {"a state byte of neither", 0x85, 'x', "usb-1", 101, kStateEquals, kFailed, 100},
      {"mixed-case bus", 0x85, '=', "Usb-1", 101, kStateEquals, kFailed, 100},
      {"not on USB", 0x85, '=', "platform:vivid-000", 101, kStateEquals, kFailed, 100},
      {"family 100", 0x85, '=', "usb-1", 100, kStateEquals, kRefused, 100},
      {"family 109", 0x85, '=', "usb-1", 109, kStateEquals, kRefused, 100},
  };
  for (const DiscoveryCase& c : cases) {
    // A rig for each case removes the node of the case before, so /dev/video0 can be used again.
    CameraRig rig;
    rig.addCamera("/dev/video0", c.chipId, c.state, c.busInfo);
    CorvidCamera camera;
    EXPECT_EQ(camera.find(c.family, c.searchState), c.result) << c.what;
    EXPECT_EQ(camera.chipType(), c.chipType) << c.what;
    EXPECT_EQ(camera.devicePath(), c.result == kFound ? "/dev/video0" : "") << c.what;
  }
}

TEST(CorvidCameraFind, GoesThroughTheNodesInOrder)
{
  CameraRig rig;
  rig.capture.addDevice("/dev/video0", "Webcam", "usb-0000:00:14.0-2");
  // This node opens but answers no query, which makes the search move on rather than end.
  rig.addCamera("/dev/video1", 0x85, '-').answers = FakeExtensionUnitDevice::Answers::Neither;
  rig.addCamera("/dev/video2", 0x30, '=');
  rig.addCamera("/dev/video3", 0x85, '=');
  // The webcam has no unit of the camera's: its node opens, its queries fail.
  platform::extensionunit::FakeExtensionUnitDevice webcam;
  webcam.answers = FakeExtensionUnitDevice::Answers::Neither;
  platform::extensionunit::ScopedExtensionUnitDevice useWebcam("/dev/video0", webcam);
  CorvidCamera camera;
  // The camera at video2 is in the right state but has chip type 102, so a search for 106 passes
  // it by.
  ASSERT_EQ(camera.find(106, kStateEquals), kFound);
  EXPECT_EQ(camera.devicePath(), "/dev/video3");
  // A second search starts over from the first node: it settles on video2 although video3 was
  // found before.
  ASSERT_EQ(camera.find(kAnyChip, kStateEquals), kFound);
  EXPECT_EQ(camera.devicePath(), "/dev/video2");
}

TEST(CorvidCameraFind, EndsAtANodeThatDoesNotOpen)
{
  CameraRig rig;
  // A node that cannot be opened ends the search, unlike one whose queries fail. The second camera
  // would match, and its empty operation list shows that it was not tried.
  rig.addCamera("/dev/video0").openError = EACCES;
  FakeExtensionUnitDevice& later = rig.addCamera("/dev/video1");
  CorvidCamera camera;
  EXPECT_EQ(camera.find(kAnyChip, kStateEquals), kFailed);
  EXPECT_TRUE(later.operations.empty());
}

TEST(CorvidCameraFind, FallsBackToTheSecondPropertySet)
{
  CameraRig rig;
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");
  // The camera answers on the second property set alone, so the command below must go that way to
  // be recorded.
  fake.answers = FakeExtensionUnitDevice::Answers::SecondSetOnly;
  CorvidCamera camera;
  ASSERT_EQ(camera.find(kAnyChip, kStateEquals), kFound);
  EXPECT_TRUE(camera.usesSecondPropertySet());
  EXPECT_EQ(camera.sendCommand(kCommand3DOn), S_OK);
  EXPECT_EQ(fake.commands, std::vector<std::uint8_t>{140});
}

TEST(CorvidCameraFind, TakesAFailingQueryAsNoCamera)
{
  CameraRig rig;
  // Selector 3 returns register data, so the node opens but nothing can be learnt from its
  // registers.
  rig.addCamera("/dev/video0").failingGets = {3};
  CorvidCamera camera;
  EXPECT_EQ(camera.find(kAnyChip, kStateEquals), kFailed);
}

TEST(CorvidCameraTransport, MapsErrnoToHresults)
{
  EXPECT_EQ(hresultOfErrno(0), S_OK);
  EXPECT_EQ(hresultOfErrno(ENOENT), static_cast<HRESULT>(0x80070492u));
  EXPECT_EQ(hresultOfErrno(EIO), static_cast<HRESULT>(0x80004005u));
  EXPECT_EQ(hresultOfErrno(EACCES), E_FAIL);
}

TEST(CorvidCameraCommands, AreSelector17)
{
  CameraRig rig;
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");
  CorvidCamera camera;
  ASSERT_EQ(camera.find(kAnyChip, kStateEquals), kFound);
  // 139 and 143 border the commands 140 to 142. They are refused before anything is sent, as the
  // single recorded command below shows.
  EXPECT_EQ(camera.sendCommand(139), kRefused);
  EXPECT_EQ(camera.sendCommand(143), kRefused);
  EXPECT_EQ(camera.sendCommand(kCommand3DOn), S_OK);
  std::uint8_t mode = 0;
  ASSERT_EQ(camera.commandState(mode), S_OK);
  EXPECT_EQ(mode, 140);
  EXPECT_EQ(fake.commands, std::vector<std::uint8_t>{140});
  fake.failingSets = {17};
  EXPECT_EQ(camera.sendCommand(kCommandKeepAlive), E_FAIL);
}

TEST(CorvidCameraInfrared, WritesTheTwelveBitLevel)
{
  struct Case
  {
    int level;
    int v;
  };
  // The expected value is 1000 - 10 * level: level 50 gives 500, which is 0x1F4.
  for (const Case c : {Case{50, 500}, Case{1, 990}, Case{90, 100}, Case{99, 10}}) {
    CameraRig rig;
    FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");
    // Only the low four bits of this register may change. At level 50, 0xA7 becomes 0xA1 and the
    // other register takes 0xF4.
    fake.registers[0x2C9A] = 0xA7;
    fake.registers[0x2C98] = 0x33;
    CorvidCamera camera;
    ASSERT_EQ(camera.find(kAnyChip, kStateEquals), kFound);
    const std::size_t start = fake.operations.size();
    ASSERT_EQ(camera.setIrLevel(c.level), 0) << c.level;
    EXPECT_EQ(fake.registers[0x2C9A], 0xA0 | (c.v >> 8)) << c.level;
    EXPECT_EQ(fake.registers[0x2C98], c.v & 0xFF) << c.level;
    const auto lowByte = static_cast<std::uint8_t>(c.v & 0xFF);
    const auto highByte = static_cast<std::uint8_t>(0xA0 | (c.v >> 8));
    // Both registers are read before they are written, even 0x2C98, whose old value is replaced
    // whole. The high part goes first.
    const std::vector<Operation> expected = {
        {2, Set, {0x9A, 0x2C}}, {3, Get, {0xA7}}, {2, Set, {0x9A, 0x2C}}, {3, Set, {highByte}},
        {2, Set, {0x98, 0x2C}}, {3, Get, {0x33}}, {2, Set, {0x98, 0x2C}}, {3, Set, {lowByte}}};
    EXPECT_EQ(operationsFrom(fake, start), expected) << c.level;
  }
}

TEST(CorvidCameraInfrared, RefusesLevelsAndReportsFailures)
{
  CameraRig rig;
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");
  CorvidCamera camera;
  ASSERT_EQ(camera.find(kAnyChip, kStateEquals), kFound);
  const std::size_t start = fake.operations.size();
  EXPECT_EQ(camera.setIrLevel(0), kRefused);
  EXPECT_EQ(camera.setIrLevel(100), kRefused);
  EXPECT_EQ(fake.operations.size(), start);
  // The address on selector 2 still goes through; it is the data write that fails.
  fake.failingSets = {3};
  EXPECT_EQ(camera.setIrLevel(50), kFailed);
}

TEST(CameraControl3D, WakesAfterTheKeepAliveAndSleeps)
{
  CameraRig rig;
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0", 0x85, '-');
  fake.registers[0x2043] = 0x81;
  CameraControl3D control;
  ASSERT_EQ(control.init(), 0);
  const std::size_t start = fake.operations.size();
  ASSERT_EQ(control.wakeUp(), 0);
  // 0x81 | 0x04 is 0x85: only the wake bit 0x04 is added, and sleepDown brings the register back
  // to 0x81.
  EXPECT_EQ(fake.registers[0x2043], 0x85);
  // The keep-alive command 142 must come before the register is touched.
  const std::vector<Operation> woken = {
      {17, Set, {142}}, {2, Set, {0x43, 0x20}}, {3, Get, {0x81}}, {2, Set, {0x43, 0x20}},
      {3, Set, {0x85}}};
  EXPECT_EQ(operationsFrom(fake, start), woken);
  ASSERT_EQ(control.sleepDown(), 0);
  EXPECT_EQ(fake.registers[0x2043], 0x81);
  ASSERT_EQ(control.keepAlive(), 0);
  // One comes from wakeUp and one from keepAlive; sleepDown sends none.
  EXPECT_EQ(fake.commands, (std::vector<std::uint8_t>{142, 142}));
}

TEST(CameraControl3D, LooksForChip106InTheMinusState)
{
  CameraRig rig;
  // Each camera meets one condition only: the first has chip type 106 but is in '=', the second is
  // in '-' but has type 102.
  rig.addCamera("/dev/video0", 0x85, '=');
  rig.addCamera("/dev/video1", 0x30, '-');
  CameraControl3D control;
  EXPECT_EQ(control.init(), kFailed);
}

} // namespace
} // namespace irlink
