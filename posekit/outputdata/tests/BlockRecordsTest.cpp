// The compressed block, which carries bytes as they are, and the stream token.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/CompressedSerializable.h"
#include "posekit/outputdata/CompressedSerializableToken.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

namespace block_records_test {

using namespace ov::eod;
using namespace posekit::test;

using Texts = std::vector<std::string>;

TEST(CompressedSerializable, CarriesItsBytesAsTheyAre)
{
  CompressedSerializable empty;
  EXPECT_TRUE(empty.isValid());
  EXPECT_TRUE(empty.isUniqueSubObject());
  // Id 5F is 95, then come a two-byte payload size of 4 and the four-byte data size, 0.
  EXPECT_EQ(hexBytes(serialized(empty)), "5F 00 04 00 00 00 00");
  EXPECT_EQ(columnCells(empty), (Texts{"DATA_SIZE"}));
  EXPECT_EQ(valueCells(empty), (Texts{"0"}));

  // 70000 bytes take the long header form.
  std::vector<char> data(70000);
  // 13 is odd, so each full run of 256 bytes takes on every byte value once, zero included.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 13);
  CompressedSerializable block;
  block.setData(data);
  EXPECT_EQ(block.dataSize(), 70004u);
  const std::vector<char> bytes = serialized(block);
  // FF FF in the size field announces a four-byte size. 0x11174 is 70004, the whole payload, and
  // 0x11170 is 70000, the data without its own four size bytes.
  EXPECT_EQ(hexBytes({bytes.begin(), bytes.begin() + 11}), "5F FF FF 00 01 11 74 00 01 11 70");
  EXPECT_EQ(valueCells(block), (Texts{"70000"}));
  const auto back = readBack<CompressedSerializable>(block);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data(), data);
}

TEST(CompressedSerializable, ReadingChecksTheSizeAgainstTheBytesLeft)
{
  // Sizes beyond the 9 bytes after them.
  for (const std::uint32_t size : {10u, 0xFFFFFFFFu}) {
    // 10 is one more than the bytes left, and 0xFFFFFFFF would turn into -1 if it were taken as a
    // signed number.
    SCOPED_TRACE(size);
    std::vector<char> payload;
    writeField(payload, size);
    payload.insert(payload.end(), 9, 'x');
    const std::vector<char> bytes = recordBytes(CompressedSerializable::OBJECT_ID, payload);
    CompressedSerializable block;
    std::int32_t pos = 0;
    EXPECT_EQ(serializableRefusal([&] { block.unSerialize(bytes, pos); }),
              "data_size in header exceeds amount of data in buffer");
    EXPECT_TRUE(block.data().empty());
    // A refused read leaves the position at the start of the record, so the caller can still tell
    // where it failed.
    EXPECT_EQ(pos, 0);
  }

  // Reading appends to what the block holds.
  CompressedSerializable block;
  block.setData({'a', 'b'});
  // 95 is the block's object id, and 0 0 0 2 is the data size, high byte first.
  const std::vector<char> two = recordBytes(95, bytesOf({0, 0, 0, 2, 'c', 'd'}));
  std::int32_t pos = 0;
  ASSERT_TRUE(block.unSerialize(two, pos));
  EXPECT_EQ(block.data(), (std::vector<char>{'a', 'b', 'c', 'd'}));
}

TEST(CompressedSerializable, ReachesACompositeOnlyByReading)
{
  EngineOutputData root;
  // Adding by hand checks the type of the object. Reading a stream does not go through that check,
  // which is how the block below gets into a root.
  EXPECT_EQ(serializableRefusal([&] {
              root.addSubObject(
                  std::shared_ptr<CompressedSerializable>(new CompressedSerializable));
            }),
            "EngineOutputBase::addSubObject - object not derived from EngineOutputBase");
  const std::vector<char> block = recordBytes(95, bytesOf({0, 0, 0, 1, 0x7F}));
  // Id 9 is the root record. Its own field is the frame number, 4, and the block follows as its
  // one sub-record.
  const std::vector<char> bytes = recordBytes(9, compositePayload(bytesOf({0, 0, 0, 4}), {block}));
  std::int32_t pos = 0;
  const auto read = std::dynamic_pointer_cast<EngineOutputData>(
      SerializableFactory::instance().newObject(bytes, pos));
  ASSERT_TRUE(read);
  const auto held = read->subObject<CompressedSerializable>(CompressedSerializable::OBJECT_ID);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->data(), (std::vector<char>{0x7F}));
  EXPECT_EQ(serialized(*read), bytes);
}

TEST(CompressedSerializableToken, SeveralFitInOneRootRecord)
{
  CompressedSerializableToken token;
  // A new token has stream id -1, written as four FF bytes.
  EXPECT_EQ(hexBytes(fieldBytes(token)), "FF FF FF FF");
  EXPECT_FALSE(token.isUniqueSubObject());
  EXPECT_EQ(columnCells(token), (Texts{"STREAM_ID"}));
  EXPECT_EQ(valueCells(token), (Texts{"-1"}));

  EngineOutputData root;
  for (const std::int32_t id : {3, 4})
    root.addNewSubObject<CompressedSerializableToken>(CompressedSerializableToken::OBJECT_ID)
        ->setStreamId(id);
  EXPECT_EQ(root.numSubObjects(CompressedSerializableToken::OBJECT_ID), 2);
  const auto back = readBack<EngineOutputData>(root);
  ASSERT_TRUE(back);
  // 96 is the token's object id and 1 a zero-based index, so this is the token added second.
  EXPECT_EQ(back->subObject<CompressedSerializableToken>(96, 1)->streamId(), 4);
  // The root's own frame number, 0, comes before the cells of its sub-records.
  EXPECT_EQ(valueCells(*back), (Texts{"0", "3", "4"}));
}

} // namespace block_records_test
