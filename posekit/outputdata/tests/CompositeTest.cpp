// Composite records: insertion rules, map order, copies, invalid sub-records,
// selection by id, and reading nested records back.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace composite_test {

using namespace ov::eod;
using namespace posekit::test;

class CompositeTest : public ::testing::Test
{
protected:
  // Runs before each test of the fixture, because the factory can only create the test records,
  // ids 200 and up, once they are registered.
  void SetUp() override { registerTestRecords(); }
};

TEST_F(CompositeTest, EmptyRecordPayloadIsValidByteAndCount)
{
  // CB is id 203, 00 02 the payload size, then the valid byte 1 and a sub-record count of 0.
  EXPECT_EQ(hexBytes(serialized(EmptyComposite())), "CB 00 02 01 00");
  EXPECT_EQ(columnLine(EmptyComposite()), "");
}

TEST_F(CompositeTest, InsertionRules)
{
  EngineOutputData root;
  const auto value = make<ValueRecord>(1);
  root.addSubObject(value);
  EXPECT_EQ(serializableRefusal([&] { root.addSubObject(make<ValueRecord>(2)); }),
            "SerializableComposite::addSubObject - Sub-object already exists in this composite");
  // A root may hold other roots. The clone is a separate object, taken before the insertion, so
  // the root does not end up containing itself.
  EXPECT_NO_THROW(root.addSubObject(std::shared_ptr<Serializable>(root.clone())));
  // The check against self-insertion compares objects, not ids: a different root with the same id
  // was accepted just above.
  const auto self = make<EngineOutputData>();
  EXPECT_EQ(serializableRefusal([&] { self->addSubObject(self); }),
            "SerializableComposite::addSubObject - Attempted to add a SerializableComposite "
            "object to itself");
  EXPECT_EQ(serializableRefusal([&] { root.addSubObject(make<PayloadRecord>(1)); }),
            "EngineOutputBase::addSubObject - object not derived from EngineOutputBase");
  // A null pointer is ignored without an exception, and the id list below shows no entry for it.
  root.addSubObject(nullptr);

  // One unique record and one root record (repeatable); the refused ones left
  // nothing behind.
  EXPECT_EQ(idsOf(root), (std::vector<int>{201, 9}));
  // The composite shares ownership of the very object it was given, and the refused second value
  // record did not replace it.
  EXPECT_EQ(root.subObject(ValueRecord::OBJECT_ID), value);
}

TEST_F(CompositeTest, RepeatedRecordsKeepTheirOrderUpTo255)
{
  // The number of sub-records is written as one byte, so 255 is the most a composite can hold.
  EngineOutputData root;
  for (int i = 0; i < 255; ++i)
    root.addSubObject(make<RepeatableRecord>(i));
  EXPECT_EQ(root.numSubObjects(RepeatableRecord::OBJECT_ID), 255);
  // The limit counts all sub-records together, not those of one id: this record has an id that is
  // not in the root yet and is refused all the same.
  EXPECT_EQ(serializableRefusal([&] { root.addSubObject(make<EmptyComposite>()); }),
            "SerializableComposite::addSubObject - Too many sub-objects");
  // The refusal must not leave an empty entry for the new id behind.
  EXPECT_FALSE(root.hasSubObject(EmptyComposite::OBJECT_ID));
  for (int i : {0, 1, 254})
    EXPECT_EQ(root.subObject<RepeatableRecord>(RepeatableRecord::OBJECT_ID, i)->value(), i);

  // The count byte carries all 255 and they read back in order.
  std::vector<char> bytes = serialized(root);
  std::int32_t pos = 0;
  const auto back =
      std::dynamic_pointer_cast<EngineOutputData>(SerializableFactory::instance().newObject(bytes, pos));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->numSubObjects(RepeatableRecord::OBJECT_ID), 255);
  EXPECT_EQ(back->subObject<RepeatableRecord>(RepeatableRecord::OBJECT_ID, 254)->value(), 254);
}

