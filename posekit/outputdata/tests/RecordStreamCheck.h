#pragma once
// The property that every stream of outside bytes must keep, shared by the
// record fuzz target and the tests that replay its inputs: records are read
// one after another through the factory, each record that comes back writes
// its text (or refuses with std::invalid_argument for a gaze intersection's
// eye id outside the three, which has no text) and serialises to bytes that
// read back to the same bytes, as does its copy; the accessors of a root
// record upgrade and find its records (or refuse with SerializableError) and
// leave it writable; the records of each family answer their accessors
// consistently; and nothing but SerializableError comes out of the throwing
// form.

#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/FeatureOutputData.h"
#include "posekit/outputdata/FeatureSet.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV4.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/ImageCollectionOutputData.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/IntersectionOutputBase.h"
#include "posekit/outputdata/IntersectionOutputBaseV2.h"
#include "posekit/outputdata/OutputDataUtils.h"
#include "posekit/outputdata/Serializable.h"
#include "posekit/outputdata/SerializableFactory.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace posekit::test {

/// Empty when the accessors of a root record read from outside bytes keep
/// the property, else what went wrong. Works on a copy.
inline std::string checkRootAccessors(const ov::eod::EngineOutputData& record)
{
  using namespace ov::eod;
  EngineOutputData root(record);
  try {
    root.timingOutputData();
    root.engineStateOutputData();
    const std::uint8_t sets = root.numFaceSets();
    for (unsigned i = 0; i <= sets; ++i)
      root.faceSetOutputData(static_cast<std::uint8_t>(i));
    if (const auto head = root.headOutputData())
      head->rotationEuler();
    if (const auto face = root.faceOutputData())
      if (const auto texture = face->faceTextureOutputData())
        texture->textureImage();
    if (root.eyeOutputData())
      utils::hasEyeClosureOutputData(root);
    root.ensureHeadOutputData();
    root.ensureFaceOutputData();
    root.ensureEyeOutputData();
  } catch (const SerializableError&) {
    // A face set that already holds a record of the old layout's kind.
  }
  std::vector<char> bytes;
  if (root.isValid())
    root.serialize(bytes);
  if (bytes.size() != (root.isValid() ? root.totalSize() : 0))
    return "an upgraded root record writes another size than it announces";
  return {};
}

/// Whether the record or one below it is a gaze intersection record whose
/// eye id has no name.
inline bool holdsUnnamedEyeId(const ov::eod::Serializable& record)
{
  using namespace ov::eod;
  if (const auto* gaze = dynamic_cast<const GazeIntersectionOutputDataV4*>(&record))
    if (gaze->eyeId() > BOTH_EYES)
      return true;
  if (const auto* composite = dynamic_cast<const SerializableComposite*>(&record))
    for (const auto& sub : composite->allSubObjects())
      if (holdsUnnamedEyeId(*sub))
        return true;
  return false;
}

/// Empty when the record and those below it answer the accessors of their
/// families consistently, else what went wrong.
inline std::string checkRecordFamilies(const ov::eod::Serializable& record)
{
  using namespace ov::eod;
  if (const auto* first = dynamic_cast<const IntersectionOutputBase*>(&record)) {
    if (first->screenIntersectionWorld().size() != 3 ||
        first->screenIntersectionScreen().size() != 2 ||
        first->screenIntersectionPixel().size() != 2)
      return "an intersection point of the wrong size";
  }
  if (const auto* second = dynamic_cast<const IntersectionOutputBaseV2*>(&record)) {
    std::uint32_t name_bytes = 0;
    for (const std::string& name : second->itemNames()) {
      name_bytes += static_cast<std::uint32_t>(name.size()) + 1;
      // Item ids come from the stream and may be any number, -1 too.
      if (second->world(name).size() != 3 || second->plane(name).size() != 2 ||
          second->pixel(name).size() != 2)
        return "an intersection item whose points are of the wrong size";
    }
    if (name_bytes != second->itemNamesByteSize())
      return "itemNamesByteSize differs from the names";
  }
  if (const auto* collection = dynamic_cast<const ImageCollectionOutputData*>(&record)) {
    const auto& images = collection->images();
    for (std::size_t i = 0; i < images.size(); ++i)
      if (collection->imageIndex(images[i]->imageIdentifier()) != static_cast<std::int32_t>(i))
        return "an image of a collection at another index than its identifier's";
  }
  const auto* set = dynamic_cast<const FeatureSet*>(&record);
  if (const auto* composite = dynamic_cast<const SerializableComposite*>(&record)) {
    for (const auto& sub : composite->allSubObjects()) {
      if (const auto* feature = dynamic_cast<const FeatureOutputData*>(sub.get()); set && feature) {
        const std::string suffix = "_" + set->setName();
        const std::string name = feature->name();
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
          return "a feature not named after its set";
      }
      const std::string fault = checkRecordFamilies(*sub);
      if (!fault.empty())
        return fault;
    }
  }
  return {};
}

/// Empty when the stream keeps the property, else what went wrong.
inline std::string checkRecordStream(const std::vector<char>& bytes)
{
  using namespace ov::eod;
  const SerializableFactory& factory = SerializableFactory::instance();
  std::int32_t pos = 0;
  while (pos < static_cast<std::int32_t>(bytes.size())) {
    const std::int32_t before = pos;
    std::uint32_t status = 0;
    const std::shared_ptr<Serializable> record = factory.newObjectWithStatus(bytes, pos, status);
    if (!record) {
      if (pos == before) {
        if ((status & (STATUS_INSUFFICIENT_DATA | STATUS_READ_ERROR)) == 0)
          return "an empty record without a reason at " + std::to_string(before);
        break;
      }
      if (pos < before)
        return "the position went back at " + std::to_string(before);
      continue;
    }
    if (pos <= before)
      return "a record read without moving at " + std::to_string(before);

    std::ostringstream text;
    try {
      record->writeColumnNames(text);
      record->writeValues(text);
    } catch (const std::invalid_argument&) {
      if (!holdsUnnamedEyeId(*record))
        throw;
    }
    const std::string family_fault = checkRecordFamilies(*record);
    if (!family_fault.empty())
      return family_fault;
    if (const auto* root = dynamic_cast<const EngineOutputData*>(record.get())) {
      const std::string fault = checkRootAccessors(*root);
      if (!fault.empty())
        return fault;
    }
    if (!record->isValid())
      continue;
    std::vector<char> once;
    record->serialize(once);
    if (once.size() != record->totalSize())
      return "totalSize differs from the bytes written";
    std::int32_t again_pos = 0;
    std::shared_ptr<Serializable> again;
    try {
      again = factory.newObject(once, again_pos);
    } catch (const SerializableError& e) {
      return std::string("a serialised record does not read back: ") + e.what();
    }
    if (!again || again_pos != static_cast<std::int32_t>(once.size()))
      return "a serialised record reads back short";
    std::vector<char> twice;
    again->serialize(twice);
    if (twice != once)
      return "a serialised record reads back to other bytes";
    std::vector<char> copied;
    record->clone()->serialize(copied);
    if (copied != once)
      return "a copy of a record writes other bytes";
  }

  // The throwing form of the same reads fails only with SerializableError.
  pos = 0;
  try {
    while (pos < static_cast<std::int32_t>(bytes.size()))
      factory.newObject(bytes, pos);
  } catch (const SerializableError&) {
  }
  return {};
}

} // namespace posekit::test
