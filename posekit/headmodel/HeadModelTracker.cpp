/*
 * Keeps a tracker's settings and head model behind one lock: the getters copy a shared pointer and
 * the setters replace it while holding _mutex, so a reader gets either the old object or the new
 * one.
 */
#include "posekit/headmodel/HeadModelTracker.h"

#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"

namespace HeadTrackerPack {

HeadModelTracker::HeadModelTracker(std::shared_ptr<RdHeadTrackerSettings> settings)
    : _settings(std::move(settings))
{
}

HeadModelTracker::~HeadModelTracker() = default;

std::shared_ptr<RdHeadTrackerSettings> HeadModelTracker::settings() const
{
  ov::thread::Lock lock(_mutex);
  return _settings;
}

void HeadModelTracker::setSettings(const std::shared_ptr<RdHeadTrackerSettings>& settings)
{
  ov::thread::Lock lock(_mutex);
  _settings = settings;
}

std::shared_ptr<const RenderedHeadModelPack::HeadModelV1> HeadModelTracker::headModel() const
{
  ov::thread::Lock lock(_mutex);
  return _head_model;
}

void HeadModelTracker::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  // The mutex is recursive, so an override may already hold it while updating its derived state
  // and still call this.
  ov::thread::Lock lock(_mutex);
  _head_model = head_model;
}

} // namespace HeadTrackerPack