TEST_F(CompositeTest, MapOrderComparesIdsAsSignedBytes)
{
  // Ids from 128 up count as negative, id minus 256, so 201 (-55) sorts first and 9 comes last
  // although it is the smallest unsigned number. The records are added in a mixed order to show
  // that insertion order matters only between equal ids.
  EngineOutputData root;
  root.addSubObject(make<VersionThree>());    // 213 = -43
  root.addSubObject(make<EngineOutputData>()); // 9
  root.addSubObject(make<RepeatableRecord>(1)); // 202 = -54
  root.addSubObject(make<ValueRecord>());      // 201 = -55
  root.addSubObject(make<RepeatableRecord>(2));
  root.addSubObject(make<EmptyComposite>()); // 203 = -53
  EXPECT_EQ(idsOf(root), (std::vector<int>{201, 202, 202, 203, 213, 9}));
  // The index counts within one id and starts at 0, so index 1 is the record added second, with
  // value 2.
  EXPECT_EQ(root.subObject<RepeatableRecord>(202, 1)->value(), 2);

  // The sub-records are written in that order.
  const std::vector<char> bytes = serialized(root);
  std::vector<int> written;
  // The header is one id byte and two size bytes. The payload starts with one valid byte, four
  // bytes of frame number and one count byte, so the first sub-record begins at offset 9.
  std::int32_t pos = 3 + 6; // header, valid byte, frame number, count byte
  while (pos < static_cast<std::int32_t>(bytes.size())) {
    written.push_back(static_cast<unsigned char>(bytes[pos]));
    std::int32_t p = pos + 1;
    std::uint32_t size = 0;
    // This moves p past the size field, whichever form it has, so p plus the size is the start of
    // the next sub-record.
    ASSERT_TRUE(readDataSize(bytes, p, &size));
    pos = p + static_cast<std::int32_t>(size);
  }
  EXPECT_EQ(written, idsOf(root));
}

TEST_F(CompositeTest, LookupAndRemoval)
{
  EngineOutputData root;
  const auto first = make<RepeatableRecord>(1);
  const auto second = make<RepeatableRecord>(2);
  root.addSubObject(first);
  root.addSubObject(second);
  // With two records the valid indexes are 0 and 1. An index past the end gives null, as does an
  // id that is absent.
  EXPECT_EQ(root.subObject(202, 2), nullptr);
  EXPECT_EQ(root.subObject(201), nullptr);
  EXPECT_FALSE(root.hasSubObject(201));
  EXPECT_EQ(root.numSubObjects(201), 0);

  // Removing at an index that does not exist returns null and changes nothing.
  EXPECT_EQ(root.removeSubObject(202, 5), nullptr);
  // Without an index the first record of the id goes. The second one then moves up to index 0,
  // where the next line finds it.
  EXPECT_EQ(root.removeSubObject(202), first);
  EXPECT_EQ(root.subObject(202), second);
  EXPECT_EQ(root.numSubObjects(202), 1);
  root.clearSubObjects();
  EXPECT_TRUE(root.allSubObjects().empty());
}

TEST_F(CompositeTest, TypedAccessAndCreationThroughTheFactory)
{
  EngineOutputData root;
  const auto value = root.addNewSubObject<ValueRecord>(ValueRecord::OBJECT_ID);
  ASSERT_TRUE(value);
  EXPECT_EQ(root.subObject(ValueRecord::OBJECT_ID), value);
  // ensureSubObject returns the record already there and creates one only when the id is absent,
  // as the two calls for the empty composite show.
  EXPECT_EQ(root.ensureSubObject<ValueRecord>(ValueRecord::OBJECT_ID), value);
  const auto empty = root.ensureSubObject<EmptyComposite>(EmptyComposite::OBJECT_ID);
  EXPECT_EQ(root.ensureSubObject<EmptyComposite>(EmptyComposite::OBJECT_ID), empty);
  // Nothing with id 202 is held, so the answer is null even though the type does not fit that id.
  // The mismatch is an error only when a record is found, as below.
  EXPECT_EQ(root.subObject<EmptyComposite>(202), nullptr);

  EXPECT_EQ(serializableRefusal([&] { root.subObject<EmptyComposite>(ValueRecord::OBJECT_ID); }),
            "SerializableComposite::subObject() - programming error. ID does not match object "
            "type");
  const std::string not_creatable = "SerializableComposite::addSubObject - unable to create "
                                    "object or object not castable to type";
  // Id 33 yields no object, while the repeatable id below yields one of another type than asked
  // for. Both end in the same message.
  EXPECT_EQ(serializableRefusal([&] { root.addNewSubObject<ValueRecord>(33); }), not_creatable);
  EXPECT_EQ(serializableRefusal([&] { root.addNewSubObject<ValueRecord>(RepeatableRecord::OBJECT_ID); }),
            not_creatable);
  // A created record still passes the insertion checks.
  EXPECT_EQ(serializableRefusal([&] { root.addNewSubObject<ValueRecord>(ValueRecord::OBJECT_ID); }),
            "SerializableComposite::addSubObject - Sub-object already exists in this composite");
  // None of the failed calls added a record, not even the one whose object the factory had
  // created.
  EXPECT_EQ(idsOf(root), (std::vector<int>{201, 203}));
}

