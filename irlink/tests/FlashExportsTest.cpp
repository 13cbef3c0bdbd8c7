/*
 * Calls the exported functions against a fake camera and checks the return code, the text printed
 * and the bytes in the fake's flash. The fixture reaches the flash in two ways: store() and
 * block() work on the fake's memory directly, while read() goes through CameraR, so writing and
 * reading can be checked apart from each other. Refusals are checked to leave the flash alone,
 * through an empty statusWrites or an operation log that has not grown. Each CaptureStdout has to
 * be closed by GetCapturedStdout before the next one starts.
 */
#include "irlink/irlink.h"

#include "irlink/ParameterBlock.h"

#include "CameraRig.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace irlink {
namespace {

using testing::CameraRig;
using testing::FakeExtensionUnitDevice;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Where the parameter block starts in the flash of the fixture's camera. store(), block() and the
// tests that set bytes themselves depend on it.
constexpr std::size_t kBase = 0xF000;

class FlashExports : public ::testing::Test
{
protected:
  // Declared before fake, whose initialiser adds the camera to this rig.
  CameraRig rig;
  FakeExtensionUnitDevice& fake = rig.addCamera("/dev/video0");

  std::vector<std::uint8_t> block() const
  {
    return {fake.flash.begin() + kBase, fake.flash.begin() + kBase + kBlockSize};
  }

  std::vector<std::string> read(int n)
  {
    // The filler makes a slot that CameraR did not assign visible, as an empty slot must come back
    // as an empty string.
    std::vector<std::string> values(n, "unset");
    EXPECT_EQ(CameraR(values.data(), n), 0);
    return values;
  }

  // Puts a block of the values into the flash, as a writer would have.
  void store(const std::vector<std::string>& values)
  {
    // A failing ASSERT leaves only store(), not the test that called it, which then goes on with
    // the flash unchanged.
    Block b;
    ASSERT_TRUE(makeBlock(values.data(), static_cast<int>(values.size()), b));
    std::copy(b.begin(), b.end(), fake.flash.begin() + kBase);
  }

  std::filesystem::path file(const std::string& name, const std::string& text)
  {
    // The process id keeps test runs at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("irlink_" + std::to_string(::getpid()) + "_" + name);
    // Binary mode keeps the line ends exactly as given. The stream is a temporary, so the file is
    // closed and complete when this statement ends.
    std::ofstream(path, std::ios::binary) << text;
    _files.push_back(path);
    return path;
  }

