/*
 * Holds the settings and the head model that the tracker versions share, as shared pointers behind
 * one mutex. A getter copies the pointer under the lock, so the caller's object outlives a later
 * replacement; the lock does not cover what is inside the object.
 */
#include "posekit/headtracker/RdHeadTracker.h"

#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"

#include <utility>

namespace HeadTrackerPack {

RdHeadTracker::RdHeadTracker(std::shared_ptr<RdHeadTrackerSettings> settings) : _settings(std::move(settings)) {}

RdHeadTracker::~RdHeadTracker() = default;

std::shared_ptr<RdHeadTrackerSettings> RdHeadTracker::settings() const
{
  ov::thread::Lock lock(&_mutex);
  return _settings;
}

void RdHeadTracker::setSettings(const std::shared_ptr<RdHeadTrackerSettings>& settings)
{
  ov::thread::Lock lock(&_mutex);
  _settings = settings;
}

RdHeadTracker::HeadModel RdHeadTracker::headModel() const
{
  ov::thread::Lock lock(&_mutex);
  return _head_model;
}

void RdHeadTracker::setHeadModel(const HeadModel& head_model)
{
  ov::thread::Lock lock(&_mutex);
  _head_model = head_model;
}

} // namespace HeadTrackerPack