TEST_F(CompositeTest, InvalidSubRecordsLeaveTheOutput)
{
  EngineOutputData root;
  root.setFrameNumber(3);
  const auto hidden = make<ValueRecord>(7);
  // The nested record has to disappear along with its parent, although its own valid flag stays
  // true.
  hidden->addSubObject(make<EmptyComposite>());
  root.addSubObject(hidden);
  root.addSubObject(make<RepeatableRecord>(8));

  // The same root without the hidden record. Bytes, columns and values of both must agree once the
  // flag is cleared.
  EngineOutputData reference;
  reference.setFrameNumber(3);
  reference.addSubObject(make<RepeatableRecord>(8));

  const std::uint32_t full = root.dataSize();
  // Each name is right-aligned in 15 characters and followed by a space. The empty composite adds
  // no column.
  EXPECT_EQ(columnLine(root), "      FRAME_NUM           VALUE           VALUE ");
  hidden->setValid(false);
  // The payload shrinks by the hidden record's total size, header included: 3 bytes of header, 1
  // valid byte, 4 of value, 1 count byte and 5 for the nested composite make 14.
  EXPECT_EQ(root.dataSize(), full - hidden->totalSize());
  EXPECT_EQ(hexBytes(serialized(root)), hexBytes(serialized(reference)));
  EXPECT_EQ(columnLine(root), columnLine(reference));
  EXPECT_EQ(valueLine(root), valueLine(reference));
  // Hidden, not removed.
  EXPECT_EQ(root.subObject(ValueRecord::OBJECT_ID), hidden);
}

TEST_F(CompositeTest, CopiesHoldClones)
{
  EngineOutputData source;
  source.setFrameNumber(4);
  const auto value = make<ValueRecord>(1);
  value->addSubObject(make<EmptyComposite>());
  source.addSubObject(value);
  const auto hidden = make<RepeatableRecord>(2);
  // An invalid record is absent from the bytes, so comparing bytes cannot show whether it was
  // copied. The id list and the flag check in the loop do that.
  hidden->setValid(false);
  source.addSubObject(hidden);

  EngineOutputData copy(source);
  EngineOutputData assigned;
  // This record must be gone after the assignment, which replaces the old sub-records and does not
  // merge the two sets.
  assigned.addSubObject(make<EmptyComposite>());
  assigned = source;
  // clone returns a raw pointer that the caller owns.
  const auto cloned = std::unique_ptr<Serializable>(source.clone());
  auto& clone = dynamic_cast<EngineOutputData&>(*cloned);

  const std::vector<char> source_bytes = serialized(source);
  for (EngineOutputData* target : {&copy, &assigned, &clone}) {
    EXPECT_EQ(target->frameNumber(), 4u);
    EXPECT_EQ(idsOf(*target), (std::vector<int>{201, 202}));
    EXPECT_EQ(serialized(*target), source_bytes);
    const auto copied = target->subObject<ValueRecord>(ValueRecord::OBJECT_ID);
    // Equal content but another object: a shared pointer copied as it is would let the edits below
    // reach the source.
    EXPECT_NE(copied, value);
    EXPECT_FALSE(target->subObject<RepeatableRecord>(202)->isValid());
    copied->setValue(99);
    // The nested record is changed too, so a copy that cloned only the first level would alter the
    // source's bytes.
    copied->subObject<EmptyComposite>(EmptyComposite::OBJECT_ID)->setValid(false);
  }
  EXPECT_EQ(value->value(), 1);
  EXPECT_EQ(serialized(source), source_bytes);

  // Going through a reference makes this an assignment to itself, which must not clear the
  // sub-records before they are copied.
  const EngineOutputData& same = assigned;
  assigned = same;
  EXPECT_EQ(idsOf(assigned), (std::vector<int>{201, 202}));
}

