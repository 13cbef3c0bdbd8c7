/*
 * Calls the exported device functions as a client would and checks their return codes, their
 * messages and what reaches the simulated camera. Wake, sleep and keep-alive work on the camera
 * that Control_3D_Init keeps, so those tests call it first, while the 3D, infrared and path
 * functions search on each call. The last test runs two threads against one camera and checks from
 * the recorded operations that register accesses stay whole.
 */
#include "irlink/irlink.h"

#include "CameraRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace irlink {
namespace {

using testing::CameraRig;
using testing::FakeExtensionUnitDevice;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class DeviceExports : public ::testing::Test
{
protected:
  // The camera kept by Control_3D_Init is process-wide, so a test must start without one and let
  // go of its own while the rig still lives.
  void SetUp() override { Control_3D_Uninit(); }
  void TearDown() override { Control_3D_Uninit(); }
  CameraRig rig;
};

TEST_F(DeviceExports, InitKeepsOneCamera)
{
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0", 0x85, '-');
  EXPECT_EQ(Wake_up_3DCam(), -64);
  EXPECT_EQ(Sleep_down_3DCam(), -64);
  EXPECT_EQ(send_Msg(), -64);
  EXPECT_TRUE(fake.operations.empty());
  ASSERT_EQ(Control_3D_Init(), 0);
  const std::size_t found = fake.operations.size();
  // A second init keeps the camera it has and makes no query.
  EXPECT_EQ(Control_3D_Init(), 0);
  EXPECT_EQ(fake.operations.size(), found);
  EXPECT_EQ(Wake_up_3DCam(), 0);
  EXPECT_EQ(fake.registers[0x2043] & 0x04, 0x04);
  EXPECT_EQ(send_Msg(), 0);
  EXPECT_EQ(Sleep_down_3DCam(), 0);
  EXPECT_EQ(fake.registers[0x2043] & 0x04, 0);
  EXPECT_EQ(fake.commands, (std::vector<std::uint8_t>{142, 142}));
  EXPECT_EQ(Control_3D_Uninit(), 0);
  EXPECT_EQ(send_Msg(), -64);
}

TEST_F(DeviceExports, InitWantsChip106InTheMinusState)
{
  rig.addCamera("/dev/video0", 0x85, '=');
  rig.addCamera("/dev/video1", 0x30, '-');
  EXPECT_EQ(Control_3D_Init(), -2);
  EXPECT_EQ(Wake_up_3DCam(), -64);
}

TEST_F(DeviceExports, ReportTheKeptCamerasFailures)
{
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0", 0x85, '-');
  ASSERT_EQ(Control_3D_Init(), 0);
  fake.failingSets = {17};
  EXPECT_EQ(Wake_up_3DCam(), -61);
  EXPECT_EQ(send_Msg(), -63);
  // Now the keep-alive at the start of the wake passes and the register write fails; the wake
  // answers the same -61 for both.
  fake.failingSets = {3};
  EXPECT_EQ(Wake_up_3DCam(), -61);
  EXPECT_EQ(Sleep_down_3DCam(), -62);
}

TEST_F(DeviceExports, Set3DSendsOnlyWhatChangesTheMode)
{
  struct Case
  {
    std::uint8_t mode;
    int on;
    int result;
    std::vector<std::uint8_t> commands;
  };
  // 140 means on and 141 off. 0x55 is neither, so both requests send their command; 2 and -1 come
  // back unchanged and send nothing.
  const Case cases[] = {
      {140, 1, 0, {}},    {141, 1, 0, {140}}, {141, 0, 0, {}},  {140, 0, 0, {141}},
      {0x55, 1, 0, {140}}, {0x55, 0, 0, {141}}, {140, 2, 2, {}}, {141, -1, -1, {}},
  };
  for (const Case& c : cases) {
    CameraRig local;
    FakeExtensionUnitDevice& fake = local.addCamera("/dev/video0");
    fake.mode = c.mode;
    EXPECT_EQ(Camera_set_3D(c.on), c.result) << int(c.mode) << " " << c.on;
    EXPECT_EQ(fake.commands, c.commands) << int(c.mode) << " " << c.on;
  }
}

TEST_F(DeviceExports, Set3DReportsAFailingSend)
{
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");
  fake.failingSets = {17};
  // The mode starts as the opposite of the request, since a request that changes nothing sends
  // nothing and could not fail.
  fake.mode = 141;
  EXPECT_EQ(Camera_set_3D(1), -57);
  fake.mode = 140;
  EXPECT_EQ(Camera_set_3D(0), -56);
}

TEST_F(DeviceExports, SetIrRefusesLevelsBeforeTouchingTheCamera)
{
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");
  fake.registers[0x2C9A] = 0x30;
  EXPECT_EQ(Camera_SetIR_value(0), -53);
  EXPECT_EQ(Camera_SetIR_value(100), -53);
  EXPECT_TRUE(fake.operations.empty());
  EXPECT_EQ(Camera_SetIR_value(50), 0);
  // Level 50 stands for 500, which is 0x1F4: the 1 replaces the low half of 0x30, and 0xF4 goes to
  // the other register.
  EXPECT_EQ(fake.registers[0x2C9A], 0x31);
  EXPECT_EQ(fake.registers[0x2C98], 0xF4);
  fake.failingSets = {3};
  EXPECT_EQ(Camera_SetIR_value(50), -58);
}

TEST_F(DeviceExports, WithoutACameraSayTheyCannotFindIt)
{
  // The unary plus turns each lambda into a function pointer, which gives the list one element
  // type.
  for (const auto& call : {+[] { return Camera_set_3D(1); }, +[] { return Camera_SetIR_value(5); }}) {
    CaptureStdout();
    EXPECT_EQ(call(), -50);
    EXPECT_EQ(GetCapturedStdout(), "Can't find CorvidCamera!\n");
  }
}

TEST_F(DeviceExports, CameraPathIsTheNodeOfTheAskedState)
{
  rig.addCamera("/dev/video0", 0x85, '-');
  rig.addCamera("/dev/video1", 0x30, '=');
  std::vector<char16_t> buffer(512, u'#');
  ASSERT_EQ(Get_3D_Camera_ptr(buffer.data(), 1, 512), 0);
  EXPECT_EQ(std::u16string(buffer.data()), u"/dev/video1");
  ASSERT_EQ(Get_3D_Camera_ptr(buffer.data(), 0, 512), 0);
  EXPECT_EQ(std::u16string(buffer.data()), u"/dev/video0");
  // The path has 11 characters and a terminator, indices 0 to 11, so index 12 must keep its
  // filler.
  EXPECT_EQ(buffer[12], u'#');
  // The path and its terminator must fit.
  std::vector<char16_t> exact(12, u'#');
  EXPECT_EQ(Get_3D_Camera_ptr(exact.data(), 0, 12), 0);
  EXPECT_EQ(std::u16string(exact.data()), u"/dev/video0");
  std::vector<char16_t> small(11, u'#');
  EXPECT_EQ(Get_3D_Camera_ptr(small.data(), 0, 11), -53);
  EXPECT_EQ(Get_3D_Camera_ptr(nullptr, 0, 512), -53);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](char16_t c) { return c == u'#'; }));
}

