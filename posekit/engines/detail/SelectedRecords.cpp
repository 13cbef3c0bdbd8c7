/*
 * Copies the listed part of a frame's record tree into a new root and shares a subtree with the
 * frame where nothing in it would differ. addSelected walks the tree and, when recursive, asks
 * anyUnlisted whether a valid listed record can be shared whole. Otherwise it clones the record
 * and, if recursive, refills the clone by the same rule.
 */
#include "posekit/engines/detail/SelectedRecords.h"

#include "posekit/outputdata/EngineOutputData.h"

#include <algorithm>

namespace ov::engine::detail {

namespace {

bool listed(const std::vector<std::uint8_t>& ids, std::uint8_t id)
{
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Also true for an invalid record, or one that is not an EngineOutputBase, at any depth, since
// each of them rules out sharing.
bool anyUnlisted(const ov::eod::SerializableComposite& record, const std::vector<std::uint8_t>& ids)
{
  for (const std::shared_ptr<ov::eod::Serializable>& sub : record.allSubObjects()) {
    const auto* base = dynamic_cast<const ov::eod::EngineOutputBase*>(sub.get());
    if (!base || !listed(ids, base->objectID()) || !base->isValid() || anyUnlisted(*base, ids))
      return true;
  }
  return false;
}

void addSelected(ov::eod::SerializableComposite& target, const ov::eod::SerializableComposite& source,
                 const std::vector<std::uint8_t>& ids, bool recursive)
{
  for (const std::shared_ptr<ov::eod::Serializable>& sub : source.allSubObjects()) {
    const auto* base = dynamic_cast<const ov::eod::EngineOutputBase*>(sub.get());
    // Only records of the tracking results can be marked, and only those sit in a root.
    if (!base || !listed(ids, base->objectID()))
      continue;
    // Shared when the marking would leave it and everything inside it as it is.
    if (base->isValid() && (!recursive || !anyUnlisted(*base, ids))) {
      target.addSubObject(sub);
      continue;
    }
    std::shared_ptr<ov::eod::Serializable> copy(base->clone());
    auto& copied = static_cast<ov::eod::EngineOutputBase&>(*copy);
    copied.setValid(true);
    if (recursive) {
      // Sub-records the clone brought along must go, or the refill would add to them. With ids {1,
      // 2}, a valid record 1 holding 2 and 3 is cloned, emptied and given 2 alone.
      copied.clearSubObjects();
      addSelected(copied, *base, ids, true);
    }
    target.addSubObject(copy);
  }
}

} // namespace

std::shared_ptr<ov::eod::EngineOutputData> selectedRecords(const ov::eod::EngineOutputData& frame,
                                                           const std::vector<std::uint8_t>& ids,
                                                           bool recursive)
{
  std::shared_ptr<ov::eod::EngineOutputData> copy(new ov::eod::EngineOutputData);
  copy->setFrameNumber(frame.frameNumber());
  copy->setValid(frame.isValid());
  addSelected(*copy, frame, ids, recursive);
  return copy;
}

} // namespace ov::engine::detail
