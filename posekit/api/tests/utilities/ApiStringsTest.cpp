// String handles through the exports: buffers in and out, truncation, Latin-1,
// the checks and their order, and shut-down.
#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace api_strings_test {

using api_test::LogCapture;
using api_test::Str;

class ApiStrings : public ::testing::Test
{
protected:
  void SetUp() override { api_test::initialise(); }
  // Googletest builds a new fixture object for each test, so each test has a capture of its own.
  LogCapture log;
};

// The reported length includes the terminating zero, hence the minus one: "ab" is reported as 3,
// and an empty string as 1, which gives an empty result. A refused handle gives a marker text, so
// the comparison fails without the null buffer being read.
std::u16string wideText(ovStringHandle string)
{
  const ovChar16* buf = nullptr;
  int32_t length = 0;
  if (ovStringGetBufferW(string, &buf, &length) != OV_API_RC_OK)
    return u"<invalid>";
  return std::u16string(buf, static_cast<std::size_t>(length - 1));
}

TEST_F(ApiStrings, WritingTruncatesToTheBufferWithAWarningAndAWholeBufferTakesEverything)
{
  Str string("abcdef");
  // Six characters and a terminating zero need seven units. With six, the last one goes to the
  // zero and only "abcde" fits.
  std::vector<ovChar16> exact(6, u'#');
  EXPECT_EQ(ovStringWriteBufferW(string.handle(), exact.data(), 6), OV_API_RC_OK);
  // The explicit count of 6 brings the zero into the comparison; without it the literal would end
  // at "abcde".
  EXPECT_EQ(std::u16string(exact.begin(), exact.end()), std::u16string(u"abcde\0", 6));
  EXPECT_TRUE(log.has("WARNING: Buffer too small to hold entire string, the string was truncated."));

  log.clear();
  // One byte more than the length passed below. It must keep its filler, which shows that nothing
  // is written past the given length.
  std::vector<char> whole(8, '#');
  EXPECT_EQ(ovStringWriteBuffer(string.handle(), whole.data(), 7), OV_API_RC_OK);
  EXPECT_EQ(std::string(whole.data(), 8), std::string("abcdef\0#", 8));
  EXPECT_FALSE(log.has("Buffer too small"));

  Str empty;
  // An empty string writes its terminating zero and leaves the rest of the buffer alone.
  ovChar16 one[2] = {u'#', u'#'};
  EXPECT_EQ(ovStringWriteBufferW(empty.handle(), one, 2), OV_API_RC_OK);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], u'#');
}

