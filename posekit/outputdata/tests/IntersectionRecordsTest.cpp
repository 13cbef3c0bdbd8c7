// The intersection records of both generations: their bytes and columns, the
// 7-byte names of the first, the items of the second, and the setters'
// refusals.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV1.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV2.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV3.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV4.h"
#include "posekit/outputdata/HeadIntersectionOutputDataV1.h"
#include "posekit/outputdata/HeadIntersectionOutputDataV2.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/WorldOutputDataV2.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

namespace intersection_records_test {

using namespace ov::eod;
using namespace posekit::test;

using Floats = std::vector<float>;
using Ints = std::vector<std::int32_t>;
using Texts = std::vector<std::string>;

// Creates an empty record through the factory and casts it to the wanted class or base. The result
// is null when the created record is not a T, so callers that are unsure of the id assert on it
// first.
template <class T>
std::shared_ptr<T> created(std::uint8_t id)
{
  return std::dynamic_pointer_cast<T>(SerializableFactory::instance().createObject(id));
}

// What differs between the record classes of the first generation. The tests loop over these rows
// and work through IntersectionOutputBase, so one test body covers all three classes.
struct FirstGeneration
{
  std::uint8_t id;
  // Start of the exception text, naming where the refusal came from; world and plane hold the
  // message that goes with it for 3D and 2D points.
  const char* source;
  const char* world;
  const char* plane;
  // Expected dataSize(). For 43: index 4, name 8, flag 1, world 12, screen 8 and pixel 8 make 41
  // field bytes, and an empty composite adds 2 of its own. The object intersection of id 29 adds
  // 12 more, giving 55.
  std::uint32_t payload;
  std::vector<std::string> columns;
};

// The names stand in the order in which the values are written, so a cell index such as [1] for
// the object name applies to both lines.
const Texts kHeadColumns = {"HEAD_OBJ_INDEX", "HEAD_OBJ_NAME", "CYC_SCR_INTSECT", "CSI_WORLD_X",
                            "CSI_WORLD_Y",    "CSI_WORLD_Z",   "CSI_SCREEN_X",    "CSI_SCREEN_Y",
                            "CSI_PIXEL_X",    "CSI_PIXEL_Y"};
const Texts kGazeColumns = {"GAZE_OBJ_INDEX", "GAZE_OBJ_NAME", "GAZ_SCR_INTSECT", "GSI_WORLD_X",
                            "GSI_WORLD_Y",    "GSI_WORLD_Z",   "GSI_SCREEN_X",    "GSI_SCREEN_Y",
                            "GSI_PIXEL_X",    "GSI_PIXEL_Y"};

// Takes the first list by value, so appending leaves the shared column list as it was.
Texts concat(Texts a, const Texts& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The rows copy the column lists while static objects are being initialised. That happens in order
// of definition within a file, so the lists must stay above this table.
const FirstGeneration kFirstGeneration[] = {
    {17, "eod\\headintersectionoutputdatav1:", "screen_intersection not a 3D coordinate",
     "screen_intersection not a 2D coordinate", 43, kHeadColumns},
    {18, "eod\\gazeintersectionoutputdatav1:", "3D vector expected", "2D vector expected", 43,
     kGazeColumns},
    {29, "eod\\gazeintersectionoutputdatav2:", "3D vector expected", "2D vector expected", 55,
     concat(kGazeColumns, {"GOI_X", "GOI_Y", "GOI_Z"})},
};

TEST(IntersectionRecordsV1, DefaultsBytesAndColumns)
{
  for (const FirstGeneration& family : kFirstGeneration) {
    SCOPED_TRACE(int{family.id});
    const auto record = created<IntersectionOutputBase>(family.id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->objectID(), family.id);
    EXPECT_TRUE(record->isUniqueSubObject());
    EXPECT_EQ(record->dataSize(), family.payload);
    // The hex text has two digits for each byte and a space between bytes, so the first 14 bytes
    // take 14 * 3 - 1 = 41 characters. They are the index, the name, the flag and the first byte
    // of the world point.
    const std::string fields = hexBytes(fieldBytes(*record));
    // Index -1, "nothing" and its zero byte, flag 0, then zeros only.
    EXPECT_EQ(fields.substr(0, 41), "FF FF FF FF 6E 6F 74 68 69 6E 67 00 00 00");
    EXPECT_EQ(fields.find_first_not_of("0 ", 41), std::string::npos);
    EXPECT_EQ(columnCells(*record), family.columns);
    EXPECT_EQ(valueCells(*record)[1], "nothing");
    // The default name is exactly seven bytes long, so it survives the round trip with neither
    // padding nor a cut.
    const auto back = readBack<IntersectionOutputBase>(*record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->objectIndex(), -1);
    EXPECT_EQ(back->objectName(), "nothing");
  }
}

TEST(IntersectionRecordsV1, NamesAreCutToSevenBytesAndPaddedOnTheLeft)
{
  struct Case
  {
    const char* name;
    const char* written;
    const char* readBack;
  };
  // The name field is seven bytes and a closing zero. A short name is moved right, so "abc" gets
  // four spaces in front; a long one loses its tail. Reading drops leading spaces, which is why "
  // ab" comes back as "ab": its own spaces cannot be told from the padding.
  const Case cases[] = {
      {"abc", "20 20 20 20 61 62 63 00", "abc"},
      {"abcdefghij", "61 62 63 64 65 66 67 00", "abcdefg"},
      {"", "20 20 20 20 20 20 20 00", ""},
      {"  ab", "20 20 20 20 20 61 62 00", "ab"},
      {"sevench", "73 65 76 65 6E 63 68 00", "sevench"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GazeIntersectionOutputDataV2 record;
    record.setObjectName(c.name);
    const std::vector<char> fields = fieldBytes(record);
    // The name follows the four-byte index and fills bytes 4 to 11 of the fields.
    EXPECT_EQ(hexBytes({fields.begin() + 4, fields.begin() + 12}), c.written);
    // The record in memory keeps the whole name, also in its text.
    EXPECT_EQ(record.objectName(), c.name);
    const auto back = readBack<GazeIntersectionOutputDataV2>(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->objectName(), c.readBack);
  }
  HeadIntersectionOutputDataV1 head;
  // The text output takes the name from memory, so it shows all ten characters although the bytes
  // would hold only seven.
  head.setObjectName("abcdefghij");
  EXPECT_EQ(valueCells(head)[1], "abcdefghij");
}

TEST(IntersectionRecordsV1, ValuesReadBackInTheirOrder)
{
  GazeIntersectionOutputDataV2 record;
  record.setObjectIndex(3);
  record.setObjectName("screen");
  record.setHasScreenIntersection(true);
  record.setScreenIntersectionWorld({1, 2, 3});
  record.setScreenIntersectionScreen({0.5f, -0.5f});
  record.setScreenIntersectionPixel({640, 480});
  record.setGazeObjectIntersection({7, 8, 9});
  // Field offsets, with no gaps between them: index 0, name 4, flag 12, world 13, screen 25, pixel
  // 33, object intersection 41.
  const std::vector<char> fields = fieldBytes(record);
  // The flag, then 1.0f with its high byte first.
  EXPECT_EQ(hexBytes({fields.begin() + 12, fields.begin() + 17}), "01 3F 80 00 00");
  EXPECT_EQ(fieldAt<std::int32_t>(fields, 33), 640);
  // The third coordinate of the object intersection, 41 + 2 * 4 = 49.
  EXPECT_EQ(fieldAt<float>(fields, 49), 9.0f);
  EXPECT_EQ(valueCells(record),
            (Texts{"3", "screen", "1", "1", "2", "3", "0.5", "-0.5", "640", "480", "7", "8", "9"}));
  const auto back = readBack<GazeIntersectionOutputDataV2>(record);
  ASSERT_TRUE(back);
  EXPECT_EQ(serialized(*back), serialized(record));
  EXPECT_TRUE(back->hasScreenIntersection());
  EXPECT_EQ(back->screenIntersectionPixel(), (Ints{640, 480}));
  EXPECT_EQ(back->gazeObjectIntersection(), (Floats{7, 8, 9}));

  // Any nonzero flag byte reads as true and is written back as read.
  std::vector<char> payload = serialized(record);
  // Three header bytes, one payload byte ahead of the fields, then offset 12 within the fields:
  // the flag.
  payload[3 + 1 + 12] = 5;
  std::int32_t pos = 0;
  const auto odd = std::dynamic_pointer_cast<GazeIntersectionOutputDataV2>(
      SerializableFactory::instance().newObject(payload, pos));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->hasScreenIntersection());
  EXPECT_EQ(valueCells(*odd)[2], "1");
}

TEST(IntersectionRecordsV1, PointsOfTheWrongSizeAreRefusedAndLeaveTheRecord)
{
  for (const FirstGeneration& family : kFirstGeneration) {
    SCOPED_TRACE(int{family.id});
    const auto record = created<IntersectionOutputBase>(family.id);
    // Valid points with distinct values go in first, so that a refused setter which had already
    // changed something would show up in the comparisons below.
    record->setScreenIntersectionWorld({1, 2, 3});
    record->setScreenIntersectionScreen({4, 5});
    record->setScreenIntersectionPixel({6, 7});
    for (const Floats& wrong : {Floats{1, 2}, Floats{1, 2, 3, 4}})
      EXPECT_EQ(argumentRefusal([&] { record->setScreenIntersectionWorld(wrong); }), family.world);
    for (const Floats& wrong : {Floats{1}, Floats{1, 2, 3}})
      EXPECT_EQ(argumentRefusal([&] { record->setScreenIntersectionScreen(wrong); }), family.plane);
    // Pixel points are integers but are refused with the same message as screen points.
    EXPECT_EQ(argumentRefusal([&] {
                record->setScreenIntersectionPixel({1, 2, 3});
              }),
              family.plane);
    EXPECT_EQ(record->screenIntersectionWorld(), (Floats{1, 2, 3}));
    EXPECT_EQ(record->screenIntersectionScreen(), (Floats{4, 5}));
    EXPECT_EQ(record->screenIntersectionPixel(), (Ints{6, 7}));
    try {
      record->setScreenIntersectionWorld({});
    } catch (const std::invalid_argument& e) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(std::string(e.what()).rfind(family.source, 0), 0u) << e.what();
    }
  }
  GazeIntersectionOutputDataV2 v2;
  EXPECT_EQ(argumentRefusal([&] { v2.setGazeObjectIntersection({1, 2}); }), "3D vector expected");
  EXPECT_EQ(v2.gazeObjectIntersection(), (Floats{0, 0, 0}));
}

TEST(IntersectionRecordsV1, VersionOneGazeHasNoObjectIntersection)
{
  GazeIntersectionOutputDataV1 v1;
  EXPECT_EQ(v1.gazeObjectIntersection(), (Floats{0, 0, 0}));
  // Both a well-formed point and an empty one are refused with the same message: the setter
  // objects to the version of the record, not to the size of the point. The getter still works and
  // gives zeros.
  for (const Floats& any : {Floats{1, 2, 3}, Floats{}}) {
    try {
      v1.setGazeObjectIntersection(any);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "setGazeObjectIntersection is not valid on this version of "
                             "GazeIntersectionOutputDataBase");
    }
  }
}

