// The binary form of one record, its field readers and writers, and the text
// columns.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>

namespace binary_form_test {

using namespace ov::eod;
using posekit::test::bytesOf;
using posekit::test::checkMessage;
using posekit::test::hexBytes;
using posekit::test::PayloadRecord;
using posekit::test::serialized;

// Pins the header layout: an id byte, then a 2-byte big-endian payload size, or FF FF followed by
// a 4-byte size. Each record is also read back, so writer and reader are held to the same two
// forms.
TEST(RecordHeader, ShortAndLongSizeForms)
{
  struct Case
  {
    std::uint32_t payload;
    const char* header;
    std::uint32_t totalSize;
  };
  // 65534 is the largest payload with the short form: 3 + 65534 = 65537 bytes. 65535 would itself
  // be FF FF, the mark of the long form, so it already takes the 7-byte header: 7 + 65535 = 65542.
  // 70000 is 0x00011170.
  const Case cases[] = {
      {0, "C8 00 00", 3},
      {65534, "C8 FF FE", 65537},
      {65535, "C8 FF FF 00 00 FF FF", 65542},
      {70000, "C8 FF FF 00 01 11 70", 70007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const PayloadRecord record(c.payload);
    const std::vector<char> bytes = serialized(record);
    EXPECT_EQ(record.totalSize(), c.totalSize);
    ASSERT_EQ(bytes.size(), c.totalSize);
    const std::size_t header_size = c.totalSize - c.payload;
    EXPECT_EQ(hexBytes({bytes.begin(), bytes.begin() + header_size}), c.header);

    PayloadRecord back;
    // The test record consumes as many payload bytes as it is told here, so the number has to
    // match the header for the read to succeed.
    back.setReadSize(c.payload);
    std::int32_t pos = 0;
    std::uint32_t status = 0;
    back.unSerialize(bytes, pos, status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(pos, static_cast<std::int32_t>(bytes.size()));
  }
}

TEST(RecordHeader, SerializeAppendsAndKeepsWhatTheBufferHeld)
{
  std::vector<char> buffer = bytesOf({0xAA, 0xBB});
  PayloadRecord(2).serialize(buffer);
  PayloadRecord(1).serialize(buffer);
  // After the two old bytes come C8 00 02 with payload 00 01, then C8 00 01 with payload 00.
  EXPECT_EQ(hexBytes(buffer), "AA BB C8 00 02 00 01 C8 00 01 00");
}

TEST(BinaryFields, NumbersAreBigEndianAndReadBack)
{
  std::vector<char> buffer;
  writeField(buffer, std::int32_t{5});
  EXPECT_EQ(hexBytes(buffer), "00 00 00 05");
  buffer.clear();
  // 258 is 1 · 256 + 2, so its two low bytes differ and reveal the byte order.
  writeField(buffer, std::uint64_t{258});
  EXPECT_EQ(hexBytes(buffer), "00 00 00 00 00 00 01 02");
  buffer.clear();
  writeField(buffer, 1.0);
  EXPECT_EQ(hexBytes(buffer), "3F F0 00 00 00 00 00 00");
  buffer.clear();
  writeField(buffer, 1.0f);
  writeField(buffer, std::int16_t{-2});
  writeField(buffer, std::uint8_t{0x81});
  writeField(buffer, true);
  // 1.0f is 3F800000 in IEEE 754 and -2 is FFFE in two's complement. The widths 4 + 2 + 1 + 1 give
  // the 8 that pos must reach below.
  EXPECT_EQ(hexBytes(buffer), "3F 80 00 00 FF FE 81 01");

  std::int32_t pos = 0;
  float f = 0;
  std::int16_t s = 0;
  std::uint8_t u = 0;
  bool b = false;
  readField(buffer, pos, f);
  readField(buffer, pos, s);
  readField(buffer, pos, u);
  readField(buffer, pos, b);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(u, 0x81);
  EXPECT_TRUE(b);
  EXPECT_EQ(pos, 8);

  // Any nonzero byte is true.
  const std::vector<char> two = bytesOf({2});
  pos = 0;
  b = false;
  readField(two, pos, b);
  EXPECT_TRUE(b);

  // The widths a caller passes by hand.
  const std::int64_t wide = -3;
  buffer.clear();
  // The pointer form is told the width separately, so it has to match the size of the variable
  // behind it.
  writeBuffer(buffer, &wide, 8);
  EXPECT_EQ(hexBytes(buffer), "FF FF FF FF FF FF FF FD");
  std::int64_t back = 0;
  pos = 0;
  readBuffer(buffer, pos, &back, 8);
  EXPECT_EQ(back, -3);
}

TEST(BinaryFields, StringsAndByteArrays)
{
  std::vector<char> buffer;
  writeBuffer(buffer, std::string("abc"));
  writeBuffer(buffer, std::string());
  // An empty string still takes its zero byte, so the buffer holds 3 + 1 + 1 = 5 bytes.
  EXPECT_EQ(hexBytes(buffer), "61 62 63 00 00");

  std::int32_t pos = 0;
  // The preset text shows that reading replaces the string instead of appending to it.
  std::string text = "x";
  readBuffer(buffer, pos, text);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(pos, 4);
  readBuffer(buffer, pos, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(pos, 5);

  unsigned char array[3] = {};
  // Byte arrays pay no heed to terminators: from position 1 the three bytes are 'b', 'c' and the
  // zero byte, which ends at position 4.
  pos = 1;
  readBuffer(buffer, pos, array, 3);
  EXPECT_EQ(array[0], 'b');
  EXPECT_EQ(array[2], 0);
  EXPECT_EQ(pos, 4);
  readBuffer(buffer, pos, array, 0);
  EXPECT_EQ(pos, 4);
}

// Separates two kinds of refusal: a wrong argument raises std::invalid_argument, while a buffer
// that does not hold what is asked for raises SerializableError. argumentError says which one a
// case expects.
TEST(BinaryFields, RefusalsLeaveThePositionUnchanged)
{
  const std::vector<char> three = bytesOf({1, 2, 3});
  const std::vector<char> unterminated = bytesOf({'a', 'b'});
  struct Case
  {
    const char* what;
    std::function<void(std::int32_t&)> call;
    std::int32_t start;
    bool argumentError;
    const char* message;
  };
  std::vector<char> out;
  std::uint32_t value = 0;
  std::string text;
  unsigned char array[4];
  // Width 3 is refused even though three bytes are present, so it is the width that counts and not
  // the data. A string read from position 9 of a two-byte buffer gets the same message as one
  // without a terminator.
  const Case cases[] = {
      {"write width 3", [&](std::int32_t&) { writeBuffer(out, &value, 3); }, 0, true,
       "num_bytes should be one of 1, 2, 4 or 8"},
      {"read width 3", [&](std::int32_t& p) { readBuffer(three, p, &value, 3); }, 0, true,
       "num_bytes should be one of 1, 2, 4 or 8"},
      {"4 bytes with 3 left", [&](std::int32_t& p) { readBuffer(three, p, &value, 4); }, 0,
       false, "Serializable::checkReadPos() - Attempt to read past end of buffer."},
      {"1 byte at the end", [&](std::int32_t& p) { readBuffer(three, p, array, 1); }, 3, false,
       "Serializable::checkReadPos() - Attempt to read past end of buffer."},
      {"negative position", [&](std::int32_t& p) { readBuffer(three, p, &value, 1); }, -1, true,
       "read_pos is negative"},
      {"negative string position", [&](std::int32_t& p) { readBuffer(three, p, text); }, -1,
       true, "read_pos is negative"},
      {"no terminator", [&](std::int32_t& p) { readBuffer(unterminated, p, text); }, 0, false,
       "Serializable::readBuffer() - Missing terminator for string."},
      {"string past the end", [&](std::int32_t& p) { readBuffer(unterminated, p, text); }, 9,
       false, "Serializable::readBuffer() - Missing terminator for string."},
      {"null array", [&](std::int32_t& p) { readBuffer(three, p, static_cast<unsigned char*>(nullptr), 1); }, 0, true,
       "array is NULL"},
      {"negative size position",
       [&](std::int32_t& p) { readDataSize(three, p, nullptr); }, -2, true,
       "read_pos is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t pos = c.start;
    try {
      c.call(pos);
      // Recorded as a failure without throwing, so the checks after the handlers still run for
      // this case.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.argumentError);
      EXPECT_EQ(checkMessage(e.what()), c.message);
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind("eod\\serializable:", 0), 0u) << e.what();
    } catch (const SerializableError& e) {
      EXPECT_FALSE(c.argumentError);
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(pos, c.start);
    // Only the write case touches out; a refused width must not leave part of a number behind.
    EXPECT_TRUE(out.empty());
  }
}

TEST(BinaryFields, DataSizeField)
{
  struct Case
  {
    std::vector<char> bytes;
    bool read;
    std::uint32_t size;
  };
  // A size is read only if the field is complete and as many bytes as it announces follow. 00 05
  // fails with four bytes behind it and succeeds with five. After FF FF the size takes four more
  // bytes, and a small value such as 2 is accepted there as well.
  const Case cases[] = {
      {bytesOf({0x00}), false, 0},
      {bytesOf({0x00, 0x00}), true, 0},
      {bytesOf({0x00, 0x05, 1, 2, 3, 4}), false, 0},
      {bytesOf({0x00, 0x05, 1, 2, 3, 4, 5}), true, 5},
      {bytesOf({0xFF, 0xFF, 0x00, 0x00}), false, 0},
      {bytesOf({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 1}), false, 0},
      {bytesOf({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 1, 2}), true, 2},
      // A size that no 32-bit read position reaches.
      {bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexBytes(c.bytes));
    std::int32_t pos = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(readDataSize(c.bytes, pos, &size), c.read);
    if (c.read) {
      EXPECT_EQ(size, c.size);
      // The position ends just behind the size field: 7 bytes with size 5 give 2, and 8 bytes with
      // size 2 give 6.
      EXPECT_EQ(pos, static_cast<std::int32_t>(c.bytes.size() - c.size));
    }
  }
}

// padLeft returns a text longer than the width whole, so code that writes a fixed field has to cut
// it first. trimLeft drops leading blanks only; inner and trailing ones stay.
TEST(BinaryFields, NameFieldPadding)
{
  EXPECT_EQ(padLeft("abc", 7), "    abc");
  EXPECT_EQ(padLeft("abcdefghij", 7), "abcdefghij");
  EXPECT_EQ(padLeft("", 2), "  ");
  EXPECT_EQ(trimLeft("   ab c "), "ab c ");
  EXPECT_EQ(trimLeft("    "), "");
  EXPECT_EQ(trimLeft(padLeft("name", 7)), "name");
}

TEST(TextColumns, FixedWidthCells)
{
  std::ostringstream out;
  writeValue(out, 3.5);
  // A cell is the value set to the right in 15 places plus a blank: 12 + 3 + 1 = 16 characters.
  EXPECT_EQ(out.str(), std::string(12, ' ') + "3.5 ");
  EXPECT_EQ(out.str().size(), 16u);

  out.str("");
  writeColumnName(out, "FRAME_NUM");
  // Above the int32 maximum of 2147483647, so a signed conversion on the way would show up as a
  // negative number.
  writeValue(out, std::uint32_t{4000000000u});
  writeValue(out, std::int16_t{-7});
  writeValue(out, true);
  writeValue(out, "name");
  EXPECT_EQ(out.str(), "      FRAME_NUM      4000000000              -7               1 "
                       "           name ");
}

// Covers both output forms: an invalid record must leave the bytes already in a buffer alone, and
// a stream in a failed state must receive nothing.
TEST(Serialize, RefusalsWriteNothing)
{
  posekit::test::EmptyComposite invalid;
  invalid.setValid(false);
  std::vector<char> buffer = bytesOf({7});
  try {
    invalid.serialize(buffer);
    ADD_FAILURE() << "no exception";
  } catch (const SerializableError& e) {
    EXPECT_STREQ(e.what(), "Serializable::serialize() - trying to serialize invalid object.");
  }
  EXPECT_EQ(hexBytes(buffer), "07");

  // A stream buffer that counts what reaches it.
  struct CountingBuffer : std::streambuf
  {
    // A stream may pass bytes on in blocks through xsputn or singly through overflow, so both add
    // to the count. The buffer sets up no put area, hence no byte slips past them.
    std::streamsize written = 0;
    std::streamsize xsputn(const char*, std::streamsize n) override { return written += n, n; }
    int overflow(int c) override { return ++written, c; }
  };
  CountingBuffer sink;
  std::ostream out(&sink);
  // The sink itself works; only the state of the stream is bad, so the refusal must come from
  // checking that state.
  out.setstate(std::ios::failbit);
  try {
    PayloadRecord(4).serialize(out);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(checkMessage(e.what()), "output_stream not valid");
  }
  EXPECT_EQ(sink.written, 0);

  out.clear();
  PayloadRecord(4).serialize(out);
  // 3 header bytes and 4 payload bytes.
  EXPECT_EQ(sink.written, 7);
}

// Runs both reading forms on the same bad streams. The form with a status argument reports a code;
// the one without returns false when data is missing and throws when the payload does not fit its
// announced size.
TEST(UnSerialize, StatusTableLeavesThePosition)
{
  // Each stream starts with two bytes of an earlier record, so that an
  // unchanged position is not simply 0.
  struct Case
  {
    const char* what;
    std::vector<char> bytes;
    std::uint32_t readSize;
    std::uint32_t status;
    bool throwingFormReads;
  };
  // The first three streams are incomplete, which more data could cure. The last two hold a whole
  // record, but the reader takes 9 bytes of an announced 10, or wants 3 where 2 are left.
  const Case cases[] = {
      {"2 bytes left", bytesOf({0xEE, 0xEE, 0xC8, 0x00}), 0, STATUS_INSUFFICIENT_DATA, false},
      {"size 10 with 9 payload bytes",
       bytesOf({0xEE, 0xEE, 0xC8, 0x00, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8}), 10,
       STATUS_INSUFFICIENT_DATA, false},
      {"long size cut short", bytesOf({0xEE, 0xEE, 0xC8, 0xFF, 0xFF, 0x00, 0x00}), 0,
       STATUS_INSUFFICIENT_DATA, false},
      {"reader consumes 9 of 10",
       bytesOf({0xEE, 0xEE, 0xC8, 0x00, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 9,
       STATUS_READ_ERROR, true},
      {"reader runs past the end",
       bytesOf({0xEE, 0xEE, 0xC8, 0x00, 0x02, 0, 1}), 3, STATUS_READ_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadRecord record;
    record.setReadSize(c.readSize);
    std::int32_t pos = 2;
    std::uint32_t status = 0;
    record.unSerialize(c.bytes, pos, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(pos, 2);

    // Set again so that the second form starts from a known place whatever the first one did.
    pos = 2;
    if (c.throwingFormReads) {
      EXPECT_THROW(record.unSerialize(c.bytes, pos), SerializableError);
    } else {
      EXPECT_FALSE(record.unSerialize(c.bytes, pos));
    }
    EXPECT_EQ(pos, 2);
  }
}

TEST(UnSerialize, PayloadSizeMismatchInTheThrowingForm)
{
  const std::vector<char> bytes = bytesOf({0xC8, 0x00, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  PayloadRecord record;
  // One less than the 10 bytes announced by 00 0A, and all 10 are present, so the mismatch is the
  // only thing wrong.
  record.setReadSize(9);
  std::int32_t pos = 0;
  try {
    record.unSerialize(bytes, pos);
    ADD_FAILURE() << "no exception";
  } catch (const SerializableError& e) {
    EXPECT_STREQ(e.what(), "Serializable::unSerialize() - data_size in header wrong.");
  }
  // pos is deliberately not reset: a successful read from here also shows that the throw left it
  // at 0. The record then ends at 3 + 10 = 13.
  record.setReadSize(10);
  EXPECT_TRUE(record.unSerialize(bytes, pos));
  EXPECT_EQ(pos, 13);
}

TEST(UnSerialize, WrongIdOrNegativePositionThrowsInBothForms)
{
  // C9 differs from the C8 that PayloadRecord writes, and the empty payload leaves nothing else to
  // object to.
  const std::vector<char> bytes = bytesOf({0xC9, 0x00, 0x00});
  PayloadRecord record;
  std::int32_t pos = 0;
  std::uint32_t status = 0;
  const char* wrong_id =
      "Serializable::unSerialize() - objectid in buffer does not match this object.";
  try {
    record.unSerialize(bytes, pos, status);
    ADD_FAILURE() << "no exception";
  } catch (const SerializableError& e) {
    EXPECT_STREQ(e.what(), wrong_id);
  }
  try {
    record.unSerialize(bytes, pos);
    ADD_FAILURE() << "no exception";
  } catch (const SerializableError& e) {
    EXPECT_STREQ(e.what(), wrong_id);
  }
  // A wrong id is reported by exception even in the status form, so status still has its initial
  // value.
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pos, 0);

  // A negative position is a caller's mistake and raises std::invalid_argument, unlike the wrong
  // id, which is a fault in the data.
  pos = -1;
  try {
    record.unSerialize(bytes, pos, status);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(checkMessage(e.what()), "negative read_pos");
  }
  EXPECT_THROW(record.unSerialize(bytes, pos), std::invalid_argument);
}

TEST(Errors, NamesOfTheErrorClasses)
{
  const SerializableError error("text");
  // The call through a base reference shows that errorName is virtual and follows the real class
  // of the error.
  const EODError& base = error;
  EXPECT_STREQ(base.errorName(), "SerializableError");
  EXPECT_STREQ(EODError("x").errorName(), "EODError");
  EXPECT_STREQ(base.what(), "text");
}

} // namespace binary_form_test
