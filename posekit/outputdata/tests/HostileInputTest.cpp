// Outside bytes: records cut at every point, nesting beyond the limit, and
// the inputs kept from fuzzing.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/tests/RecordStreamCheck.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace hostile_input_test {

using namespace ov::eod;
using namespace posekit::test;

/// A root record with records nested three levels deep.
std::vector<char> nestedRecord()
{
  EngineOutputData root;
  root.setFrameNumber(3);
  const auto value = make<ValueRecord>(5);
  value->addSubObject(make<EmptyComposite>());
  root.addSubObject(value);
  root.addSubObject(make<RepeatableRecord>(1));
  // Built from the innermost record outwards, so each one is complete when its parent takes it.
  // This branch is the deepest: root, inner root, value record, repeatable record.
  const auto inner = make<EngineOutputData>();
  const auto inner_value = make<ValueRecord>(6);
  inner_value->addSubObject(make<RepeatableRecord>(2));
  inner->addSubObject(inner_value);
  root.addSubObject(inner);
  return serialized(root);
}

// Reads the bytes with both forms of the factory call. The status form must return null, give a
// reason and leave the position at 0; the throwing form then starts from that same position.
void expectRefused(const std::vector<char>& bytes)
{
  const SerializableFactory& factory = SerializableFactory::instance();
  std::int32_t pos = 0;
  std::uint32_t status = 0;
  EXPECT_EQ(factory.newObjectWithStatus(bytes, pos, status), nullptr);
  // Either bit will do: a cut may be noticed as missing bytes or as a failed read further in.
  EXPECT_NE(status & (STATUS_INSUFFICIENT_DATA | STATUS_READ_ERROR), 0u);
  EXPECT_EQ(pos, 0);
  EXPECT_THROW(factory.newObject(bytes, pos), SerializableError);
}

TEST(HostileInput, EveryCutOfANestedRecordIsRefused)
{
  registerTestRecords();
  struct Stream
  {
    const char* what;
    std::vector<char> whole;
  };
  const Stream streams[] = {
      {"nested test records", nestedRecord()},
      {"full frame", serialized(*fullFrame())},
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.what);
    const std::vector<char>& whole = stream.whole;
    // The skip of 3 bytes below relies on a header of one id byte and a two-byte size, so the
    // streams must stay small enough for that form.
    ASSERT_LT(whole.size(), 0xFFFFu);
    // Starts with the empty stream and stops one byte short of the whole record, which would be
    // accepted.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE("prefix of " + std::to_string(length));
      expectRefused({whole.begin(), whole.begin() + length});
    }
    const std::vector<char> payload(whole.begin() + 3, whole.end());
    for (std::size_t cut = 0; cut < payload.size(); ++cut) {
      SCOPED_TRACE("payload cut at " + std::to_string(cut));
      // The outer header is written anew for the shortened payload, so its size agrees with the
      // bytes present and the cut has to be noticed by the fields or sub-records inside.
      expectRefused(recordBytes(9, {payload.begin(), payload.begin() + cut}));
    }
  }
}

/// Empty composites nested `levels` deep, each level announcing `count`
/// sub-records of which only the nested one is there; the innermost has no
/// count byte when `unreadable`.
std::vector<char> nestedComposites(std::size_t levels, std::uint8_t count = 1,
                                   bool unreadable = false)
{
  // Payload sizes, innermost first. They are worked out before writing because each header goes
  // ahead of its payload. With three-byte headers, three levels give 2, then 2 + 3 + 2 = 7, then 2
  // + 3 + 7 = 12. At least one level is required.
  std::vector<std::uint32_t> sizes(levels);
  sizes[0] = unreadable ? 1 : 2;
  for (std::size_t k = 1; k < levels; ++k)
    sizes[k] = 2 + headerSize(sizes[k - 1]) + sizes[k - 1];
  std::vector<char> bytes;
  // Writes from the outermost level inwards; testing before the decrement lets the unsigned index
  // stop after 0.
  for (std::size_t k = levels; k-- > 0;) {
    bytes.push_back(static_cast<char>(EmptyComposite::OBJECT_ID));
    writeDataSize(bytes, sizes[k]);
    bytes.push_back(1);
    if (k > 0)
      bytes.push_back(static_cast<char>(count));
    else if (!unreadable)
      bytes.push_back(0);
  }
  return bytes;
}

TEST(HostileInput, NestingIsLimitedBelowTheRecordBeingRead)
{
  registerTestRecords();
  const SerializableFactory& factory = SerializableFactory::instance();
  const int deepest = SerializableComposite::maxReadNesting + 1;

  // The record and 16 levels below it read and write back unchanged.
  const std::vector<char> limit = nestedComposites(deepest);
  std::int32_t pos = 0;
  const auto record = factory.newObject(limit, pos);
  ASSERT_TRUE(record);
  EXPECT_EQ(serialized(*record), limit);

  const char* too_deep = "SerializableComposite::readFromBuffer() - records nested too deeply";
  // One level too many, and a depth at which a reader descending to the end would need 100000
  // nested calls.
  for (const std::size_t levels : {std::size_t(deepest + 1), std::size_t(100000)}) {
    SCOPED_TRACE(levels);
    const std::vector<char> bytes = nestedComposites(levels);
    pos = 0;
    std::uint32_t status = 0;
    EXPECT_EQ(factory.newObjectWithStatus(bytes, pos, status), nullptr);
    // Exact here, unlike in expectRefused: the stream is complete, so missing data must not be
    // reported.
    EXPECT_EQ(status, STATUS_READ_ERROR);
    EXPECT_EQ(pos, 0);

    EmptyComposite top;
    try {
      top.unSerialize(bytes, pos);
      ADD_FAILURE() << "no exception";
    } catch (const SerializableError& e) {
      EXPECT_STREQ(e.what(), too_deep);
    }
  }
}

TEST(HostileInput, AFailedSubRecordIsNotReadAgainAtEveryLevel)
{
  // Every level announces 255 sub-records and the innermost is unreadable:
  // reading the failed one again for each announced record would take
  // 255^16 reads.
  registerTestRecords();
  // If this rule broke, the test would run on without end rather than fail an expectation.
  expectRefused(nestedComposites(SerializableComposite::maxReadNesting + 1, 255, true));
}

TEST(HostileInput, KeptInputsKeepTheStreamProperty)
{
  registerTestRecords();
  std::vector<std::filesystem::path> files;
  for (const char* folder : {PK_TEST_SOURCE_DIR "/fuzz-regressions",
                             PK_TEST_SOURCE_DIR "/../../../fuzz/OutputRecordSeeds"}) {
    // Iterating over a folder that does not exist would throw.
    if (!std::filesystem::exists(folder))
      continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      files.push_back(entry.path());
  }
  // Without this, finding no inputs would pass unnoticed.
  ASSERT_FALSE(files.empty());
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(checkRecordStream(bytes), "");
  }
  // The generated streams too.
  EXPECT_EQ(checkRecordStream(nestedRecord()), "");
  // Deeper than the reading limit: a refusal with a reason also keeps the property.
  EXPECT_EQ(checkRecordStream(nestedComposites(40)), "");
  EXPECT_EQ(checkRecordStream(serialized(*fullFrame())), "");
}

} // namespace hostile_input_test