TEST(IntersectionRecordsV1, GazeRecordsOfEitherVersionCopyFromEachOther)
{
  GazeIntersectionOutputDataV2 v2;
  v2.setObjectIndex(4);
  v2.setObjectName("a long name");
  v2.setHasScreenIntersection(true);
  v2.setScreenIntersectionWorld({1, 2, 3});
  v2.setScreenIntersectionScreen({4, 5});
  v2.setScreenIntersectionPixel({6, 7});
  v2.setGazeObjectIntersection({8, 9, 10});
  // Changed from the default so that the assignment below can be seen to carry the flag over.
  v2.setValid(false);

  GazeIntersectionOutputDataV1 v1;
  // The two versions are different classes, so the assignment goes through their common base.
  // Everything version 1 has a place for is taken, including the full-length name; the object
  // intersection is dropped.
  static_cast<GazeIntersectionOutputDataBase&>(v1) = v2;
  EXPECT_FALSE(v1.isValid());
  EXPECT_EQ(v1.objectName(), "a long name");
  EXPECT_EQ(v1.screenIntersectionPixel(), (Ints{6, 7}));
  EXPECT_EQ(v1.gazeObjectIntersection(), (Floats{0, 0, 0}));

  // Back to version 2, which takes version 1's (0, 0, 0).
  GazeIntersectionOutputDataV2 again;
  // Set to something other than zero first, otherwise the zeros expected at the end could simply
  // be the defaults.
  again.setGazeObjectIntersection({1, 1, 1});
  again.copyFrom(v1);
  // Unlike the assignment above, copyFrom() does not take the valid flag: v1 is invalid here, yet
  // the target stays valid.
  EXPECT_TRUE(again.isValid());
  EXPECT_EQ(again.objectIndex(), 4);
  EXPECT_EQ(again.screenIntersectionWorld(), (Floats{1, 2, 3}));
  EXPECT_EQ(again.gazeObjectIntersection(), (Floats{0, 0, 0}));
}

