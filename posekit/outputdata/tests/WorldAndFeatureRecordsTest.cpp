// The world containers and the per-camera feature records: bytes, type and
// set names, and the renaming of features by their set.

#include "posekit/outputdata/FeatureOutputData.h"
#include "posekit/outputdata/FeatureSet.h"
#include "posekit/outputdata/FeatureSetsByCamera.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV2.h"
#include "posekit/outputdata/HeadIntersectionOutputDataV1.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/WorldOutputData.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

namespace world_and_feature_records_test {

using namespace ov::eod;
using namespace posekit::test;

using Texts = std::vector<std::string>;

std::shared_ptr<Serializable> created(std::uint8_t id)
{
  return SerializableFactory::instance().createObject(id);
}

TEST(FeatureRecords, TypeNamesBytesAndColumns)
{
  struct Case
  {
    std::uint8_t id;
    const char* name;
    std::uint32_t bytes;
  };
  // A point has two 4-byte numbers and a rectangle four, which gives the 8 and 16 bytes.
  const Case made[] = {{23, "R_PUPILPOS", 8}, {24, "L_PUPILPOS", 8}, {25, "FACERECT", 16},
                       {26, "REYERECT", 16},  {27, "LEYERECT", 16},  {28, "MOUTRECT", 16}};
  for (const Case& c : made) {
    SCOPED_TRACE(int{c.id});
    // The factory answers the general record type. The cast to the common feature base works for
    // points and rectangles alike.
    const auto feature = std::dynamic_pointer_cast<FeatureOutputData>(created(c.id));
    ASSERT_TRUE(feature);
    EXPECT_EQ(feature->objectID(), c.id);
    EXPECT_EQ(feature->name(), c.name);
    EXPECT_EQ(feature->dataSize(), c.bytes);
    EXPECT_TRUE(feature->isValid());
  }
  // Ids without a type name of their own.
  EXPECT_EQ(FeatureRect(40).name(), "RECT");
  // Id 25 has a name as a rectangle but not as a point, so the name depends on the class as well
  // as the id.
  EXPECT_EQ(FeaturePoint(25).name(), "POINT");

  const FeatureRect face(25);
  // 19 is the id 25, 00 10 the payload size 16 with the high byte first, and BF 80 00 00 the float
  // -1, once for each of x, y, width and height. A new feature is thus valid although its values
  // are still -1.
  EXPECT_EQ(hexBytes(serialized(face)), "19 00 10 BF 80 00 00 BF 80 00 00 BF 80 00 00 BF 80 00 00");
  EXPECT_EQ(columnCells(face), (Texts{"FACERECT_X", "FACERECT_Y", "FACERECT_W", "FACERECT_H"}));
  EXPECT_EQ(valueCells(face), (Texts{"-1", "-1", "-1", "-1"}));
  EXPECT_EQ(columnCells(FeaturePoint(24)), (Texts{"L_PUPILPOS_X", "L_PUPILPOS_Y"}));

  // Values are read in their order and written back as read.
  const std::vector<char> point =
      bytesOf({0x17, 0x00, 0x08, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00});
  // The bytes above are id 23, size 8 and the floats 1 (3F 80 00 00) and 2 (40 00 00 00).
  // Different values would reveal a swapped x and y.
  std::int32_t pos = 0;
  const auto read = SerializableFactory::instance().newObject(point, pos);
  ASSERT_TRUE(read);
  EXPECT_EQ(valueCells(*read), (Texts{"1", "2"}));
  EXPECT_EQ(serialized(*read), point);
}

TEST(FeatureSet, NamesItsFeaturesOnceWhetherAddedOrRead)
{
  // Ids 21 and 22 have set names of their own; another id, such as 30, gets the general one.
  EXPECT_EQ(FeatureSet(21).setName(), "CA");
  EXPECT_EQ(FeatureSet(22).setName(), "CB");
  EXPECT_EQ(FeatureSet(30).setName(), "SET");
  EXPECT_EQ(FeatureSet(30).objectID(), 30);

  const auto set = std::shared_ptr<FeatureSet>(new FeatureSet(22));
  const auto pupil = std::shared_ptr<FeaturePoint>(new FeaturePoint(23));
  set->addSubObject(pupil);
  set->addSubObject(std::shared_ptr<FeatureRect>(new FeatureRect(25)));
  // The set renames the caller's own object when it is added. The suffix goes behind the feature's
  // name and before the column's letter: R_PUPILPOS, _CB, _X.
  EXPECT_EQ(pupil->name(), "R_PUPILPOS_CB");
  EXPECT_EQ(columnCells(*set), (Texts{"R_PUPILPOS_CB_X", "R_PUPILPOS_CB_Y", "FACERECT_CB_X",
                                      "FACERECT_CB_Y", "FACERECT_CB_W", "FACERECT_CB_H"}));
  // A refused feature keeps its name.
  const auto second = std::shared_ptr<FeaturePoint>(new FeaturePoint(23));
  // The id 23 is taken, so the insertion throws. Renaming may only follow a successful insertion,
  // or the refused object would carry the name of a set that it is not in.
  EXPECT_EQ(serializableRefusal([&] { set->addSubObject(second); }),
            "SerializableComposite::addSubObject - Sub-object already exists in this composite");
  EXPECT_EQ(second->name(), "R_PUPILPOS");

  // Read back directly and inside the per-camera container.
  const auto back = readBack<FeatureSet>(*set);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->objectID(), 22);
  // The 8 payload bytes of a point hold its two numbers and no name, so reading has to build the
  // name again from the feature's id and the set.
  EXPECT_EQ(back->subObject<FeatureOutputData>(23)->name(), "R_PUPILPOS_CB");
  FeatureSetsByCamera cameras;
  cameras.addSubObject(set);
  const auto cameras_back = readBack<FeatureSetsByCamera>(cameras);
  ASSERT_TRUE(cameras_back);
  // Equal column lines show that the names are also rebuilt one level deeper, where the container
  // reads the set and the set reads its features.
  EXPECT_EQ(columnLine(*cameras_back), columnLine(cameras));
  // A copy keeps the names without adding the set's name again.
  EXPECT_EQ(columnLine(*set->clone()), columnLine(*set));
}