TEST_F(CompositeTest, SelectionByObjectIds)
{
  // Root (flag false) holding a value record with an empty composite inside,
  // a repeatable record, and a plain record that only a stream can put there.
  const std::vector<char> inner = serialized(EmptyComposite());
  const std::vector<char> value =
      recordBytes(ValueRecord::OBJECT_ID, compositePayload({0, 0, 0, 1}, {inner}));
  const std::vector<char> repeatable = serialized(RepeatableRecord(2));
  // addSubObject refuses this type, so the root is built as bytes and read through the factory.
  const std::vector<char> plain = serialized(PayloadRecord(0));
  const std::vector<char> bytes =
      recordBytes(9, compositePayload({0, 0, 0, 0}, {value, repeatable, plain}));
  std::int32_t pos = 0;
  const auto root =
      std::dynamic_pointer_cast<EngineOutputData>(SerializableFactory::instance().newObject(bytes, pos));
  ASSERT_TRUE(root);
  EXPECT_EQ(idsOf(*root), (std::vector<int>{200, 201, 202}));
  // The selection works on sub-records only. The root's own flag stays false afterwards.
  root->setValid(false);

  // With false only the direct sub-records are judged: 201 is listed and stays valid, 202 is not
  // and becomes invalid, and the 203 inside 201 is left alone.
  setValidByObjectIds(*root, {201}, false);
  const auto value_record = root->subObject<ValueRecord>(201);
  const auto empty = value_record->subObject<EmptyComposite>(EmptyComposite::OBJECT_ID);
  EXPECT_TRUE(value_record->isValid());
  EXPECT_TRUE(empty->isValid());
  EXPECT_FALSE(root->subObject<RepeatableRecord>(202)->isValid());
  EXPECT_FALSE(root->isValid());

  // With true the nested records are judged as well, so 203 turns invalid for want of being
  // listed, although its parent is selected.
  setValidByObjectIds(*root, {201}, true);
  EXPECT_FALSE(empty->isValid());
  // Selection also sets flags back to true, and the ids need not be sorted.
  setValidByObjectIds(*root, {201, 203, 202}, true);
  EXPECT_TRUE(empty->isValid());
  EXPECT_TRUE(root->subObject<RepeatableRecord>(202)->isValid());
  // The plain record's id was in none of the lists, yet it is still valid.
  EXPECT_TRUE(root->subObject(200)->isValid());
}

