#include "posekit/outputdata/RecordUpgradeTables.h"

#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <string>

namespace ov::eod {

namespace {

// The conversion of one step: the newer class is constructed from the older.
template <class Older, class Newer>
std::shared_ptr<Serializable> upgrade(const Serializable& older)
{
  const auto* typed = dynamic_cast<const Older*>(&older);
  // The factory makes the older class for the older id, but a caller may add
  // a class of its own that answers the same id.
  if (!typed)
    throw SerializableError("upgradeSubObject - the record of object id " +
                            std::to_string(older.objectID()) + " is not of its version's class");
  return std::shared_ptr<Newer>(new Newer(*typed));
}

constexpr UpgradeStep kHeadSteps[] = {
    {HeadOutputData::OBJECT_ID, HeadOutputDataV2::OBJECT_ID,
     &upgrade<HeadOutputData, HeadOutputDataV2>},
};

constexpr UpgradeStep kFaceSteps[] = {
    {FaceOutputData::OBJECT_ID, FaceOutputDataV2::OBJECT_ID,
     &upgrade<FaceOutputData, FaceOutputDataV2>},
};

} // namespace

std::span<const UpgradeStep> headUpgradeTable()
{
  return kHeadSteps;
}

std::span<const UpgradeStep> faceUpgradeTable()
{
  return kFaceSteps;
}

std::span<const UpgradeStep> faceSetUpgradeTable()
{
  return {};
}

std::span<const UpgradeStep> eyeUpgradeTable()
{
  return {};
}

std::span<const UpgradeStep> engineStateUpgradeTable()
{
  return {};
}

std::span<const UpgradeStep> timingUpgradeTable()
{
  return {};
}

} // namespace ov::eod