// The fields of a second-generation record without items: four 32-bit counts, for names, world
// points, plane points and pixel points. Each count stands directly before its entries, so with no
// entries the 16 zero bytes are adjacent.
std::vector<char> countsOnly()
{
  return bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(IntersectionRecordsV2, NewRecordsWriteFourZeroCounts)
{
  for (const std::uint8_t id :
       {HeadIntersectionOutputDataV2::OBJECT_ID, GazeIntersectionOutputDataV3::OBJECT_ID}) {
    const auto record = created<IntersectionOutputBaseV2>(id);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUniqueSubObject());
    EXPECT_EQ(fieldBytes(*record), countsOnly());
    EXPECT_EQ(columnCells(*record), (Texts{"ITEM_NAME", "WORLD_X", "WORLD_Y", "WORLD_Z", "PLANE_X",
                                           "PLANE_Y", "PIXEL_X", "PIXEL_Y"}));
    // An empty record writes a single cell although it has eight columns, so values and columns
    // need not match in number.
    EXPECT_EQ(valueCells(*record), (Texts{"Nothing"}));
  }
  // Version 4 differs in two ways: a composite may hold several of them, and one byte for the eye
  // id comes before the counts. Its default, 2, stands for both eyes.
  GazeIntersectionOutputDataV4 v4;
  EXPECT_FALSE(v4.isUniqueSubObject());
  std::vector<char> expected = countsOnly();
  expected.insert(expected.begin(), 2);
  EXPECT_EQ(fieldBytes(v4), expected);
  EXPECT_EQ(columnCells(v4)[0], "EYE_ID");
  // The cell is 15 characters wide and aligned right, followed by a space: 6 spaces, 9 letters and
  // 1 space make 16.
  EXPECT_EQ(valueLine(v4).substr(0, 16), "      BOTH EYES ");
}

