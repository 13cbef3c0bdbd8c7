// The upgrade run of record versions over tables of the tests' own.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/SubObjectUpgrade.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace upgrade_test {

using namespace ov::eod;
using namespace posekit::test;

// Version two holds ten times the value of version one, version three one
// more than version two; valid flag and sub-records come over unchanged.
template <class Newer>
std::shared_ptr<Serializable> convert(const Serializable& older, std::int32_t (*map)(std::int32_t))
{
  // The cast to a reference throws std::bad_cast when the record is no composite, so base is valid
  // from here on.
  const auto& base = dynamic_cast<const EngineOutputBase&>(older);
  // The two versions are unrelated classes, so the value has to be read through the right one. An
  // id other than 211 is taken for version two, and the cast throws if it is not.
  const std::int32_t value = older.objectID() == VersionOne::OBJECT_ID
                                 ? dynamic_cast<const VersionOne&>(older).value()
                                 : dynamic_cast<const VersionTwo&>(older).value();
  std::shared_ptr<Newer> newer(new Newer(map(value)));
  // Assigns only the base part, which carries the valid flag and the sub-records. The value set by
  // the constructor lies in the derived class and is left alone, so the order of these two lines
  // matters.
  static_cast<EngineOutputBase&>(*newer) = base;
  return newer;
}

std::shared_ptr<Serializable> oneToTwo(const Serializable& older)
{
  // The captureless lambda converts to the plain function pointer that convert takes.
  return convert<VersionTwo>(older, [](std::int32_t v) { return v * 10; });
}

std::shared_ptr<Serializable> twoToThree(const Serializable& older)
{
  return convert<VersionThree>(older, [](std::int32_t v) { return v + 1; });
}

std::shared_ptr<Serializable> throwing(const Serializable&)
{
  throw std::invalid_argument("conversion refused");
}

std::shared_ptr<Serializable> nothing(const Serializable&)
{
  return nullptr;
}

// A PayloadRecord is a Serializable but not an EngineOutputBase, so the conversion succeeds and
// the composite then refuses its result.
std::shared_ptr<Serializable> plainRecord(const Serializable&)
{
  return std::shared_ptr<Serializable>(new PayloadRecord(1));
}

// Each step names the older id, the newer id and the conversion. The newest step stands first, so
// a lone 211 needs the second entry before the first: 1 becomes 10, then 11.
const UpgradeStep kTable[] = {{212, 213, &twoToThree}, {211, 212, &oneToTwo}};

// The values tell where a result came from: a 213 of value 11 was made from 211, while 3 is either
// the original 213 or 212 converted (2 + 1).
std::vector<std::shared_ptr<Serializable>> withIds(std::initializer_list<std::uint8_t> ids)
{
  std::vector<std::shared_ptr<Serializable>> records;
  for (const std::uint8_t id : ids) {
    switch (id) {
    case 211:
      records.emplace_back(new VersionOne(1));
      break;
    case 212:
      records.emplace_back(new VersionTwo(2));
      break;
    case 213:
      records.emplace_back(new VersionThree(3));
      break;
    default:
      // Any other id gives an EmptyComposite, whose id is 203, whatever number was asked for.
      records.emplace_back(new EmptyComposite);
    }
  }
  return records;
}

TEST(UpgradeSubObject, Runs)
{
  struct Case
  {
    const char* what;
    std::vector<std::shared_ptr<Serializable>> records;
    bool removeOlder;
    std::vector<int> ids;
    std::int32_t currentValue; // of the 213 record afterwards, 0 for none
  };
  // removeOlder matters only when the current version is already there: the first two rows differ
  // in whether 211 survives. Once a conversion takes place, the older record goes even with false,
  // as "oldest only" shows. With 212 and 211 both present the newer one wins, 2 + 1 = 3 and not
  // 11, and 211 goes too. Expected ids are in map order, not in the order of insertion.
  const Case cases[] = {
      {"current present, older kept", withIds({213, 211}), false, {211, 213}, 3},
      {"current present, older removed", withIds({213, 211, 203}), true, {203, 213}, 3},
      {"oldest only", withIds({211, 203}), false, {203, 213}, 11},
      {"oldest only, removeOlder", withIds({211}), true, {213}, 11},
      {"two older versions", withIds({212, 211}), false, {213}, 3},
      {"nothing present", withIds({203}), true, {203}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutputData root;
    for (const auto& record : c.records)
      root.addSubObject(record);
    upgradeSubObject(root, kTable, c.removeOlder);
    EXPECT_EQ(idsOf(root), c.ids);
    // subObject answers null for an absent id, which the next line turns into 0.
    const auto current = root.subObject<VersionThree>(213);
    EXPECT_EQ(current ? current->value() : 0, c.currentValue);
  }
}

TEST(UpgradeSubObject, ConvertedRecordKeepsFlagAndSubRecords)
{
  EngineOutputData root;
  const auto older = std::shared_ptr<VersionOne>(new VersionOne(4));
  older->setValid(false);
  older->addSubObject(std::shared_ptr<Serializable>(new EmptyComposite));
  root.addSubObject(older);
  upgradeSubObject(root, kTable, false);
  const auto current = root.subObject<VersionThree>(213);
  ASSERT_TRUE(current);
  // 4 * 10 + 1: both steps ran, so the flag and the sub-record checked below came through two
  // conversions.
  EXPECT_EQ(current->value(), 41);
  EXPECT_FALSE(current->isValid());
  EXPECT_TRUE(current->hasSubObject(EmptyComposite::OBJECT_ID));
}

TEST(UpgradeSubObject, TablesThatChangeNothing)
{
  // An entry of zeros ends the table, so the valid step behind it is not reached and 211 stays as
  // it is.
  const UpgradeStep terminated[] = {{0, 0, nullptr}, {211, 212, &oneToTwo}};
  for (const std::span<const UpgradeStep> table :
       {std::span<const UpgradeStep>(), std::span<const UpgradeStep>(terminated)}) {
    EngineOutputData root;
    root.addSubObject(withIds({211})[0]);
    upgradeSubObject(root, table, true);
    EXPECT_EQ(idsOf(root), (std::vector<int>{211}));
  }
}

TEST(UpgradeSubObject, FailuresLeaveTheCompositeUnchanged)
{
  // In the first table the throwing step is the one that 211 needs first; the step to 213 is not
  // reached.
  const UpgradeStep throws[] = {{212, 213, &twoToThree}, {211, 212, &throwing}};
  const UpgradeStep empty[] = {{211, 213, &nothing}};
  const UpgradeStep refused[] = {{211, 213, &plainRecord}};
  struct Case
  {
    const char* what;
    std::span<const UpgradeStep> table;
    const char* error;
  };
  const Case cases[] = {
      {"conversion throws", throws, "conversion refused"},
      {"conversion makes nothing",
       empty, "upgradeSubObject - the conversion from object id 211 made no record"},
      {"converted record refused", refused,
       "EngineOutputBase::addSubObject - object not derived from EngineOutputBase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutputData root;
    // The records are kept here so that the end of the test can compare the very same objects.
    const auto records = withIds({211, 203});
    for (const auto& record : records)
      root.addSubObject(record);
    try {
      // removeOlder is true, so removing 211 before its replacement is accepted would be noticed.
      upgradeSubObject(root, c.table, true);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // Comparing shared pointers compares addresses: the composite must hold the original objects,
    // not equal copies. 203 comes before 211 in map order, hence the swapped indices.
    EXPECT_EQ(root.allSubObjects(), (std::vector<std::shared_ptr<Serializable>>{records[1], records[0]}));
  }
}

} // namespace upgrade_test
