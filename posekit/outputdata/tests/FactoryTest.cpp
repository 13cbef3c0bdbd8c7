// The record factory: creation by id, reading records of unknown class, and
// the registration rules.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <typeinfo>

namespace factory_test {

using namespace ov::eod;
using namespace posekit::test;

/// Another class answering the root record's id.
class OtherRoot : public EngineOutputBase
{
public:
  // The id equals the one EngineOutputData answers, so a check on the id alone would accept this
  // class; RegistrationRules uses it to reach the comparison of classes.
  std::uint8_t objectID() const override { return 9; }
  std::unique_ptr<Serializable> clone() const override
  {
    return std::make_unique<OtherRoot>(*this);
  }
};

// Registration calls the function it is given to look at the object, so a function that yields
// null is refused there and not at the first createObject().
std::shared_ptr<Serializable> createNothing()
{
  return nullptr;
}

TEST(SerializableFactory, CreatesBuiltInRecordsAndNothingForUnknownIds)
{
  const SerializableFactory& factory = SerializableFactory::instance();
  const auto root = std::dynamic_pointer_cast<EngineOutputData>(factory.createObject(9));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->frameNumber(), 0u);
  EXPECT_TRUE(root->isValid());
  EXPECT_TRUE(root->allSubObjects().empty());
  EXPECT_NE(factory.createObject(9), root);