TEST(IntersectionRecordsV2, ItemsGetIdsInTheOrderOfFirstAppearance)
{
  GazeIntersectionOutputDataV3 record;
  // "b" is stored before "a" on purpose: ids follow the order of storing while names are listed
  // and written alphabetically, and only an unsorted order tells the two apart.
  record.setItem("b", {1, 2, 3});
  record.setItem("a", {4, 5, 6}, {7, 8});
  EXPECT_EQ(record.itemId("b"), 0);
  EXPECT_EQ(record.itemId("a"), 1);
  EXPECT_EQ(record.itemId("c"), -1);
  EXPECT_EQ(record.itemNames(), (Texts{"a", "b"}));
  // Each name counts its closing zero byte: 2 * (1 + 1) = 4.
  EXPECT_EQ(record.itemNamesByteSize(), 4u);
  // Names a then b; world entries id 0 (b) then id 1 (a); one plane entry.
  EXPECT_EQ(hexBytes(fieldBytes(record)),
            "00 00 00 02 61 00 00 00 00 01 62 00 00 00 00 00 "
            "00 00 00 02 00 00 00 00 3F 80 00 00 40 00 00 00 40 40 00 00 "
            "00 00 00 01 40 80 00 00 40 A0 00 00 40 C0 00 00 "
            "00 00 00 01 00 00 00 01 40 E0 00 00 41 00 00 00 "
            "00 00 00 00");
  // Four counts take 16 bytes, the names 4 and their ids 8. A world entry is an id and three
  // floats, 16 bytes, and the one plane entry an id and two floats, 12 bytes. The sum is 72.
  EXPECT_EQ(record.fieldsSize(), 16u + 4 + 8 + 2 * 16 + 12);
  // The text shows the first name and the points of the lowest ids, which
  // need not be the same item's; no pixel point, no pixel cells.
  EXPECT_EQ(valueCells(record), (Texts{"a", "1", "2", "3", "7", "8"}));

  // addItemName() returns whether the name is new and hands back its id in either case. Starting
  // from -1 shows that the id of the known name is really filled in.
  std::int32_t id = -1;
  EXPECT_FALSE(record.addItemName("a", id));
  EXPECT_EQ(id, 1);
  EXPECT_TRUE(record.addItemName("c", id));
  EXPECT_EQ(id, 2);

  const auto back = readBack<GazeIntersectionOutputDataV3>(record);
  ASSERT_TRUE(back);
  EXPECT_EQ(serialized(*back), serialized(record));
  EXPECT_EQ(back->world("a"), (Floats{4, 5, 6}));
}

