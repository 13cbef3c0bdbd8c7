/*
 * Runs a CorvidCamera against a fake extension unit device and judges flash access from both ends:
 * the bytes in the fake's memory and the log of control operations the camera issued. The log
 * already holds the operations of find(), so a test that studies one call notes the log's length
 * first and looks only at what follows. flashBytesOut reduces such a log to the bytes sent to the
 * flash chip, while countOf counts operations of one kind, such as page transfers on selector 15.
 * Settings on the fake, such as its transfer length or a busy bridge, are made after find() and
 * before the call under test.
 */
#include "irlink/CorvidCamera.h"

#include "CameraRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace irlink {
namespace {

using testing::CameraRig;
using testing::FakeExtensionUnitDevice;
using testing::Operation;
using testing::operationsFrom;
using testing::Request;

// The bytes sent to the flash through the bridge's byte-out register, with
// the index of the data operation that sent each.
std::vector<std::pair<std::size_t, std::uint8_t>> flashBytesOut(const std::vector<Operation>& ops)
{
  // One byte to the flash takes two operations: selector 2 names the register with 0x22, 0x20, and
  // the selector 3 set right after it carries the byte. A selector 3 read after the same register
  // is not counted.
  std::vector<std::pair<std::size_t, std::uint8_t>> out;
  // Written as i + 1 < size because size() - 1 would wrap around for an empty log, and because the
  // body looks at the next operation.
  for (std::size_t i = 0; i + 1 < ops.size(); ++i)
    if (ops[i].selector == 2 && ops[i].bytes == std::vector<std::uint8_t>{0x22, 0x20} &&
        ops[i + 1].selector == 3 && ops[i + 1].request == Request::SetCurrent)
      out.emplace_back(i + 1, ops[i + 1].bytes.at(0));
  return out;
}

std::vector<std::uint8_t> bytesOnly(const std::vector<std::pair<std::size_t, std::uint8_t>>& out)
{
  std::vector<std::uint8_t> bytes;
  for (const auto& entry : out)
    bytes.push_back(entry.second);
  return bytes;
}

std::size_t countOf(const std::vector<Operation>& ops, std::uint8_t selector, Request request)
{
  return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [&](const Operation& op) {
    return op.selector == selector && op.request == request;
  }));
}

// A camera already found on a rig of its own. The order of the members matters: fake is
// initialised from rig, and camera is destroyed before the rig it works on.
struct Found
{
  CameraRig rig;
  FakeExtensionUnitDevice& fake;
  CorvidCamera camera;
  explicit Found(std::uint8_t chipId = 0x85) : fake(rig.addCamera("/dev/video0", chipId))
  {
    // EXPECT is used because a fatal ASSERT returns from its function, which a constructor does
    // not allow.
    EXPECT_EQ(camera.find(kAnyChip, kStateEquals), kFound);
  }
};

// The command table expected for flash types 0, 3, 4 and 5, and also when the flash is not
// identified.
constexpr std::array<std::uint8_t, 12> kCommon = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20,
                                                  0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01};

TEST(FlashIdentification, GivesEachFlashTypeAndItsCommandTable)
{
  struct Case
  {
    int fakeType;
    int code;
    int flashType;
    std::array<std::uint8_t, 12> table;
    std::uint8_t mode;
  };
  // Two different codes can lead to one flash type: fake types 2 and 6 answer '{' and '|', and
  // both map to type 2. The last row is an unidentified flash, whose code 'x' maps to type 0.
  const Case cases[] = {
      {0, 'y', 0, kCommon, 0},
      {1, 'z', 1, {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01}, 1},
      {2, '{', 2, {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01}, 0},
      {6, '|', 2, {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01}, 0},
      {3, '~', 3, kCommon, 0},
      {4, 127, 4, kCommon, 0},
      {5, '}', 5, kCommon, 0},
      {-1, 'x', 0, kCommon, 0},
  };
  for (const Case& c : cases) {
    // A new rig for each row, so that the table and mode checked below cannot be left over from
    // the row before.
    Found found;
    found.fake.identifyAsFlashType(c.fakeType);
    const int code = found.camera.flashChipType();
    EXPECT_EQ(code, c.code) << c.fakeType;
    EXPECT_EQ(flashTypeOfCode(code), c.flashType) << c.fakeType;
    std::vector<std::uint8_t> page(64);
    // The table and mode are checked after reading a single 64-byte page, with the flash type
    // passed in by the caller. ASSERT ends the whole test here, as the checks below depend on this
    // read.
    ASSERT_EQ(found.camera.readFlash(page.data(), 1, c.flashType), 0) << c.fakeType;
    EXPECT_EQ(found.fake.commandTable, c.table) << c.fakeType;
    EXPECT_EQ(found.fake.flashMode, c.mode) << c.fakeType;
  }
}

