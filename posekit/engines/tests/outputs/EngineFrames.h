#pragma once
// Pipe items of the engines' tests: a root record filled as the head tracking pipe fills
// it (timing, engine state with the head tracker's state, one face set with head and face
// records), and small helpers over records. Header-only.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engines_test {

inline constexpr std::int32_t kGmtSeconds = 1700000000;
inline constexpr std::uint16_t kGmtMilliseconds = 250;

/// An item without cameras whose root record holds timing (kGmtSeconds,
/// kGmtMilliseconds), engine state 1 with head tracker state 4, and one face set
/// with a tracked head and a face record.
inline std::shared_ptr<VideoPipePack::VideoData> trackedFrame(std::uint32_t number, int cameras = 0)
{
  using namespace ov::eod;
  std::shared_ptr<VideoPipePack::VideoData> item = VideoPipePack::VideoData::create(cameras);
  item->frameNumber = static_cast<int>(number);
  const std::shared_ptr<EngineOutputData> root = item->engineOutputData();
  root->setFrameNumber(number);
  const auto timing = root->addNewSubObject<TimingOutputData>(TimingOutputData::OBJECT_ID);
  timing->setGmtSeconds(kGmtSeconds);
  timing->setGmtMilliseconds(kGmtMilliseconds);
  const auto state = root->addNewSubObject<EngineStateOutputData>(EngineStateOutputData::OBJECT_ID);
  state->setState(1);
  state->addNewSubObject<HeadTrackerStateOutputData>(HeadTrackerStateOutputData::OBJECT_ID)->setState(4);
  root->ensureHeadOutputData()->setTrackState(1);
  root->ensureFaceOutputData()->setFaceId(7);
  return item;
}

/// The item with its output record dropped, which the pipe's own items never are.
inline std::shared_ptr<VideoPipePack::VideoData> withoutRecord(std::shared_ptr<VideoPipePack::VideoData> item)
{
  // The item's list entry itself is not const; only its accessor is.
  const_cast<std::shared_ptr<ov::eod::Serializable>&>(item->outputDataAt(0)).reset();
  return item;
}

/// The object ids of the record's sub-records, in their order.
inline std::vector<int> idsOf(const ov::eod::SerializableComposite& record)
{
  std::vector<int> ids;
  for (const auto& sub : record.allSubObjects())
    if (sub->isValid())
      ids.push_back(sub->objectID());
  return ids;
}

/// The bytes read back as a root record; empty when they do not read whole.
inline std::shared_ptr<ov::eod::EngineOutputData> readRoot(const std::vector<char>& bytes)
{
  std::shared_ptr<ov::eod::EngineOutputData> root(new ov::eod::EngineOutputData);
  std::int32_t pos = 0;
  if (!root->unSerialize(bytes, pos) || pos != static_cast<std::int32_t>(bytes.size()))
    return {};
  return root;
}

inline std::vector<char> serialized(const ov::eod::Serializable& record)
{
  std::vector<char> bytes;
  record.serialize(bytes);
  return bytes;
}

} // namespace engines_test