TEST(IntersectionRecordsV2, SetItemReplacesThePointsItDoesNotGive)
{
  HeadIntersectionOutputDataV2 record;
  record.setItem("n", {1, 2, 3}, {4, 5}, {6, 7});
  EXPECT_TRUE(record.hasWorld("n") && record.hasPlane("n") && record.hasPixel("n"));
  // Leaving out an argument removes the stored point of that kind instead of keeping the old one,
  // here the pixel point and in the next call the plane point.
  record.setItem("n", {1, 1, 1}, {2, 2});
  EXPECT_TRUE(record.hasPlane("n"));
  EXPECT_FALSE(record.hasPixel("n"));
  record.setItem("n", {9, 9, 9});
  EXPECT_FALSE(record.hasPlane("n"));
  EXPECT_EQ(record.world("n"), (Floats{9, 9, 9}));
  // Replacing the points three times has not given the name a new id.
  EXPECT_EQ(record.itemId("n"), 0);

  // A name never stored.
  EXPECT_FALSE(record.hasWorld("other"));
  // A missing point reads as zeros of the right size, so only the has functions can tell it from a
  // stored point at the origin.
  EXPECT_EQ(record.world("other"), (Floats{0, 0, 0}));
  EXPECT_EQ(record.plane("other"), (Floats{0, 0}));
  EXPECT_EQ(record.pixel("other"), (Ints{0, 0}));

  record.clear();
  EXPECT_TRUE(record.itemNames().empty());
  EXPECT_EQ(fieldBytes(record), countsOnly());
}

// All sizes have to be checked before anything is stored. The cases put the wrong point in each of
// the three positions, and use both a name the record holds and a new one, which must not stay
// behind without points.
TEST(IntersectionRecordsV2, PointsOfTheWrongSizeLeaveTheRecordUnchanged)
{
  struct Case
  {
    const char* what;
    std::function<void(IntersectionOutputBaseV2&)> set;
    const char* message;
  };
  const Case cases[] = {
      {"world of 2",
       [](auto& r) {
         r.setItem("new", {1, 2});
       },
       "world expected to be 3D point"},
      {"world of 4 with plane",
       [](auto& r) {
         r.setItem("old", {1, 2, 3, 4}, {1, 2});
       },
       "world expected to be 3D point"},
      {"plane of 3",
       [](auto& r) {
         r.setItem("old", {1, 2, 3}, {1, 2, 3});
       },
       "plane expected to be 2D point"},
      {"pixel of 1",
       [](auto& r) {
         // World and plane are valid here and only the last argument is wrong, so storing them one
         // by one would leave a half-written item.
         r.setItem("new", {1, 2, 3}, {1, 2}, {1});
       },
       "pixel expected to be 2D point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadIntersectionOutputDataV2 record;
    record.setItem("old", {1, 2, 3}, {4, 5}, {6, 7});
    const std::vector<char> before = serialized(record);
    try {
      c.set(record);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("eod\\intersectionoutputbasev2:", 0), 0u);
      EXPECT_EQ(checkMessage(e.what()), c.message);
    }
    // Comparing the serialised bytes covers the names, the ids and all three kinds of point at
    // once.
    EXPECT_EQ(serialized(record), before);
    EXPECT_EQ(record.itemNames(), (Texts{"old"}));
  }
}

