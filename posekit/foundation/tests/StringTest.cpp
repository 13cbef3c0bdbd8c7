/*
 * Pins the observable behaviour of ov::string::String, from construction out of 8-bit, UTF-16 and
 * Qt text to comparison, copying, joining, searching, number formatting, marker replacement and
 * streams. Two rules run through the cases: 8-bit text is read and written as Latin-1 while toUtf8
 * gives UTF-8, and empty strings compare equal however they were made. The tests share no state,
 * so they can run alone or in any order. The table-driven ones set a SCOPED_TRACE for each row, so
 * that a failure names the row it came from.
 */
#include "posekit/foundation/String.h"

#include <gtest/gtest.h>

#include <QString>

#include <sstream>
#include <string>
#include <vector>

namespace string_test {

using ov::string::String;

// One way to arrive at an empty string; the label in what is printed when a check on value fails.
struct EmptyCase
{
  const char* what;
  String value;
};

TEST(String, EveryEmptyInputGivesTheEmptyString)
{
  // The casts on the null rows choose the const char* or the const char16_t* constructor; a bare
  // nullptr would fit either.
  const std::vector<EmptyCase> cases = {
      {"default", String()},
      {"null C string", String(static_cast<const char*>(nullptr))},
      {"empty C string", String("")},
      {"empty std::string", String(std::string())},
      {"empty QString", String(QString())},
      {"null UTF-16", String(static_cast<const char16_t*>(nullptr))},
      {"empty UTF-16", String(u"")},
      {"count 0", String(0, 'x')},
      {"negative count", String(-3, 'x')},
      {"fromAscii size 0", String::fromAscii("abc", 0)},
      {"fromAscii of an empty text", String::fromAscii("", -1)},
      {"copy of empty", String(String())},
      {"mid beyond the end", String("abc").mid(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.value.isEmpty());
    EXPECT_EQ(c.value.length(), 0);
    // ASSERT, not EXPECT, because the next line reads through this pointer.
    ASSERT_NE(c.value.utf16(), nullptr);
    EXPECT_EQ(c.value.utf16()[0], u'\0');
    EXPECT_EQ(c.value.toStdString(), std::string());
    EXPECT_EQ(c.value.toUtf8(), std::string());
    EXPECT_TRUE(c.value.qString().isEmpty());
    // Equality and ordering have to agree: an empty string equals the default one and is therefore
    // not less than it.
    EXPECT_TRUE(c.value == String());
    EXPECT_FALSE(c.value < String());
    std::ostringstream out;
    out << c.value;
    EXPECT_EQ(out.str(), "");
  }
}

TEST(String, EightBitTextIsLatin1BothWays)
{
  // The hex escape ends at 't', which is no hex digit, so this is three bytes and has to become
  // three characters.
  const String fromByte("\xE9t\xE9");
  EXPECT_EQ(fromByte.length(), 3);
  EXPECT_EQ(fromByte.utf16()[0], u'\u00E9');
  EXPECT_EQ(fromByte.toStdString(), "\xE9t\xE9");
  // U+00E9 takes two bytes in UTF-8, so the three characters become five bytes.
  EXPECT_EQ(fromByte.toUtf8(), "\xC3\xA9t\xC3\xA9");

  const String euro(u"\u20AC");
  // U+20AC has no Latin-1 byte and comes out as '?'. Only this conversion loses it: toUtf8 still
  // gives its three bytes.
  EXPECT_EQ(euro.toStdString(), "?");
  EXPECT_EQ(euro.toUtf8(), "\xE2\x82\xAC");

  // Never read as UTF-8: the two bytes of a UTF-8 "é" are two characters.
  EXPECT_EQ(String("\xC3\xA9").length(), 2);
  EXPECT_EQ(String(std::string("\xE9")).utf16()[0], u'\u00E9');
  // Where char is signed this value is negative; sign extension would give 0xFFE9 instead of
  // U+00E9.
  EXPECT_EQ(String(1, '\xE9').utf16()[0], u'\u00E9');
}

TEST(String, StdStringKeepsEmbeddedNulAndFromAsciiHonoursSize)
{
  // The explicit size 3 carries the NUL into the std::string; built from the literal alone it
  // would end after "a".
  const String withNul(std::string("a\0b", 3));
  EXPECT_EQ(withNul.length(), 3);
  EXPECT_EQ(withNul.utf16()[1], u'\0');
  EXPECT_EQ(withNul.toStdString(), std::string("a\0b", 3));

  // A size of 3 cuts the text, -1 takes it up to its terminator, and a null pointer gives the
  // empty string whatever the size says.
  EXPECT_EQ(String::fromAscii("abcdef", 3), String("abc"));
  EXPECT_EQ(String::fromAscii("abcdef", -1), String("abcdef"));
  EXPECT_TRUE(String::fromAscii(nullptr, 4).isEmpty());
}

TEST(String, Utf16Constructors)
{
  EXPECT_EQ(String(u"h\u00E9llo").toUtf8(), "h\xC3\xA9llo");
  EXPECT_EQ(String(u"\uFEFFab"), String("ab")) << "a leading byte-order mark is consumed";
  EXPECT_EQ(String(u"hello", 3), String("hel"));
  EXPECT_EQ(String(u"hello", -1), String("hello"));
  // The counted form always holds a QString, even when empty.
  String counted(u"hello", 0);
  EXPECT_TRUE(counted.isEmpty());
  EXPECT_EQ(counted, String());
  EXPECT_TRUE(String(nullptr, 4).isEmpty());
}

TEST(String, CountAndCharacter)
{
  EXPECT_EQ(String(3, ' '), String("   "));
  EXPECT_EQ(String(3, ' ').length(), 3);
}

// less is the expected result of a < b. Swapped pairs and equal pairs both appear, so an ordering
// that is not strict fails.
struct OrderCase
{
  const char* a;
  const char* b;
  bool less;
};

TEST(String, OrderingPutsEmptyFirstAndComparesCodeUnits)
{
  // Code units decide, without case folding or locale: "B" (0x42) comes before "a" (0x61), and
  // 0xE9 comes after "z" (0x7A). A prefix such as "ab" comes before "abc".
  const std::vector<OrderCase> cases = {
      {"", "a", true},      {"a", "", false},      {"", "", false},
      {"B", "a", true},     {"a", "B", false},     {"ab", "abc", true},
      {"abc", "ab", false}, {"abc", "abc", false}, {"\xE9", "z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(String(c.a) < String(c.b), c.less);
  }
}

TEST(String, EqualityTreatsHeldEmptyAndMissingTextAlike)
{
  String written;
  written.qStringForWrite(); // holds an empty QString now
  EXPECT_TRUE(written.isEmpty());
  // Equality has to look at the characters, not at whether a QString is held.
  EXPECT_TRUE(written == String());
  EXPECT_FALSE(String("a") == String());
  EXPECT_FALSE(String("a") == String("A"));
  EXPECT_TRUE(String("abc") == String(u"abc"));
  EXPECT_TRUE(String("abc") != String("abd"));
}

TEST(String, AssignmentAndCopiesAreIndependent)
{
  String source("abc");
  String copy(source);
  copy += String("def");
  EXPECT_EQ(source, String("abc"));
  EXPECT_EQ(copy, String("abcdef"));

  String assigned("zzz");
  assigned = source;
  // The reference returned here writes into assigned itself, so the text it shares in value with
  // source must be separate by now.
  assigned.qStringForWrite().append(QLatin1Char('!'));
  EXPECT_EQ(source, String("abc"));
  EXPECT_EQ(assigned, String("abc!"));

  // Assigning through an alias is a self-assignment, which the text has to survive.
  String& self = source;
  source = self;
  EXPECT_EQ(source, String("abc"));

  assigned = String();
  EXPECT_TRUE(assigned.isEmpty());
  assigned = "x\xE9";
  EXPECT_EQ(assigned.utf16()[1], u'\u00E9');
  assigned = static_cast<const char*>(nullptr);
  EXPECT_TRUE(assigned.isEmpty());
  assigned = std::string("q");
  EXPECT_EQ(assigned, String("q"));
  assigned = std::string();
  EXPECT_TRUE(assigned.isEmpty());

  // Only the target is checked; nothing is assumed about what copy holds after the move.
  String moved(std::move(copy));
  EXPECT_EQ(moved, String("abcdef"));
}

TEST(String, Concatenation)
{
  String empty;
  empty += String();
  EXPECT_TRUE(empty.isEmpty());
  // Compares addresses, not text: strings that hold nothing hand out one shared empty QString,
  // while a text created by the append would have an address of its own.
  EXPECT_EQ(&empty.qString(), &String().qString()) << "appending nothing must not create text";

  String one;
  one += u'x';
  EXPECT_EQ(one, String("x"));

  EXPECT_EQ(String("ab") + String("cd"), String("abcd"));
  // A plain literal on either side of + is read as Latin-1 too, and a null one adds nothing.
  EXPECT_EQ(String("ab") + "\xE9", String(u"ab\u00E9"));
  EXPECT_EQ("\xE9" + String("ab"), String(u"\u00E9ab"));
  EXPECT_EQ(String() + static_cast<const char*>(nullptr), String());
}

TEST(String, SearchSliceAndCase)
{
  const String text("Thread Main main");
  // "Thread " is 7 characters long, so "Main" starts at 7 and "main" at 12. Searching for "Main"
  // from 8 starts one past its only match and gives -1.
  EXPECT_EQ(text.indexOf(String("main")), 12);
  EXPECT_EQ(text.indexOf(String("Main")), 7);
  EXPECT_EQ(text.indexOf(String("Main"), 8), -1);
  EXPECT_EQ(text.indexOf(String("absent")), -1);
  EXPECT_EQ(String().indexOf(String("a")), -1);
  EXPECT_EQ(text.mid(7, 4), String("Main"));
  EXPECT_EQ(text.mid(12), String("main"));
  EXPECT_EQ(text.toLower(), String("thread main main"));
}

TEST(String, Numbers)
{
  EXPECT_EQ(String::number(2), String("2"));
  EXPECT_EQ(String::number(-1), String("-1"));
  // An unsigned 32-bit value is not widened with its sign: 2^32 - 1 gives eight digits, not
  // sixteen.
  EXPECT_EQ(String::number(4294967295u, 16), String("ffffffff"));
  // Other bases show the value sign-extended to 64 bits.
  EXPECT_EQ(String::number(-255, 16), String("ffffffffffffff01"));
  EXPECT_EQ(String::number(std::int64_t{-9000000000}), String("-9000000000"));
  // The largest 64-bit value; passing through a signed type would print -1.
  EXPECT_EQ(String::number(std::uint64_t{18446744073709551615u}), String("18446744073709551615"));
  EXPECT_EQ(String::number(1.5, 'f', 2), String("1.50"));
  EXPECT_EQ(String::number(0.25), String("0.25"));
}

TEST(String, PlaceMarkers)
{
  EXPECT_EQ(String("Thread '%1' has been registered (%2).").arg(String("Main"), String("1")),
            String("Thread 'Main' has been registered (1)."));
  // One pass: a marker that arrives inside an argument stays.
  EXPECT_EQ(String("%1 %2").arg(String("%2"), String("x")), String("%2 x"));
  // Two passes differ from one: the first gives "%2 %2", and the second then replaces both markers
  // with "x".
  EXPECT_EQ(String("%1 %2").arg(String("%2")).arg(String("x")), String("x x"));
  // A single argument goes to the lowest marker present, at each place it occurs; %2 stays for a
  // later call.
  EXPECT_EQ(String("%2-%1-%1").arg(String("a")), String("%2-a-a"));
  EXPECT_EQ(String("%3 %1 %2").arg(String("a"), String("b"), String("c")), String("c a b"));
}

TEST(String, Streams)
{
  std::ostringstream out;
  out << String("a\xE9") << String() << String(u"\u20AC");
  EXPECT_EQ(out.str(), "a\xE9?");

  // Reading skips leading blanks and stops at the next one, and the byte 0xE9 is taken as Latin-1.
  std::istringstream in("  first\xE9 second");
  String word;
  in >> word;
  EXPECT_EQ(word, String(u"first\u00E9"));
  in >> word;
  EXPECT_EQ(word, String("second"));
  in >> word;
  // The third read finds no word: it clears the "second" left from before and sets the stream's
  // fail state.
  EXPECT_TRUE(word.isEmpty());
  EXPECT_TRUE(in.fail());
}

} // namespace string_test