  EXPECT_EQ(factory.createObject(33), nullptr);
  std::uint32_t status = 0;
  EXPECT_TRUE(factory.createObjectWithStatus(9, status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(factory.createObjectWithStatus(33, status), nullptr);
  EXPECT_EQ(status, STATUS_UNKNOWN_OBJECT_ID);
}

TEST(SerializableFactory, BuiltInTypesAreTheFortyIdsOfTheFormat)
{
  const std::set<int> builtin = {9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 39,
                                 40, 41, 42, 43, 44, 45, 91, 92, 93, 94, 95, 96};
  const std::set<int> repeatable = {9, 39, 94, 96};
  ASSERT_EQ(builtin.size(), 40u);
  const SerializableFactory& factory = SerializableFactory::instance();
  // The factory is one instance for the whole process, and RegistrationRules leaves id 232 in it.
  // Stopping at 199 keeps the result independent of the order in which the tests run.
  for (int id = 0; id < 200; ++id) {
    SCOPED_TRACE(id);
    const auto record = factory.createObject(static_cast<std::uint8_t>(id));
    if (!builtin.count(id)) {
      EXPECT_EQ(record, nullptr);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->objectID(), id);
    EXPECT_EQ(record->isUniqueSubObject(), repeatable.count(id) == 0);
    // An empty record of every type reads back to the same bytes.
    const auto back = readBackRecord(*record);
    ASSERT_TRUE(back);
    const Serializable& made = *record;
    const Serializable& read = *back;
    EXPECT_EQ(typeid(read), typeid(made));
    EXPECT_EQ(serialized(*back), serialized(*record));
  }
}

TEST(SerializableFactory, NewObjectSkipsUnknownIds)
{
  // Two records back to back, each an id, a two-byte size with the high byte first, and the
  // payload: id 33 with size 0, then id 9 with size 6, whose bytes 0, 0, 0, 5 are the frame
  // number.
  const std::vector<char> bytes = bytesOf({0x21, 0x00, 0x00, 0x09, 0x00, 0x06, 1, 0, 0, 0, 5, 0});
  const SerializableFactory& factory = SerializableFactory::instance();
  std::int32_t pos = 0;
  EXPECT_EQ(factory.newObject(bytes, pos), nullptr);
  // An unknown id still moves the position past its record, 3 header bytes plus 0 of payload, so
  // the next call starts at the root and ends at 3 + 3 + 6 = 12.
  EXPECT_EQ(pos, 3);
  const auto root = std::dynamic_pointer_cast<EngineOutputData>(factory.newObject(bytes, pos));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->frameNumber(), 5u);
  EXPECT_EQ(pos, 12);

  std::uint32_t status = 0;
  pos = 0;
  EXPECT_EQ(factory.newObjectWithStatus(bytes, pos, status), nullptr);
  EXPECT_EQ(status, STATUS_UNKNOWN_OBJECT_ID);
  EXPECT_EQ(pos, 3);
}

TEST(SerializableFactory, NewObjectRefusals)
{
  struct Case
  {
    const char* what;
    std::vector<char> bytes;
    std::uint32_t status;
    const char* error;
  };
  const char* insufficient = "SerializableFactory::newObject - insufficient data in buffer";
  const char* unreadable = "SerializableFactory::newObject - could not unSerialize object";
  // The size is tested before the id is looked up: id 33 announcing 2 bytes with 1 present counts
  // as insufficient data, not as an unknown id. In the last case all 7 announced bytes are there,
  // but the record uses 6, and the mismatch is a read error.
  const Case cases[] = {
      {"nothing", {}, STATUS_INSUFFICIENT_DATA, insufficient},
      {"id only", bytesOf({0x09}), STATUS_INSUFFICIENT_DATA, insufficient},
      {"09 00", bytesOf({0x09, 0x00}), STATUS_INSUFFICIENT_DATA, insufficient},
      {"payload cut short", bytesOf({0x09, 0x00, 0x06, 1, 0, 0}), STATUS_INSUFFICIENT_DATA,
       insufficient},
      {"unknown id cut short", bytesOf({0x21, 0x00, 0x02, 1}), STATUS_INSUFFICIENT_DATA,
       insufficient},
      {"size 7, 6 bytes read", bytesOf({0x09, 0x00, 0x07, 1, 0, 0, 0, 5, 0, 0}),
       STATUS_READ_ERROR, unreadable},
  };
  const SerializableFactory& factory = SerializableFactory::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t pos = 0;
    std::uint32_t status = 0;
    EXPECT_EQ(factory.newObjectWithStatus(c.bytes, pos, status), nullptr);
    EXPECT_EQ(status, c.status);
    // Unlike an unknown id, these failures leave the position at the start of the record, in both
    // forms of the call.
    EXPECT_EQ(pos, 0);
    try {
      factory.newObject(c.bytes, pos);
      ADD_FAILURE() << "no exception";
    } catch (const SerializableError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(pos, 0);
  }

  // A negative position is reported as std::invalid_argument, not as the SerializableError
  // expected for bad bytes.
  std::int32_t pos = -1;
  EXPECT_THROW(factory.newObject(bytesOf({0x09, 0x00}), pos), std::invalid_argument);
}

TEST(SerializableFactory, EarlierFailuresInTheStatusWordEmptyLaterRecords)
{
  const std::vector<char> bytes = bytesOf({0x09, 0x00, 0x06, 1, 0, 0, 0, 5, 0});
  std::int32_t pos = 0;
  // The record itself is whole, 3 + 6 = 9 bytes, and the position passes it, yet the result is
  // null because the status was not 0 on entry. A caller that reuses a status word has to clear it
  // between records.
  std::uint32_t status = STATUS_READ_ERROR;
  EXPECT_EQ(SerializableFactory::instance().newObjectWithStatus(bytes, pos, status), nullptr);
  EXPECT_EQ(pos, 9);
}

TEST(SerializableFactory, RegistrationRules)
{
  registerTestRecords();
  SerializableFactory& factory = SerializableFactory::instance();
  const auto refusal = [&](std::uint8_t id, SerializableFactory::CreationFunction create) {
    try {
      factory.registerCreationFunction(id, create);
    } catch (const SerializableError& e) {
      return std::string(e.what());
    }
    return std::string("registered");
  };

  // The same class replaces the earlier function, which comes back.
  const auto root_function = SerializableFactory::creationFunctionFor<EngineOutputData>();
  const auto builtin = factory.registerCreationFunction(9, root_function);
  ASSERT_NE(builtin, nullptr);
  // Putting the built-in function back returns the one just installed and leaves id 9 as it was
  // for the other tests.
  EXPECT_EQ(factory.registerCreationFunction(9, builtin), root_function);

  // ValueRecord differs from the root in both id and class; the text is about the id, so that
  // comparison comes first. OtherRoot passes it and fails on the class.
  EXPECT_EQ(refusal(9, SerializableFactory::creationFunctionFor<ValueRecord>()),
            "The provided object_id (9) is different to the objectID() of the registered "
            "object (201)");
  EXPECT_EQ(refusal(9, SerializableFactory::creationFunctionFor<OtherRoot>()),
            "An object type has already been registered for this object_id ");
  EXPECT_EQ(refusal(230, nullptr), "The provided creation_fn_ptr is NULL.");
  EXPECT_EQ(refusal(231, &createNothing),
            "The provided creation function returned a NULL pointer");

  // The refusals changed nothing.
  EXPECT_TRUE(std::dynamic_pointer_cast<EngineOutputData>(factory.createObject(9)));
  EXPECT_EQ(factory.createObject(230), nullptr);
  EXPECT_EQ(factory.createObject(231), nullptr);

  // A new id takes any class; once registered, its class is held to.
  EXPECT_EQ(factory.registerCreationFunction(
                232, SerializableFactory::creationFunctionFor<OtherRoot>()),
            nullptr);
  // The id a record is created by and the one it answers can therefore differ: 232 gives a record
  // that says 9.
  EXPECT_EQ(factory.createObject(232)->objectID(), 9);
  EXPECT_EQ(refusal(232, SerializableFactory::creationFunctionFor<EngineOutputData>()),
            "The provided object_id (232) is different to the objectID() of the registered "
            "object (9)");
}

} // namespace factory_test