TEST(EyeIdName, NamesAndRefusal)
{
  EXPECT_EQ(eyeIdName(RIGHT_EYE), "RIGHT EYE");
  EXPECT_EQ(eyeIdName(LEFT_EYE), "LEFT EYE");
  EXPECT_EQ(eyeIdName(BOTH_EYES), "BOTH EYES");
  for (int bad : {3, -1}) {
    try {
      eyeIdName(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      // checkMessage gives the text without the source location that what() puts in front of it.
      EXPECT_EQ(checkMessage(e.what()), "eye_id should be either LEFT_EYE, RIGHT_EYE or BOTH_EYES");
    }
  }
}

TEST_F(CompositeTest, NestedRecordsReadBackToTheSameBytes)
{
  EngineOutputData root;
  root.setFrameNumber(7);
  // A negative value, so the sign has to survive the round trip as well.
  const auto value = make<ValueRecord>(-5);
  value->addSubObject(make<EmptyComposite>());
  root.addSubObject(value);
  root.addSubObject(make<RepeatableRecord>(1));
  root.addSubObject(make<RepeatableRecord>(2));
  const std::vector<char> bytes = serialized(root);

  std::int32_t pos = 0;
  const auto back = SerializableFactory::instance().newObject(bytes, pos);
  ASSERT_TRUE(back);
  // The position ends just behind the record, where the next one in a stream would begin.
  EXPECT_EQ(pos, static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(hexBytes(serialized(*back)), hexBytes(bytes));
  EXPECT_EQ(valueLine(*back), valueLine(root));
  EXPECT_EQ(columnLine(*back), columnLine(root));
}

TEST_F(CompositeTest, ReadingRefusalsAndSkips)
{
  const std::vector<char> frame{0, 0, 0, 5};
  const std::vector<char> unknown = recordBytes(kUnknownId, {1, 2});
  const std::vector<char> value = serialized(ValueRecord(3));
  // Valid byte 0 and count 0: a well-formed record that is marked invalid.
  const std::vector<char> hidden = recordBytes(EmptyComposite::OBJECT_ID, {0, 0});
  struct Case
  {
    const char* what;
    std::vector<char> bytes;
    const char* error; // empty: reads, with these sub-records
    std::vector<int> ids;
  };
  // The payload without a count byte ends after the frame number, so reading the count passes the
  // declared size. The record cut short lacks its last byte while its header still promises it.
  // The last case has a header that matches its 3 bytes, but the fields need more.
  const Case cases[] = {
      {"no count byte", recordBytes(9, {1, 0, 0, 0, 5}),
       "SerializableComposite::readFromBuffer() - data_size in header wrong, too much data read.",
       {}},
      {"unknown id skipped", recordBytes(9, compositePayload(frame, {unknown, value, unknown})),
       "", {201}},
      {"invalid sub-record dropped", recordBytes(9, compositePayload(frame, {hidden, value})), "",
       {201}},
      {"duplicate unique record", recordBytes(9, compositePayload(frame, {value, value})),
       "SerializableComposite::readFromBuffer SerializableComposite::addSubObject - Sub-object "
       "already exists in this composite",
       {}},
      {"sub-record cut short",
       recordBytes(9, compositePayload(frame, {{value.begin(), value.end() - 1}})),
       "SerializableComposite::readFromBuffer SerializableFactory::newObject - insufficient data "
       "in buffer",
       {}},
      {"sub-record shorter than its fields",
       recordBytes(9, compositePayload(frame, {recordBytes(ValueRecord::OBJECT_ID, {1, 0, 0})})),
       "SerializableComposite::readFromBuffer SerializableFactory::newObject - could not "
       "unSerialize object",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutputData root;
    std::int32_t pos = 0;
    std::uint32_t status = 0;
    // This overload reports failure through status bits, the one without a status argument by an
    // exception. Each case goes through both.
    root.unSerialize(c.bytes, pos, status);
    if (*c.error) {
      EXPECT_TRUE(status & STATUS_READ_ERROR);
      EXPECT_EQ(pos, 0);
      EXPECT_EQ(serializableRefusal([&] { root.unSerialize(c.bytes, pos); }), c.error);
      EXPECT_EQ(pos, 0);
    } else {
      // A skipped unknown id may set its own bit, which is no failure. No other bit may be set.
      EXPECT_EQ(status & ~STATUS_UNKNOWN_OBJECT_ID, 0u);
      EXPECT_EQ(pos, static_cast<std::int32_t>(c.bytes.size()));
      EXPECT_EQ(idsOf(root), c.ids);
      EXPECT_EQ(root.frameNumber(), 5u);
      // The root already holds its records here. The second read must replace them: if it
      // appended, the unique record 201 would be refused as a duplicate.
      pos = 0;
      EXPECT_TRUE(root.unSerialize(c.bytes, pos));
      EXPECT_EQ(idsOf(root), c.ids);
    }
  }
}

} // namespace composite_test