TEST(FlashIdentification, GoesOnFromBlankAnswersTo0xABAnd0x9F)
{
  Found found;
  found.fake.identifyAsFlashType(5);
  const std::size_t start = found.fake.operations.size();
  ASSERT_EQ(found.camera.flashChipType(), '}');
  const auto ops = operationsFrom(found.fake, start);
  // The ten bytes are four commands: 0x04 alone, 0x90 and 0xAB with three zero bytes each, and
  // 0x9F alone. This is why four selects and four releases are expected below.
  EXPECT_EQ(bytesOnly(flashBytesOut(ops)),
            (std::vector<std::uint8_t>{0x04, 0x90, 0, 0, 0, 0xAB, 0, 0, 0, 0x9F}));
  // Each command selected the flash (level 0 for chip 106) and released it.
  std::size_t selects = 0;
  std::size_t releases = 0;
  for (std::size_t i = 0; i + 1 < ops.size(); ++i)
    if (ops[i].bytes == std::vector<std::uint8_t>{0x25, 0x20}) {
      // The comparison adds 0 or 1, so each operation after the 0x25, 0x20 register counts as a
      // select, a release or neither.
      selects += ops[i + 1].bytes == std::vector<std::uint8_t>{0};
      releases += ops[i + 1].bytes == std::vector<std::uint8_t>{2};
    }
  EXPECT_EQ(selects, 4u);
  EXPECT_EQ(releases, 4u);
}

TEST(FlashIdentification, IsUnidentifiedWhenTheBridgeStaysBusy)
{
  Found found;
  // Set after find(), which has to succeed first. The result is the same 'x' that an unknown flash
  // gives, so a caller cannot tell the two apart.
  found.fake.bridgeAlwaysBusy = true;
  EXPECT_EQ(found.camera.flashChipType(), 'x');
}

// One read of 60 pages. With a transfer length of 4096 the 3840 bytes come in one transfer; with
// 64 each page is a transfer of its own, which makes 60.
struct TransferCase
{
  std::uint8_t chipId;
  std::uint32_t base;
  std::uint16_t transferLength;
  std::size_t transfers;
};

TEST(FlashRead, TransfersWholeOrByPageFromTheChipsBase)
{
  const TransferCase cases[] = {
      {0x85, 0xF000, 4096, 1}, {0x85, 0xF000, 64, 60}, {0x30, 0xE000, 4096, 1},
      {0x50, 0xE000, 64, 60},
  };
  for (const TransferCase& c : cases) {
    Found found(c.chipId);
    found.fake.transferLength = c.transferLength;
    // The pattern repeats every 256 bytes, so the data looks the same at 0xE000 and 0xF000. The
    // addresses collected below are what tells the bases apart.
    std::iota(found.fake.flash.begin(), found.fake.flash.end(), std::uint8_t{0});
    const std::size_t start = found.fake.operations.size();
    // No page of the counting pattern is all 0xEE, so a page that was not filled fails the
    // comparison.
    std::vector<std::uint8_t> block(3840, 0xEE);
    ASSERT_EQ(found.camera.readFlash(block.data(), 60, 0), 0);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), found.fake.flash.begin() + c.base))
        << int(c.chipId) << " " << c.transferLength;
    const auto ops = operationsFrom(found.fake, start);
    EXPECT_EQ(countOf(ops, 15, Request::GetCurrent), c.transfers);
    std::vector<std::uint32_t> addresses;
    // Selector 14 carries the address with its lowest byte first: 0xF040 arrives as 40 F0 00 00.
    // The top byte is widened before the shift, which could otherwise reach the sign bit of an
    // int.
    for (const Operation& op : ops)
      if (op.selector == 14)
        addresses.push_back(op.bytes[0] | (op.bytes[1] << 8) | (op.bytes[2] << 16) |
                            (static_cast<std::uint32_t>(op.bytes[3]) << 24));
    ASSERT_EQ(addresses.size(), c.transfers);
    // By page, the addresses run from the base in steps of 64, from 0xF000 to 0xFEC0 for i = 59. A
    // whole transfer has only the base.
    for (std::size_t i = 0; i < addresses.size(); ++i)
      EXPECT_EQ(addresses[i], c.base + 64 * i);
  }
}

