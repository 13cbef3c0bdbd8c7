/*
 * Brings one kind of sub-record up to its current version inside a composite. The table is cut at
 * its terminator, then the current version is looked for, and only when it is absent is the newest
 * older record converted and swapped in.
 */
#include "posekit/outputdata/SubObjectUpgrade.h"

#include "posekit/outputdata/SerializableComposite.h"

#include <algorithm>
#include <string>

namespace ov::eod {

void upgradeSubObject(SerializableComposite& composite, std::span<const UpgradeStep> table,
                      bool removeOlder)
{
  const auto end = std::find_if(table.begin(), table.end(),
                                [](const UpgradeStep& step) { return !step.upgrade; });
  const std::span<const UpgradeStep> steps(table.begin(), end);
  // Guards the front() call below, which is undefined on an empty span.
  if (steps.empty())
    return;

  if (composite.hasSubObject(steps.front().newerObjectId)) {
    if (removeOlder)
      for (const UpgradeStep& step : steps)
        composite.removeSubObject(step.olderObjectId);
    return;
  }

  for (std::size_t found = 0; found < steps.size(); ++found) {
    const std::shared_ptr<Serializable> older = composite.subObject(steps[found].olderObjectId);
    if (!older)
      continue;
    // Convert before anything is removed, so that a conversion that throws
    // loses nothing.
    std::shared_ptr<Serializable> converted = older;
    // Counts down to the newest step: with found = 2 it runs steps 2, 1 and 0. Testing before
    // decrementing keeps the unsigned index from wrapping.
    for (std::size_t step = found + 1; step-- > 0;) {
      converted = steps[step].upgrade(*converted);
      if (!converted)
        throw SerializableError("upgradeSubObject - the conversion from object id " +
                                std::to_string(steps[step].olderObjectId) + " made no record");
    }
    SerializableComposite::Entries saved = composite.m_subObjects;
    try {
      // Starts at found because the ids of the earlier steps were just seen to be absent.
      for (std::size_t step = found; step < steps.size(); ++step)
        composite.removeSubObject(steps[step].olderObjectId);
      composite.addSubObject(converted);
    } catch (...) {
      composite.m_subObjects = std::move(saved);
      throw;
    }
    return;
  }
}

} // namespace ov::eod