TEST_F(DeviceExports, CameraPathWithoutACameraLeavesTheBuffer)
{
  rig.addCamera("/dev/video0", 0x85, '-');
  std::vector<char16_t> buffer(512, u'#');
  CaptureStdout();
  EXPECT_EQ(Get_3D_Camera_ptr(buffer.data(), 1, 512), -50);
  EXPECT_EQ(GetCapturedStdout(), "Can't find CorvidCamera!\n");
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char16_t c) { return c == u'#'; }));
}

// The server's main thread sends the keep-alive while its capture thread
// sets the infrared level: no operation falls into a register access.
TEST_F(DeviceExports, KeepAliveAndInfraredDoNotInterleave)
{
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0", 0x85, '-');
  ASSERT_EQ(Control_3D_Init(), 0);
  // Woken, the camera reads '=' and the infrared export finds it.
  fake.registers[0x250C] = '=';
  fake.yieldAfterQueries = true;
  constexpr int kRounds = 300;
  int keepAliveFailures = 0;
  int infraredFailures = 0;
  std::atomic<int> ready{0};
  // Each thread waits until the other has arrived, so that their rounds overlap.
  const auto startTogether = [&] {
    ++ready;
    while (ready.load() < 2)
      std::this_thread::yield();
  };
  // Each thread counts failures in a variable of its own, read only after the joins, so plain ints
  // are enough.
  std::thread keepAlive([&] {
    startTogether();
    for (int i = 0; i < kRounds; ++i)
      keepAliveFailures += send_Msg() != 0;
  });
  std::thread infrared([&] {
    startTogether();
    // The level runs from 1 to 99 and starts again, which keeps it within the accepted range.
    for (int i = 0; i < kRounds; ++i)
      infraredFailures += Camera_SetIR_value(1 + i % 99) != 0;
  });
  keepAlive.join();
  infrared.join();
  EXPECT_EQ(keepAliveFailures, 0);
  EXPECT_EQ(infraredFailures, 0);
  EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), 142), kRounds);
  const auto& ops = fake.operations;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // An address set on selector 2 must be followed at once by its data on selector 3; a 17 in
    // between would be a keep-alive inside the access.
    if (ops[i].selector != 2 || ops[i].request != testing::Request::SetCurrent)
      continue;
    ASSERT_LT(i + 1, ops.size());
    ASSERT_EQ(ops[i + 1].selector, 3) << "operation " << i + 1 << " falls into a register access";
  }
}

} // namespace
} // namespace irlink
