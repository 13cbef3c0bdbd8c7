/*
 * Checks the text and byte handling of parameters in memory, with no camera or flash. Items are
 * split into key and value, keys are mapped to slot numbers, a file's text is applied to a list of
 * values, and such a list is laid out as a block. The flash exports tests meet the same rules
 * again through a device.
 */
#include "irlink/ParameterBlock.h"

#include <gtest/gtest.h>

namespace irlink {
namespace {

TEST(ParameterItems, SplitAtTheLaterOfTheFirstEqualsAndColon)
{
  struct Case
  {
    const char* item;
    bool split;
    const char* key;
    const char* value;
  };
  // In "fx=1:2" the first '=' is at 2 and the first ':' at 4, so the split is at 4. In "fx=a=b"
  // the second '=' does not count, and the split stays at 2.
  const Case cases[] = {
      {"fx=612.5", true, "fx", "612.5"},
      {"fy:610", true, "fy", "610"},
      {"fx=1:2", true, "fx=1", "2"},
      {"fx:1=2", true, "fx:1", "2"},
      {"fx=a=b", true, "fx", "a=b"},
      {"fx=", true, "fx", ""},
      {"=5", true, "", "5"},
      {"fx", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto item = splitItem(c.item);
    ASSERT_EQ(item.has_value(), c.split) << c.item;
    if (item) {
      EXPECT_EQ(item->key, c.key) << c.item;
      EXPECT_EQ(item->value, c.value) << c.item;
    }
  }
}

TEST(ParameterKeys, AreTheFortyThreeInSlotOrder)
{
  EXPECT_EQ(slotOfKey("rangeMin"), 0);
  EXPECT_EQ(slotOfKey("fx"), 3);
  EXPECT_EQ(slotOfKey("resh"), 14);
  EXPECT_EQ(slotOfKey("Camera number"), 15);
  EXPECT_EQ(slotOfKey("readusb"), 25);
  EXPECT_EQ(slotOfKey("BASE PANEL MODEL"), 26);
  EXPECT_EQ(slotOfKey("BASE NOTEBOOK SN"), 28);
  EXPECT_EQ(slotOfKey("Cross Talk"), 31);
  EXPECT_EQ(slotOfKey("2D Effect"), 32);
  EXPECT_EQ(slotOfKey("res_value1"), 33);
  EXPECT_EQ(slotOfKey("res_value10"), 42);
  EXPECT_EQ(slotOfKey("FX"), -1);
  EXPECT_EQ(slotOfKey("camera number"), -1);
  EXPECT_EQ(slotOfKey(" fx"), -1);
}

TEST(ParameterFileText, TakesEveryLineAsAnItem)
{
  std::vector<std::string> values(kKeyCount);
  using namespace std::string_literals;
  // The s suffix keeps the zero byte inside the text, where a plain literal would end. Only one
  // '\r' before the line end is removed, so "2\r\r" becomes "2\r".
  std::string text = "fx=1\r\nfy=2\r\r\npx=a\0b\nbad\n\xff\xfe=3\npy="s;
  // Applying the text does not limit a value's length; that is left to makeBlock, which refuses
  // more than 24 characters.
  text += std::string(5000, 'q');
  applyFileText(text, values);
  EXPECT_EQ(values[3], "1");
  EXPECT_EQ(values[4], "2\r");
  EXPECT_EQ(values[5], std::string("a\0b", 3));
  EXPECT_EQ(storedText(values[5]), "a");
  EXPECT_EQ(values[6].size(), 5000u);
}

TEST(ParameterBlockLayout, HasSlotsAndTheMarker)
{
  const std::string values[] = {"abc", "", std::string(24, 'z'), std::string("x\0y", 3)};
  Block block;
  ASSERT_TRUE(makeBlock(values, 4, block));
  EXPECT_EQ(slotText(block, 0), "abc");
  EXPECT_EQ(slotText(block, 2), std::string(24, 'z'));
  // Byte 74, the last of slot 2, stays zero behind the 24 characters and keeps the text from
  // running into slot 3.
  EXPECT_EQ(block[25 * 2 + 24], 0);
  EXPECT_EQ(slotText(block, 3), "x");
  // The value is cut at its zero byte: the 'y' after it is not copied into the block.
  EXPECT_EQ(block[25 * 3 + 2], 0);
  EXPECT_TRUE(hasMarker(block));
  const std::string tooLong[] = {std::string(25, 'z')};
  EXPECT_FALSE(makeBlock(tooLong, 1, block));
  EXPECT_FALSE(makeBlock(nullptr, 1, block));
}

} // namespace
} // namespace irlink
