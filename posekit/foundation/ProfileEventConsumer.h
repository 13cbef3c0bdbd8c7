#pragma once
// What receives the entries and exits of enabled profiled regions.
//
// The profile event logger hands a consumer every event it knows (once each,
// in id order, when the consumer becomes active, and then each new one as it
// is registered) and every entry and exit of an enabled region.
//
// Thread-safe implementations required: entries and exits arrive on every
// thread at once. A consumer must never take an ov::thread::Lock, nor log,
// while recording: both are profiled regions and would come back to it.

#include "posekit/foundation/ProfileEvent.h"

#include <string>

namespace ov::debug::profiling {

class ProfileEventConsumer
{
public:
  ProfileEventConsumer() = default;
  ProfileEventConsumer(const ProfileEventConsumer&) = delete;
  ProfileEventConsumer& operator=(const ProfileEventConsumer&) = delete;
  virtual ~ProfileEventConsumer() = default;

  virtual void beginCodeRegion(ProfileEvent* event) = 0;
  virtual void endCodeRegion(ProfileEvent* event) = 0;
  /// The consumer learns an event; it may keep its own handle in consumerData.
  virtual void registerEvent(ProfileEvent* event) = 0;
  /// The name that OV_PROFILE selects it by, lower case.
  virtual std::string name() const = 0;
};

} // namespace ov::debug::profiling