TEST_F(ApiStrings, BufferArgumentsAreCheckedInOrder)
{
  Str string("text");
  ovStringHandle unknown = nullptr;
  char bytes[4] = {'#', '#', '#', '#'};
  ovChar16 wide[4] = {};
  const std::string length = "WARNING: Precondition failure: buf_len >= 0";
  const std::string pairing =
      "WARNING: Precondition failure: (!buf && (buf_len==0)) || (buf && (buf_len!=0))";
  // Each call gets both buffers and uses at most one, so one function pointer type serves the
  // 8-bit and the wide exports. An empty warning means that none may be logged.
  struct Case {
    const char* name;
    ovReturnCode (*call)(ovStringHandle, char*, ovChar16*);
    ovStringHandle string;
    ovReturnCode rc;
    std::string warning;
  };
  // Rows with two wrong arguments fix the order of the checks. An unknown handle with length -1
  // must report the length, so the buffer checks come before the handle; a null wide buffer with
  // length -4 must report the pointer, so that check comes before the length. Null with length 0
  // is allowed for 8-bit writing but not for wide.
  const Case cases[] = {
      {"8-bit null buffer, length 0", [](ovStringHandle s, char*, ovChar16*) { return ovStringWriteBuffer(s, nullptr, 0); },
       string.handle(), OV_API_RC_OK, ""},
      {"8-bit negative length", [](ovStringHandle s, char* b, ovChar16*) { return ovStringWriteBuffer(s, b, -1); },
       string.handle(), OV_API_RC_INVALID_ARGUMENT, length},
      {"8-bit buffer with length 0", [](ovStringHandle s, char* b, ovChar16*) { return ovStringWriteBuffer(s, b, 0); },
       string.handle(), OV_API_RC_INVALID_ARGUMENT, pairing},
      {"8-bit null buffer with a length", [](ovStringHandle s, char*, ovChar16*) { return ovStringWriteBuffer(s, nullptr, 3); },
       string.handle(), OV_API_RC_INVALID_ARGUMENT, pairing},
      {"8-bit unknown handle after the buffer checks",
       [](ovStringHandle s, char* b, ovChar16*) { return ovStringWriteBuffer(s, b, -1); }, unknown,
       OV_API_RC_INVALID_ARGUMENT, length},
      {"8-bit unknown handle", [](ovStringHandle s, char* b, ovChar16*) { return ovStringWriteBuffer(s, b, 4); },
       unknown, OV_API_RC_INVALID_ARGUMENT, "WARNING: Invalid ovStringHandle."},
      {"wide null buffer, length 0", [](ovStringHandle s, char*, ovChar16*) { return ovStringWriteBufferW(s, nullptr, 0); },
       string.handle(), OV_API_RC_INVALID_ARGUMENT, "WARNING: NULL pointer passed."},
      {"wide null buffer, negative length",
       [](ovStringHandle s, char*, ovChar16*) { return ovStringWriteBufferW(s, nullptr, -4); }, string.handle(),
       OV_API_RC_INVALID_ARGUMENT, "WARNING: NULL pointer passed."},
      {"wide buffer with length 0", [](ovStringHandle s, char*, ovChar16* w) { return ovStringWriteBufferW(s, w, 0); },
       string.handle(), OV_API_RC_INVALID_ARGUMENT, pairing},
      {"reading a negative length", [](ovStringHandle s, char* b, ovChar16*) { return ovStringReadBuffer(s, b, -2); },
       string.handle(), OV_API_RC_INVALID_ARGUMENT, length},
      {"reading a buffer with length 0", [](ovStringHandle s, char*, ovChar16* w) { return ovStringReadBufferW(s, w, 0); },
       string.handle(), OV_API_RC_INVALID_ARGUMENT, pairing},
  };
  for (const Case& c : cases) {
    // Drops the lines of the previous row, so that the count below belongs to this one.
    log.clear();
    EXPECT_EQ(c.call(c.string, bytes, wide), c.rc) << c.name;
    const std::vector<std::string> warnings = log.linesWith("WARNING: ");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.name;
    } else {
      // Exactly one warning, so checking stops at the first argument that fails.
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      // The added line break makes the warning the end of its line, so a longer message that
      // merely starts the same way fails.
      EXPECT_NE(warnings[0].find(c.warning + "\n"), std::string::npos) << c.name << ": " << warnings[0];
    }
  }
  // The buffer is shared by the rows and each of the writing calls is refused or has no buffer, so
  // its filler must still be there at the end.
  EXPECT_EQ(std::string(bytes, 4), "####");
  EXPECT_EQ(string.text(), "text");
}

TEST_F(ApiStrings, EightBitTextIsLatin1BothWays)
{
  Str string;
  // The first unit fits in Latin-1 and comes out as the same byte value; the second lies above
  // 0xFF and becomes a question mark.
  const ovChar16 accented[] = {0x00E9, 0x20AC};
  ASSERT_EQ(ovStringReadBufferW(string.handle(), accented, 2), OV_API_RC_OK);
  char bytes[3] = {'#', '#', '#'};
  EXPECT_EQ(ovStringWriteBuffer(string.handle(), bytes, 3), OV_API_RC_OK);
  // Char may be signed, in which case this byte would compare as -23 and not as 0xE9.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xE9);
  EXPECT_EQ(bytes[1], '?');
  EXPECT_EQ(bytes[2], 0);

  // The array has no terminating zero; the length of 3 alone ends the reading.
  const char latin1[] = {'\xE9', '\xFF', 'z'};
  ASSERT_EQ(ovStringReadBuffer(string.handle(), latin1, 3), OV_API_RC_OK);
  EXPECT_EQ(wideText(string.handle()), (std::u16string{0x00E9, 0x00FF, u'z'}));
}

TEST_F(ApiStrings, ReadingStopsAtTheFirstZeroOrTheLengthAndAnEmptyBufferEmpties)
{
  Str string("old");
  // The zero at index 2 ends the text although the length says 4, so the last character is
  // ignored. In the 8-bit call below it is the length that ends the text first.
  const ovChar16 withZero[] = {u'a', u'b', 0, u'c'};
  ASSERT_EQ(ovStringReadBufferW(string.handle(), withZero, 4), OV_API_RC_OK);
  EXPECT_EQ(wideText(string.handle()), u"ab");
  ASSERT_EQ(ovStringReadBuffer(string.handle(), "xyzzy", 3), OV_API_RC_OK);
  EXPECT_EQ(string.text(), "xyz");
  // Null with length 0 is a valid way to empty a string, not an error.
  ASSERT_EQ(ovStringReadBuffer(string.handle(), nullptr, 0), OV_API_RC_OK);
  int32_t empty = 0;
  EXPECT_EQ(ovStringIsEmpty(string.handle(), &empty), OV_API_RC_OK);
  EXPECT_EQ(empty, 1);

  const ovChar16* buf = nullptr;
  int32_t length = 0;
  EXPECT_EQ(ovStringGetBufferW(string.handle(), &buf, &length), OV_API_RC_OK);
  // Even an empty string hands out a readable buffer with just the terminating zero. The check is
  // fatal because the next line reads through the pointer.
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(length, 1);
}