TEST(FlashAccess, RefusesWhatItCannotDo)
{
  {
    Found found(0x60); // chip 104 has no flash access
    const std::size_t start = found.fake.operations.size();
    std::vector<std::uint8_t> block(3840);
    EXPECT_EQ(found.camera.readFlash(block.data(), 60, 0), kRefused);
    EXPECT_EQ(found.camera.writeFlash(block.data(), 60, 0), kRefused);
    EXPECT_EQ(found.fake.operations.size(), start);
  }
  Found found;
  const std::size_t start = found.fake.operations.size();
  // Large enough for 65 pages, so the refusal of 65 has to come from the page count and not from
  // the buffer.
  std::vector<std::uint8_t> block(64 * 65);
  for (int pages : {0, -1, 65}) {
    EXPECT_EQ(found.camera.readFlash(block.data(), pages, 0), kRefused) << pages;
    EXPECT_EQ(found.camera.writeFlash(block.data(), pages, 0), kRefused) << pages;
  }
  for (int type : {-1, 6}) {
    EXPECT_EQ(found.camera.readFlash(block.data(), 60, type), kRefused) << type;
    EXPECT_EQ(found.camera.writeFlash(block.data(), 60, type), kRefused) << type;
  }
  // A null buffer gives kFailed, unlike the bad counts and types above, but it too is turned down
  // before any operation reaches the device.
  EXPECT_EQ(found.camera.readFlash(nullptr, 60, 0), kFailed);
  EXPECT_EQ(found.camera.writeFlash(nullptr, 60, 0), kFailed);
  EXPECT_EQ(found.fake.operations.size(), start);
  // A transfer length of neither 4096 nor 64.
  found.fake.transferLength = 128;
  // Here the log may grow; what counts is that no page data is read through selector 15.
  EXPECT_EQ(found.camera.readFlash(block.data(), 60, 0), kRefused);
  EXPECT_EQ(countOf(found.fake.operations, 15, Request::GetCurrent), 0u);
}

TEST(FlashWrite, UnprotectsPreparesWritesAndProtects)
{
  for (const std::uint16_t length : {std::uint16_t{4096}, std::uint16_t{64}}) {
    Found found;
    found.fake.transferLength = length;
    std::vector<std::uint8_t> block(3840);
    // Starts at 7 and wraps at 256, so swapped or shifted pages show up in the comparison.
    std::iota(block.begin(), block.end(), std::uint8_t{7});
    const std::size_t start = found.fake.operations.size();
    ASSERT_EQ(found.camera.writeFlash(block.data(), 60, 0), 0) << length;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), found.fake.flash.begin() + 0xF000));
    EXPECT_EQ(found.fake.statusWrites, (std::vector<std::uint8_t>{0x00, 0x0C}));
    // A single preparation at 0xF000 serves all 60 pages, also when they are sent one by one.
    EXPECT_EQ(found.fake.preparedWrites, std::vector<std::uint32_t>{0xF000});
    const auto ops = operationsFrom(found.fake, start);
    EXPECT_EQ(countOf(ops, 15, Request::SetCurrent), length == 4096 ? 1u : 60u);
    // Status 0 before the preparation, the pages, then status 0x0C.
    std::vector<std::size_t> statusWrites;
    for (const auto& [index, byte] : flashBytesOut(ops))
      if (byte == 0x01)
        statusWrites.push_back(index);
    ASSERT_EQ(statusWrites.size(), 2u);
    // Both keep the index of the last match. If no preparation were logged, prepare would stay 0
    // and the first comparison below would fail, as no index is less than 0.
    std::size_t prepare = 0;
    std::size_t lastPage = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].selector == 13)
        prepare = i;
      if (ops[i].selector == 15 && ops[i].request == Request::SetCurrent)
        lastPage = i;
    }
    EXPECT_LT(statusWrites[0], prepare);
    EXPECT_LT(prepare, lastPage);
    EXPECT_LT(lastPage, statusWrites[1]);
  }
}

TEST(FlashWrite, UsesTheStatusEnableOfFlashType1)
{
  Found found;
  // The fake's type and the type passed to writeFlash have to agree. Type 1 has 0x50 in its
  // command table where the other types have 0xFF, yet the same two status values must arrive.
  found.fake.identifyAsFlashType(1);
  std::vector<std::uint8_t> block(3840, 1);
  ASSERT_EQ(found.camera.writeFlash(block.data(), 60, 1), 0);
  EXPECT_EQ(found.fake.statusWrites, (std::vector<std::uint8_t>{0x00, 0x0C}));
}

TEST(FlashWrite, FailsAtAFailingPageAndStillProtects)
{
  Found found;
  found.fake.transferLength = 64;
  // Makes the set on selector 15 fail, so the first of the 60 pages fails. The count of 1 below
  // shows that no further page is tried, and the status 0x0C is still written afterwards.
  found.fake.failingSets = {15};
  std::vector<std::uint8_t> block(3840, 1);
  const std::size_t start = found.fake.operations.size();
  EXPECT_EQ(found.camera.writeFlash(block.data(), 60, 0), kFailed);
  EXPECT_EQ(countOf(operationsFrom(found.fake, start), 15, Request::SetCurrent), 1u);
  EXPECT_EQ(found.fake.statusWrites, (std::vector<std::uint8_t>{0x00, 0x0C}));
}

TEST(FlashWrite, FailsWhenTheBridgeStaysBusy)
{
  Found found;
  found.fake.bridgeAlwaysBusy = true;
  std::vector<std::uint8_t> block(3840, 1);
  EXPECT_EQ(found.camera.writeFlash(block.data(), 60, 0), kFailed);
  // The whole log is counted, that of find() included, so no page was sent at any point.
  EXPECT_EQ(countOf(found.fake.operations, 15, Request::SetCurrent), 0u);
}

} // namespace
} // namespace irlink
