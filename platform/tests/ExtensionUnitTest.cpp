/*
 * Exercises the extension unit code at three levels: finding a unit's id in raw USB descriptors,
 * routing a query to whatever device is installed for a node path, and the answers of the fake
 * device itself. The register read follows one pattern: an address is written through control 2,
 * then the byte is read through control 3, so the two queries must stay in that order. The last
 * test runs the same pair against real capture nodes and skips when no unit answers.
 */
#include "platform/extensionunit/ExtensionUnitDevice.h"
#include "platform/extensionunit/fake/FakeExtensionUnitDevice.h"
#include "platform/videocapture/CaptureSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace xu = platform::extensionunit;

namespace extension_unit_test {

using Bytes = std::vector<std::uint8_t>;

// An extension unit descriptor of 24 bytes with the unit id and GUID.
Bytes unitDescriptor(std::uint8_t id, const xu::Guid& guid)
{
  // The length byte covers the whole descriptor: 4 header bytes, 16 for the GUID and 4 behind it
  // make 24. The walk steps by this byte, so it must match what is built here.
  Bytes d = {24, 0x24, 0x06, id};
  d.insert(d.end(), guid.begin(), guid.end());
  d.insert(d.end(), {1, 1, 0, 0});
  return d;
}

Bytes join(std::initializer_list<Bytes> parts)
{
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A descriptor of another type, which the walk has to step over by its length of 18.
const Bytes kDevice = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x6B, 0x1D,
                       0x01, 0x01, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
// Shares type 0x24 with an extension unit but has subtype 0x02 instead of 0x06, so the type alone
// cannot identify a unit.
const Bytes kInputTerminal = {8, 0x24, 0x02, 1, 0x01, 0x02, 0, 0};

// The unit is the id expected from the search, or -1 where none may be found.
struct WalkCase
{
  const char* what;
  Bytes bytes;
  xu::Guid code;
  int unit;
};

TEST(ExtensionUnitDescriptors, AreWalkedByTheirOwnLengths)
{
  const Bytes second = unitDescriptor(4, xu::kCameraPropertySetOld);
  const Bytes first = unitDescriptor(2, xu::kCameraPropertySet);
  Bytes shortUnit = first;
  shortUnit[0] = 19; // too short to hold the GUID
  // The header and GUID need 4 + 16 = 20 bytes. With 19, in the length byte and in the data alike,
  // the last GUID byte is absent.
  shortUnit.resize(19);
  Bytes wrongType = first;
  wrongType[1] = 0x25;
  Bytes truncated = join({kDevice, first});
  // The unit still claims 24 bytes while 23 remain, so its GUID is complete but the descriptor is
  // not.
  truncated.pop_back();
  const WalkCase cases[] = {
      {"the unit after other descriptors", join({kDevice, kInputTerminal, first}),
       xu::kCameraPropertySet, 2},
      {"the first of two units with the GUID",
       join({unitDescriptor(5, xu::kCameraPropertySet), first}), xu::kCameraPropertySet, 5},
      {"another GUID", join({kDevice, first, second}), xu::kCameraPropertySetOld, 4},
      {"no unit with the GUID", join({kDevice, second}), xu::kCameraPropertySet, -1},
      {"a descriptor too short for a GUID", join({kDevice, shortUnit}), xu::kCameraPropertySet,
       -1},
      {"not a class-specific interface descriptor", wrongType, xu::kCameraPropertySet, -1},
      {"a unit running past the end", truncated, xu::kCameraPropertySet, -1},
      {"a length of 0 stops the walk", join({Bytes{0, 0x24}, first}), xu::kCameraPropertySet,
       -1},
      {"a length of 1 stops the walk", join({Bytes{1, 0x24}, first}), xu::kCameraPropertySet,
       -1},
      {"a single byte", Bytes{24}, xu::kCameraPropertySet, -1},
      {"nothing", Bytes{}, xu::kCameraPropertySet, -1},
  };
  for (const WalkCase& c : cases) {
    // A copy of exactly the bytes, so that a read past them shows under the sanitizers.
    const std::vector<std::uint8_t> exact(c.bytes);
    EXPECT_EQ(xu::findExtensionUnit(exact.data(), exact.size(), c.code), c.unit) << c.what;
  }
  // An empty range may come with a null pointer.
  EXPECT_EQ(xu::findExtensionUnit(nullptr, 0, xu::kCameraPropertySet), -1);
}

TEST(ExtensionUnitDevices, AreInstalledPerNodeAndRestored)
{
  xu::FakeExtensionUnitDevice outer(0x85, '=');
  xu::FakeExtensionUnitDevice inner(0x30, '-');
  std::uint8_t address[2] = {0xFF, 0x20};
  std::uint8_t value = 0;
  {
    // Installs the device for this path until the scope ends. The inner scope below covers it for
    // the same path and gives it back on leaving.
    xu::ScopedExtensionUnitDevice useOuter("/dev/video90", outer);
    {
      xu::ScopedExtensionUnitDevice useInner("/dev/video90", inner);
      ASSERT_EQ(xu::query("/dev/video90", xu::kCameraPropertySet, 2, xu::Request::SetCurrent,
                          address, 2),
                0);
      ASSERT_EQ(xu::query("/dev/video90", xu::kCameraPropertySet, 3, xu::Request::GetCurrent,
                          &value, 1),
                0);
      // The first constructor argument comes back as the register's value: 0x30 from inner here,
      // 0x85 from outer once inner is gone.
      EXPECT_EQ(value, 0x30);
    }
    ASSERT_EQ(xu::query("/dev/video90", xu::kCameraPropertySet, 2, xu::Request::SetCurrent,
                        address, 2),
              0);
    ASSERT_EQ(xu::query("/dev/video90", xu::kCameraPropertySet, 3, xu::Request::GetCurrent,
                        &value, 1),
              0);
    EXPECT_EQ(value, 0x85);
    // Four queries have run by now, but the first two went to inner, so outer has logged just its
    // own write and read.
    EXPECT_EQ(outer.operations.size(), 2u);
  }
  // Without a device the node's driver answers: there is no such node.
  EXPECT_NE(xu::query("/dev/video90", xu::kCameraPropertySet, 3, xu::Request::GetCurrent,
                      &value, 1),
            0);
  EXPECT_NE(xu::openNode("/dev/video90"), 0);
}

TEST(FakeExtensionUnitDevice, AnswersItsPropertySetAndItsControlLengths)
{
  xu::FakeExtensionUnitDevice camera;
  camera.answers = xu::FakeExtensionUnitDevice::Answers::SecondSetOnly;
  std::uint8_t length[2] = {0, 0};
  // With SecondSetOnly the first property set is treated as absent, and the error is ENOENT rather
  // than a length of 0.
  EXPECT_EQ(camera.query(xu::kCameraPropertySet, 15, xu::Request::GetLength, length, 2), ENOENT);
  ASSERT_EQ(camera.query(xu::kCameraPropertySetOld, 15, xu::Request::GetLength, length, 2), 0);
  // The length arrives low byte first: 4096 is 0x1000, stored as 0x00, 0x10.
  EXPECT_EQ(length[0] | (length[1] << 8), 4096);
  camera.transferLength = 64;
  ASSERT_EQ(camera.query(xu::kCameraPropertySetOld, 15, xu::Request::GetLength, length, 2), 0);
  EXPECT_EQ(length[0] | (length[1] << 8), 64);
  // A transfer of another length than the control's is refused.
  std::vector<std::uint8_t> page(4096);
  // The control now has a length of 64, so the 4096 bytes that matched before are refused.
  EXPECT_EQ(camera.query(xu::kCameraPropertySetOld, 15, xu::Request::GetCurrent, page.data(),
                         4096),
            EINVAL);
  camera.openError = EACCES;
  EXPECT_EQ(camera.open(), EACCES);
  // A device that cannot be opened fails its queries with the same error, although this one
  // succeeded above.
  EXPECT_EQ(camera.query(xu::kCameraPropertySetOld, 15, xu::Request::GetLength, length, 2),
            EACCES);
}

// A real 3D camera: a capture node whose USB device has the camera's unit.
TEST(UvcExtensionUnit, ReadsTheChipIdOfAnAttachedCamera)
{
  std::vector<platform::videocapture::CaptureNode> nodes;
  platform::videocapture::v4l2CaptureSystem().captureNodes(nodes);
  for (const auto& node : nodes) {
    for (const xu::Guid& set : {xu::kCameraPropertySet, xu::kCameraPropertySetOld}) {
      std::uint8_t length[2] = {0, 0};
      // A node that cannot be opened or lacks this property set is no failure; the next set or
      // node is tried.
      if (xu::query(node.path, set, 2, xu::Request::GetLength, length, 2) != 0)
        continue;
      // Control 2 takes exactly the two address bytes written below.
      EXPECT_EQ(length[0] | (length[1] << 8), 2) << node.path;
      std::uint8_t address[2] = {0xFF, 0x20};
      std::uint8_t id = 0;
      ASSERT_EQ(xu::query(node.path, set, 2, xu::Request::SetCurrent, address, 2), 0);
      ASSERT_EQ(xu::query(node.path, set, 3, xu::Request::GetCurrent, &id, 1), 0);
      // Just the high four bits are checked, so any id from 0x10 up passes and an unanswered 0
      // fails.
      EXPECT_NE(id & 0xF0, 0) << node.path;
      // One camera is enough. Reaching the end of the loops means none answered, and the test is
      // skipped.
      return;
    }
  }
  GTEST_SKIP() << "no capture node with the 3D camera's extension unit opens here";
}

} // namespace extension_unit_test
