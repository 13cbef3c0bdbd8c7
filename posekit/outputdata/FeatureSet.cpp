/*
 * Holds one camera's features and marks each with the set's name, so that equal features of two
 * cameras get different text columns. Features arrive by adding or by reading, and each path does
 * its own renaming.
 */
#include "posekit/outputdata/FeatureSet.h"

#include "posekit/outputdata/FeatureOutputData.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

namespace {

const char* setNameOf(std::uint8_t id)
{
  switch (id) {
  case 21:
    return "CA";
  case 22:
    return "CB";
  default:
    return "SET";
  }
}

} // namespace

OV_EOD_DEFINE_POOLED_RECORD(FeatureSet)

FeatureSet::FeatureSet(std::uint8_t objectId) : m_objectId(objectId), m_setName(setNameOf(objectId))
{
}

std::unique_ptr<Serializable> FeatureSet::clone() const
{
  return std::unique_ptr<Serializable>(new FeatureSet(*this));
}

void FeatureSet::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos)
{
  EngineOutputBase::readFromBuffer(buffer, pos);
  renameFeatures();
}

void FeatureSet::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos,
                                std::uint32_t& status)
{
  // Both overloads must rename, or features read with a status would keep bare names such as
  // FACERECT.
  EngineOutputBase::readFromBuffer(buffer, pos, status);
  renameFeatures();
}

void FeatureSet::doAddSubObject(const std::shared_ptr<Serializable>& record)
{
  auto* feature = dynamic_cast<FeatureOutputData*>(record.get());
  // An empty handle also takes this branch, as the cast of a null pointer gives null.
  if (!feature) {
    EngineOutputBase::doAddSubObject(record);
    return;
  }
  // Added before it is renamed, so a feature whose adding throws keeps its name.
  SerializableComposite::doAddSubObject(record);
  feature->setName(feature->name() + "_" + m_setName);
}

void FeatureSet::renameFeatures()
{
  // Appends to every feature held, so a second call would turn R_PUPILPOS_CA into
  // R_PUPILPOS_CA_CA.
  for (const std::shared_ptr<Serializable>& record : allSubObjects())
    if (auto* feature = dynamic_cast<FeatureOutputData*>(record.get()))
      feature->setName(feature->name() + "_" + m_setName);
}

} // namespace ov::eod