TEST(FeatureSet, TakesFeaturesAndEngineRecordsOnly)
{
  FeatureSet set(21);
  EXPECT_EQ(serializableRefusal(
                [&] { set.addSubObject(std::shared_ptr<ImageOutputData>(new ImageOutputData)); }),
            "EngineOutputBase::addSubObject - object not derived from EngineOutputBase");
  // An engine record that is not a feature is accepted too, so the renaming must not assume that a
  // sub-record is a FeatureOutputData.
  set.addSubObject(std::shared_ptr<HeadIntersectionOutputDataV1>(new HeadIntersectionOutputDataV1));
  EXPECT_EQ(set.allSubObjects().size(), 1u);
}

TEST(WorldOutputData, ContainersWithoutFieldsOfTheirOwn)
{
  for (const std::uint8_t id : {19, 43, 20}) {
    SCOPED_TRACE(int{id});
    const auto container = std::dynamic_pointer_cast<EngineOutputBase>(created(id));
    ASSERT_TRUE(container);
    EXPECT_EQ(container->fieldsSize(), 0u);
    EXPECT_TRUE(container->isUniqueSubObject());
    // The first two characters are the id, which differs per container, and are cut off. The rest
    // is the size 2, the valid flag 1 and the count of sub-records 0.
    EXPECT_EQ(hexBytes(serialized(*container)).substr(2), " 00 02 01 00");
    EXPECT_TRUE(columnLine(*container).empty());
  }

  WorldOutputData world;
  // addNewSubObject hands back the record already stored in the world, so the setter changes what
  // is serialized below.
  world.addNewSubObject<HeadIntersectionOutputDataV1>(17)->setObjectName("screen");
  world.addNewSubObject<GazeIntersectionOutputDataV2>(29)->setObjectIndex(2);
  const auto back = readBack<WorldOutputData>(world);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->subObject<HeadIntersectionOutputDataV1>(17)->objectName(), "screen");
  EXPECT_EQ(back->subObject<GazeIntersectionOutputDataV2>(29)->objectIndex(), 2);
  // Id 29 is present but of another class. That is an error and not the null answer of an absent
  // id, so a wrong pairing of id and type cannot pass for missing data.
  EXPECT_EQ(serializableRefusal([&] { back->subObject<HeadIntersectionOutputDataV1>(29); }),
            "SerializableComposite::subObject() - programming error. ID does not match object "
            "type");
}

} // namespace world_and_feature_records_test
