/*
 * Holds the results of one frame and gives access to them in their current layout, whichever
 * layout they arrived in. The accessors run the upgrade tables first and look records up by their
 * current id afterwards, so even a plain getter may change the frame. Head, face and eye records
 * that lie directly in the frame are moved into a face set by upgradeToFaceSetData. The ensure
 * variants create what is absent, while the others answer null.
 */
#include "posekit/outputdata/EngineOutputData.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/RecordUpgradeTables.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/outputdata/detail/RecordPool.h"

#include <string>

namespace ov::eod {

namespace {

// The upgrade table of each record kind that a face set holds.
template <class Record>
std::span<const UpgradeStep> upgradesOf();

// These specialisations let firstFaceSetRecord choose the table from the record type alone. A type
// without one fails to link, because the general template has no body.
template <>
std::span<const UpgradeStep> upgradesOf<HeadOutputDataV2>()
{
  return headUpgradeTable();
}

template <>
std::span<const UpgradeStep> upgradesOf<FaceOutputDataV2>()
{
  return faceUpgradeTable();
}

template <>
std::span<const UpgradeStep> upgradesOf<EyeOutputData>()
{
  return eyeUpgradeTable();
}

// Moves the root's record of the id into the face set, unless the face set
// (after its own upgrades) already holds one.
void moveIntoFaceSet(SerializableComposite& root, FaceSetOutputData& face_set, std::uint8_t id,
                     std::span<const UpgradeStep> upgrades, const char* exists)
{
  // Nothing to move is not an error; the face set is then left without being upgraded here.
  const std::shared_ptr<Serializable> record = root.subObject(id);
  if (!record)
    return;
  // Upgraded before the test below, so that an older form of the same record in the face set is
  // recognised as a duplicate. When the test throws, the root still holds its record.
  upgradeSubObject(face_set, upgrades, false);
  if (face_set.hasSubObject(id))
    throw SerializableError(std::string("EngineOutputData::upgradeToFaceSetData - ") + exists);
  // Added before it is removed, so that a refused insertion loses nothing.
  face_set.addSubObject(record);
  root.removeSubObject(id);
}

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(EngineOutputData)

EngineOutputData::~EngineOutputData() = default;

std::uint8_t EngineOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> EngineOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new EngineOutputData(*this));
}

bool EngineOutputData::isUniqueSubObject() const
{
  // Lets a composite hold several of these records, unlike kinds that answer true.
  return false;
}

std::uint32_t EngineOutputData::frameNumber() const
{
  return m_frameNumber;
}

void EngineOutputData::setFrameNumber(std::uint32_t frame_number)
{
  m_frameNumber = frame_number;
}

std::uint32_t EngineOutputData::fieldsSize() const
{
  // Has to match the single number that writeFields appends and readFields takes.
  return sizeof(m_frameNumber);
}

std::shared_ptr<TimingOutputData> EngineOutputData::timingOutputData()
{
  // The lookup below knows the current id only, so a record under an older one has to be converted
  // first.
  upgradeSubObject(*this, timingUpgradeTable(), false);
  return subObject<TimingOutputData>(TimingOutputData::OBJECT_ID);
}

std::shared_ptr<EngineStateOutputData> EngineOutputData::engineStateOutputData()
{
  upgradeSubObject(*this, engineStateUpgradeTable(), false);
  return subObject<EngineStateOutputData>(EngineStateOutputData::OBJECT_ID);
}

std::uint8_t EngineOutputData::numFaceSets()
{
  // Counted after the upgrade, so loose head, face or eye records already show up as a face set: a
  // frame holding just a loose head record answers 1, not 0.
  upgradeToFaceSetData();
  return numSubObjects(FaceSetOutputData::OBJECT_ID);
}

std::shared_ptr<FaceSetOutputData> EngineOutputData::faceSetOutputData(std::uint8_t index)
{
  upgradeToFaceSetData();
  return subObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID, index);
}