  void TearDown() override
  {
    for (const auto& p : _files)
      std::filesystem::remove(p);
  }

private:
  std::vector<std::filesystem::path> _files;
};

TEST_F(FlashExports, WriteFillsTheKeySlotsAndTheMarker)
{
  // Only the first two items count. "fx=1:2" splits at the colon into the unknown key "fx=1" and
  // so does not replace 612.5; "nothing" has no separator and "fz" has no slot. None of them makes
  // the call fail.
  const std::string items[] = {"fx=612.5", "fy:610", "fx=1:2", "nothing", "fz=3"};
  ASSERT_EQ(CameraW(items, 5), 0);
  // Slots are 25 bytes, so slot 3 (fx) starts at byte 75 and slot 4 (fy) at byte 100. Comparing
  // the whole block also proves that everything else is zero.
  std::vector<std::uint8_t> expected(kBlockSize, 0);
  std::memcpy(expected.data() + 25 * 3, "612.5", 5);
  std::memcpy(expected.data() + 25 * 4, "610", 3);
  std::memcpy(expected.data() + 3800, "VANTEX", 6);
  EXPECT_EQ(block(), expected);
  const std::vector<std::string> values = read(43);
  for (int i = 0; i < 43; ++i)
    EXPECT_EQ(values[i], i == 3 ? "612.5" : i == 4 ? "610" : "") << i;
}

TEST_F(FlashExports, LaterItemsWinAndKeysWithSpacesHaveTheirSlots)
{
  const std::string items[] = {"Camera number=7", "BASE PANEL MODEL=P-15", "2D Effect:on",
                               "3d MODULE=M", "res_value10=z", "rangeMin=1", "rangeMin=2"};
  ASSERT_EQ(CameraW(items, 7), 0);
  const std::vector<std::string> values = read(43);
  EXPECT_EQ(values[0], "2");
  EXPECT_EQ(values[15], "7");
  EXPECT_EQ(values[26], "P-15");
  EXPECT_EQ(values[27], "M");
  EXPECT_EQ(values[32], "on");
  EXPECT_EQ(values[42], "z");
}

TEST_F(FlashExports, ReadOneFindsKeysCaseSensitively)
{
  store({"", "", "", "612.5"});
  std::string key = "fx";
  ASSERT_EQ(CameraR_one(key), 0);
  EXPECT_EQ(key, "612.5");
  // The string is both input and output: the key goes in and the value comes out. An unknown key
  // is refused without any device operation and leaves the string as it was.
  const std::size_t before = fake.operations.size();
  std::string upper = "FX";
  CaptureStdout();
  EXPECT_EQ(CameraR_one(upper), -53);
  EXPECT_EQ(GetCapturedStdout(), "can not find\n");
  EXPECT_EQ(upper, "FX");
  EXPECT_EQ(fake.operations.size(), before);
}

TEST_F(FlashExports, DataHasSeesTheMarker)
{
  EXPECT_EQ(Camera_data_has(), -55);
  const std::string items[] = {"fx=1"};
  ASSERT_EQ(CameraW(items, 1), 0);
  EXPECT_EQ(Camera_data_has(), 0);
}

TEST_F(FlashExports, ReadRefusesMoreThan150Slots)
{
  // The answer is -53 and not the -50 of a missing camera, so the limit has to be checked before a
  // camera is looked for.
  CameraRig empty; // no camera at all
  std::vector<std::string> values(151);
  CaptureStdout();
  EXPECT_EQ(CameraR(values.data(), 151), -53);
  EXPECT_EQ(GetCapturedStdout(), "n too big\n");
  std::vector<double> numbers(151);
  EXPECT_EQ(CameraR_double(numbers.data(), 151), -53);
}

TEST_F(FlashExports, ReadTakesAtMost24CharactersOfASlot)
{
  // Fills slots 0 and 1 without a terminator. Slot 0 is 25 bytes of 'a' and yields 24; slot 1 gets
  // a zero as its first byte and reads as empty, whatever follows. No marker is stored, and
  // CameraR still returns 0.
  std::fill(fake.flash.begin() + kBase, fake.flash.begin() + kBase + 50, 'a');
  fake.flash[kBase + 25] = 0;
  fake.flash[kBase + 27] = 0x80;
  const std::vector<std::string> values = read(2);
  EXPECT_EQ(values[0], std::string(24, 'a'));
  EXPECT_EQ(values[1], "");
}

TEST_F(FlashExports, AppendKeepsTheKeyValuesAndAddsAfterThem)
{
  store({"1", "2", "3"});
  // "fx" has a slot of its own and goes to slot 3. The unknown keys go behind the 43 key slots, in
  // order and by value only: 7 to slot 43 and 8 to slot 44. "junk" is dropped and leaves no gap.
  const std::string items[] = {"tag=7", "fx=5", "junk", "other:8"};
  ASSERT_EQ(CameraW_append_new(items, 4), 0);
  std::vector<std::string> values(80, "unset");
  ASSERT_EQ(CameraR_append_ALL_new(values.data(), 80), 0);
  EXPECT_EQ(values[0], "1");
  EXPECT_EQ(values[2], "3");
  EXPECT_EQ(values[3], "5");
  EXPECT_EQ(values[43], "7");
  EXPECT_EQ(values[44], "8");
  EXPECT_EQ(values[45], "");
}

TEST_F(FlashExports, AppendStopsAtEightySlots)
{
  std::vector<std::string> items;
  // The 43 key slots and 37 new values make exactly 80. With 38 it would be 81, which is refused
  // before anything is written; with 37 the last value, "36", lands in slot 79.
  for (int i = 0; i < 38; ++i)
    items.push_back("new" + std::to_string(i) + "=" + std::to_string(i));
  CaptureStdout();
  EXPECT_EQ(CameraW_append_new(items.data(), 38), -53);
  EXPECT_EQ(GetCapturedStdout(), "n too big\n");
  EXPECT_TRUE(fake.statusWrites.empty());
  ASSERT_EQ(CameraW_append_new(items.data(), 37), 0);
  std::vector<std::string> values(80);
  ASSERT_EQ(CameraR_append_ALL_new(values.data(), 80), 0);
  EXPECT_EQ(values[79], "36");
}

TEST_F(FlashExports, ReadAllRefusesMoreThanEighty)
{
  store({"1"});
  std::vector<std::string> values(81, "unset");
  CaptureStdout();
  EXPECT_EQ(CameraR_append_ALL_new(values.data(), 81), -53);
  EXPECT_EQ(GetCapturedStdout(), "n too big\n");
  EXPECT_EQ(values[0], "unset");
  // Only the two slots asked for are assigned; the third string keeps its filler.
  ASSERT_EQ(CameraR_append_ALL_new(values.data(), 2), 0);
  EXPECT_EQ(values[0], "1");
  EXPECT_EQ(values[2], "unset");
}

TEST_F(FlashExports, WriteOneKeepsTheOtherValues)
{
  store({"1", "2", "3", "4"});
  ASSERT_EQ(CameraW_one("fy=9"), 0);
  EXPECT_EQ(read(5), (std::vector<std::string>{"1", "2", "3", "4", "9"}));
  CaptureStdout();
  EXPECT_EQ(CameraW_one("fy"), -53);
  EXPECT_EQ(GetCapturedStdout(), "input error\n");
}

TEST_F(FlashExports, ReadsNumbersInTheCLocale)
{
  // Leading blanks are skipped and the number ends at the first character that does not fit, so "
  // -3e2x" gives -300 and text without a number gives 0. "0,5" tells the locales apart: it is 0
  // with a decimal point and would be 0.5 with a decimal comma.
  store({"612.5", "  -3e2x", "abc", "", "+7", "0,5"});
  const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
  // Copied into a string because a later setlocale call may overwrite the text it returned.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : commaLocales)
    if (std::setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  std::vector<double> numbers(6, -1.0);
  const int rc = CameraR_double(numbers.data(), 6);
  // Restored before the first ASSERT, so a failure cannot leave the locale changed for later
  // tests.
  std::setlocale(LC_ALL, previous.c_str());
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(numbers, (std::vector<double>{612.5, -300.0, 0.0, 0.0, 7.0, 0.0}));
  // The skip comes last, so the values are checked even when no such locale is installed.
  if (!chosen)
    GTEST_SKIP() << "no locale with a decimal comma installed";
}

TEST_F(FlashExports, FileWritesOnlyItsKeysWithoutABlock)
{
  // A fresh flash: all 0xFF, no marker.
  const auto path = file("a.txt", "fx=612.5\nfy:610\nnot a key=1\n\nres_value1=r");
  // Without a marker the 0xFF bytes do not count as old values, so slots that the file does not
  // name become empty. The unknown key and the blank line are passed over, and the last line
  // counts without a line end.
  ASSERT_EQ(CameraW_FILE(path.c_str()), 0);
  const std::vector<std::string> values = read(43);
  for (int i = 0; i < 43; ++i)
    EXPECT_EQ(values[i], i == 3 ? "612.5" : i == 4 ? "610" : i == 33 ? "r" : "") << i;
}

TEST_F(FlashExports, FileStartsFromTheValuesOfABlock)
{
  store({"1", "2", "3", "4", "5"});
  const auto path = file("b.txt", "fx=612.5\r\nfy=610\r\n");
  ASSERT_EQ(CameraW_FILE(path.c_str()), 0);
  // The marker that store() wrote lets the old values stay; only slots 3 and 4 change, and no
  // carriage return ends up in them.
  EXPECT_EQ(read(6), (std::vector<std::string>{"1", "2", "3", "612.5", "610", ""}));
}

TEST_F(FlashExports, FileLineEndsGiveTheSameValues)
{
  const auto lf = file("lf.txt", "fx=1.5\nCamera number=7\nxoff=-2");
  const auto crlf = file("crlf.txt", "fx=1.5\r\nCamera number=7\r\nxoff=-2\r\n");
  ASSERT_EQ(CameraW_FILE(lf.c_str()), 0);
  const std::vector<std::uint8_t> fromLf = block();
  ASSERT_EQ(CameraW_FILE(crlf.c_str()), 0);
  EXPECT_EQ(block(), fromLf);
}

TEST_F(FlashExports, FileThatCannotBeReadIsRefused)
{
  CaptureStdout();
  EXPECT_EQ(CameraW_FILE("/nonexistent/irlink.txt"), -54);
  EXPECT_EQ(GetCapturedStdout(), "file can not open!\n");
  // One capture covers the next three calls: a null path, a directory, and a file one byte over
  // the size limit. Each gives the same code as a missing file.
  CaptureStdout();
  EXPECT_EQ(CameraW_FILE(nullptr), -54);
  EXPECT_EQ(CameraW_FILE(std::filesystem::temp_directory_path().c_str()), -54);
  const auto big = file("big.txt", std::string(kMaxFileSize + 1, 'a'));
  EXPECT_EQ(CameraW_FILE(big.c_str()), -54);
  EXPECT_TRUE(fake.statusWrites.empty());
  GetCapturedStdout();
}

// A value longer than a slot would overrun the next slots or the marker.
TEST_F(FlashExports, ValuesLongerThanASlotAreRefused)
{
  // 24 characters and the terminating zero fill a 25-byte slot exactly.
  const std::string longest(24, 'v');
  const std::string tooLong(25, 'v');
  const std::string fits[] = {"fx=" + longest};
  ASSERT_EQ(CameraW(fits, 1), 0);
  EXPECT_EQ(read(4)[3], longest);
  // The successful write above left its entries here; they are cleared so that the check for an
  // empty list speaks only for the refused calls.
  fake.statusWrites.clear();
  const std::size_t before = fake.operations.size();
  CaptureStdout();
  EXPECT_EQ(CameraW_data_only(&tooLong, 1), -53);
  EXPECT_EQ(GetCapturedStdout(), "error\n");
  EXPECT_EQ(fake.operations.size(), before);
  const std::string items[] = {"fx=" + tooLong};
  CaptureStdout();
  // The functions that take items answer -52 for a value that is too long, while CameraW_data_only
  // answers -53 without touching the device.
  EXPECT_EQ(CameraW(items, 1), -52);
  EXPECT_EQ(CameraW_one(items[0]), -52);
  EXPECT_EQ(CameraW_append_new(items, 1), -52);
  const auto path = file("long.txt", items[0] + "\n");
  EXPECT_EQ(CameraW_FILE(path.c_str()), -52);
  GetCapturedStdout();
  EXPECT_TRUE(fake.statusWrites.empty());
  EXPECT_EQ(read(4)[3], longest);
  std::vector<std::string> many(101);
  EXPECT_EQ(CameraW_data_only(many.data(), 101), -53);
  EXPECT_EQ(CameraW_data_only(many.data(), -1), -53);
}

// A chip without flash access: the page access refuses, and the exports fail.
TEST(FlashExportsWithoutFlash, FailToReadAndToWrite)
{
  CameraRig rig;
  rig.addCamera("/dev/video0", 0x60);
  std::vector<std::string> values(43);
  CaptureStdout();
  // A read that the page access refuses becomes -51 and a write -52. The key given to CameraR_one
  // below is a known one, so that call gets as far as the read.
  EXPECT_EQ(CameraR(values.data(), 43), -51);
  EXPECT_EQ(GetCapturedStdout(), "read data fail!\n");
  CaptureStdout();
  EXPECT_EQ(CameraW_data_only(values.data(), 43), -52);
  EXPECT_EQ(GetCapturedStdout(), "write data fail!\n");
  CaptureStdout();
  EXPECT_EQ(Camera_data_has(), -51);
  const std::string items[] = {"fx=1"};
  EXPECT_EQ(CameraW(items, 1), -52);
  EXPECT_EQ(CameraW_one("fx=1"), -52);
  std::string key = "fx";
  EXPECT_EQ(CameraR_one(key), -51);
  GetCapturedStdout();
}

TEST(FlashExportsWithoutCamera, AnswerNoCamera)
{
  CameraRig rig;
  std::vector<std::string> values(43);
  CaptureStdout();
  EXPECT_EQ(CameraR(values.data(), 43), -50);
  EXPECT_EQ(GetCapturedStdout(), "Can't find CorvidCamera!\n");
  CaptureStdout();
  EXPECT_EQ(Camera_data_has(), -50);
  EXPECT_EQ(CameraW_data_only(values.data(), 43), -50);
  const std::string items[] = {"fx=1"};
  // CameraW reports -52 even without a camera, unlike the other three calls, which report -50.
  EXPECT_EQ(CameraW(items, 1), -52);
  GetCapturedStdout();
}

} // namespace
} // namespace irlink