TEST(IntersectionRecordsV2, ReadingAddsToWhatTheRecordHolds)
{
  // Two entries of the name x (the last id stands) and two world points of
  // one id (the last stands too).
  std::vector<char> fields;
  // The fields are written by hand because setItem() keeps one id for a name and so cannot produce
  // such duplicates.
  writeField(fields, std::uint32_t{2});
  for (const std::int32_t id : {5, 7}) {
    writeBuffer(fields, "x");
    writeField(fields, id);
  }
  writeField(fields, std::uint32_t{2});
  for (const float x : {1.0f, 2.0f}) {
    // Both points belong to id 7. Had the first id of "x", 5, been kept, world("x") would find no
    // point and give zeros.
    writeField(fields, std::int32_t{7});
    writeField(fields, std::array<float, 3>{x, 0, 0});
  }
  // The plane and pixel counts must be present even when they are zero.
  writeField(fields, std::uint32_t{0});
  writeField(fields, std::uint32_t{0});
  HeadIntersectionOutputDataV2 record;
  const std::vector<char> bytes = recordBytes(record.objectID(), compositePayload(fields, {}));
  std::int32_t pos = 0;
  ASSERT_TRUE(record.unSerialize(bytes, pos));
  EXPECT_EQ(record.itemId("x"), 7);
  EXPECT_EQ(record.world("x"), (Floats{2, 0, 0}));

  GazeIntersectionOutputDataV4 v4;
  v4.setEyeId(RIGHT_EYE);
  v4.setItem("left screen", {1, 2, 3});
  const auto back = readBack<GazeIntersectionOutputDataV4>(v4);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->eyeId(), RIGHT_EYE);
  EXPECT_EQ(back->itemNames(), (Texts{"left screen"}));
  EXPECT_EQ(valueLine(*back).substr(0, 16), "      RIGHT EYE ");
}

TEST(IntersectionRecordsV2, OneWorldRecordHoldsSeveralEyeRecords)
{
  WorldOutputDataV2 world;
  // Two records of the same kind are accepted because version 4 is not unique within its parent;
  // the eye id tells them apart.
  for (const std::uint8_t eye : {std::uint8_t{0}, std::uint8_t{1}})
    world.addNewSubObject<GazeIntersectionOutputDataV4>(GazeIntersectionOutputDataV4::OBJECT_ID)
        ->setEyeId(eye);
  world.addNewSubObject<GazeIntersectionOutputDataV3>(GazeIntersectionOutputDataV3::OBJECT_ID);
  // Version 3 is unique within its parent, so a second one is refused.
  EXPECT_EQ(serializableRefusal([&] {
              world.addNewSubObject<GazeIntersectionOutputDataV3>(
                  GazeIntersectionOutputDataV3::OBJECT_ID);
            }),
            "SerializableComposite::addSubObject - Sub-object already exists in this composite");
  const auto back = readBack<WorldOutputDataV2>(world);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->numSubObjects(GazeIntersectionOutputDataV4::OBJECT_ID), 2);
  // 39 is the object id of version 4. Index 1 is the second record added, the one with eye id 1,
  // so the order of adding survives the round trip.
  EXPECT_EQ(back->subObject<GazeIntersectionOutputDataV4>(39, 1)->eyeId(), LEFT_EYE);

  // An eye id outside the three is stored and written, but has no text.
  GazeIntersectionOutputDataV4 odd;
  odd.setEyeId(7);
  EXPECT_EQ(readBack<GazeIntersectionOutputDataV4>(odd)->eyeId(), 7);
  // The eye id is checked only when the text is written, not by the setter or by reading.
  EXPECT_EQ(argumentRefusal([&] { valueLine(odd); }),
            "eye_id should be either LEFT_EYE, RIGHT_EYE or BOTH_EYES");
}

} // namespace intersection_records_test