std::shared_ptr<FaceSetOutputData> EngineOutputData::ensureFaceSetOutputData()
{
  upgradeToFaceSetData();
  return ensureSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
}

// Shared path of the six head, face and eye accessors. It upgrades the frame, picks the face set,
// upgrades the wanted kind inside it and then looks the record up. With ensure, a missing face set
// and a missing record are both created; without it, either one missing gives null.
template <class Record>
std::shared_ptr<Record> EngineOutputData::firstFaceSetRecord(bool ensure)
{
  upgradeToFaceSetData();
  const std::shared_ptr<FaceSetOutputData> face_set =
      ensure ? ensureSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID)
             : subObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
  if (!face_set)
    return nullptr;
  // The step above moves loose records only; a record that arrived inside the face set in an older
  // form is converted here.
  upgradeSubObject(*face_set, upgradesOf<Record>(), false);
  return ensure ? face_set->ensureSubObject<Record>(Record::OBJECT_ID)
                : face_set->subObject<Record>(Record::OBJECT_ID);
}

std::shared_ptr<HeadOutputDataV2> EngineOutputData::headOutputData()
{
  return firstFaceSetRecord<HeadOutputDataV2>(false);
}

std::shared_ptr<FaceOutputDataV2> EngineOutputData::faceOutputData()
{
  return firstFaceSetRecord<FaceOutputDataV2>(false);
}

std::shared_ptr<EyeOutputData> EngineOutputData::eyeOutputData()
{
  return firstFaceSetRecord<EyeOutputData>(false);
}

std::shared_ptr<HeadOutputDataV2> EngineOutputData::ensureHeadOutputData()
{
  return firstFaceSetRecord<HeadOutputDataV2>(true);
}

std::shared_ptr<FaceOutputDataV2> EngineOutputData::ensureFaceOutputData()
{
  return firstFaceSetRecord<FaceOutputDataV2>(true);
}

std::shared_ptr<EyeOutputData> EngineOutputData::ensureEyeOutputData()
{
  return firstFaceSetRecord<EyeOutputData>(true);
}

void EngineOutputData::upgradeToFaceSetData()
{
  // Face sets are upgraded first, so that ensureSubObject below finds an existing one under its
  // current id instead of adding another. The three record kinds follow, because the tests and
  // moves after them use current ids.
  upgradeSubObject(*this, faceSetUpgradeTable(), false);
  upgradeSubObject(*this, headUpgradeTable(), true);
  upgradeSubObject(*this, faceUpgradeTable(), true);
  upgradeSubObject(*this, eyeUpgradeTable(), true);
  // Without loose records the function ends here, so reading a frame does not leave an empty face
  // set behind. Later calls also stop here, since the moves have emptied the root of these kinds.
  if (!hasSubObject(HeadOutputDataV2::OBJECT_ID) && !hasSubObject(FaceOutputDataV2::OBJECT_ID) &&
      !hasSubObject(EyeOutputData::OBJECT_ID))
    return;
  const std::shared_ptr<FaceSetOutputData> face_set =
      ensureSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
  // The moves run one after another: if a later one throws, the records moved before it stay in
  // the face set.
  moveIntoFaceSet(*this, *face_set, HeadOutputDataV2::OBJECT_ID, headUpgradeTable(),
                  "Head output data already exists.");
  moveIntoFaceSet(*this, *face_set, FaceOutputDataV2::OBJECT_ID, faceUpgradeTable(),
                  "Face output data already exists.");
  moveIntoFaceSet(*this, *face_set, EyeOutputData::OBJECT_ID, eyeUpgradeTable(),
                  "Eye output data already exists.");
}

void EngineOutputData::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_frameNumber);
}

void EngineOutputData::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  // Reads the frame number through the caller's position, which the base has already moved past
  // the valid flag.
  readField(buffer, pos, m_frameNumber);
}

void EngineOutputData::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "FRAME_NUM");
}

void EngineOutputData::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_frameNumber);
}

} // namespace ov::eod