TEST_F(ApiStrings, LengthCountsUtf16UnitsAndComparisonAndCopyFollowTheText)
{
  Str a;
  // The first two units are a surrogate pair, one character in UTF-16, yet they count as two, so
  // the length is 3.
  const ovChar16 pair[] = {0xD83D, 0xDE00, u'x'};
  ASSERT_EQ(ovStringReadBufferW(a.handle(), pair, 3), OV_API_RC_OK);
  int32_t length = 0;
  EXPECT_EQ(ovStringLength(a.handle(), &length), OV_API_RC_OK);
  EXPECT_EQ(length, 3);

  // Copying a string onto itself must keep the text; clearing the target before reading the source
  // would lose it.
  EXPECT_EQ(ovStringCopy(a.handle(), a.handle()), OV_API_RC_OK);
  EXPECT_EQ(wideText(a.handle()), (std::u16string{0xD83D, 0xDE00, u'x'}));

  Str b("Abc"), c("abc"), e1, e2;
  int32_t equal = -1;
  EXPECT_EQ(ovStringIsEqual(b.handle(), c.handle(), &equal), OV_API_RC_OK);
  EXPECT_EQ(equal, 0);
  EXPECT_EQ(ovStringIsEqual(e1.handle(), e2.handle(), &equal), OV_API_RC_OK);
  EXPECT_EQ(equal, 1);
  // The target comes first. The last check of this test proves it: the second string still reads
  // "abc", where a copy the other way would have made it "Abc". It also shows that clearing the
  // target doesn't touch the source.
  EXPECT_EQ(ovStringCopy(b.handle(), c.handle()), OV_API_RC_OK);
  EXPECT_EQ(ovStringIsEqual(b.handle(), c.handle(), &equal), OV_API_RC_OK);
  EXPECT_EQ(equal, 1);
  EXPECT_EQ(ovStringClear(b.handle()), OV_API_RC_OK);
  EXPECT_EQ(b.text(), "");
  EXPECT_EQ(c.text(), "abc");
}

TEST_F(ApiStrings, HandlesLiveFromCreateToDestroy)
{
  ovStringHandle string = nullptr;
  ASSERT_EQ(ovStringCreate(&string), OV_API_RC_OK);
  // Kept because destroying sets the variable to null, and the later checks need the value of a
  // handle that was once live.
  ovStringHandle live = string;
  // A variable that holds a live handle is refused and left as it is, so the string it refers to
  // isn't lost.
  EXPECT_EQ(ovStringCreate(&string), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: ovStringHandle already created."));
  EXPECT_EQ(string, live);

  ASSERT_EQ(ovStringDestroy(&string), OV_API_RC_OK);
  EXPECT_EQ(string, nullptr);
  log.clear();
  EXPECT_EQ(ovStringDestroy(&string), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Invalid ovStringHandle."));
  EXPECT_EQ(ovStringDestroy(nullptr), OV_API_RC_INVALID_ARGUMENT);

  int32_t valid = -1;
  // A dead or null handle is an ordinary answer of 0 here and not an error; only the missing
  // output pointer is refused.
  EXPECT_EQ(ovStringIsValid(live, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(ovStringIsValid(nullptr, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(ovStringIsValid(live, nullptr), OV_API_RC_INVALID_ARGUMENT);
  int32_t length = -1;
  log.clear();
  EXPECT_EQ(ovStringLength(live, &length), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Invalid ovStringHandle."));
  // A refused call leaves the output as it was.
  EXPECT_EQ(length, -1);

  // A stale value in the variable is overwritten.
  ovStringHandle stale = live;
  // Unlike the refusal above, this succeeds, because the old value no longer names a live string.
  ASSERT_EQ(ovStringCreate(&stale), OV_API_RC_OK);
  EXPECT_EQ(ovStringDestroy(&stale), OV_API_RC_OK);
}

TEST_F(ApiStrings, ShutDownFreesEveryString)
{
  ovStringHandle string = nullptr;
  ASSERT_EQ(ovStringCreate(&string), OV_API_RC_OK);
  // The handle isn't destroyed first: shut-down has to free it, and initialising again must not
  // bring it back to life.
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  api_test::initialise();
  int32_t valid = -1;
  EXPECT_EQ(ovStringIsValid(string, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
}

} // namespace api_strings_test
