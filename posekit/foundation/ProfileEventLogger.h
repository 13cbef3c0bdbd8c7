#pragma once
// The process-wide profile event logger: numbers the profiled regions'
// events, switches them on and off by the profiling configuration and
// forwards entries and exits to the active profile consumer.
//
// Profiling is chosen by the environment, once per process, when the first
// profiling hook runs: OV_PROFILE names the consumer ("textfilecoderegion" or
// "itp", in any letter case; unset or naming none: events are only numbered),
// and OV_PROFILE_CONFIG the configuration file (see ProfileConfiguration.h;
// default "ov_profile.config" in the current folder). Neither is read again.
// A consumer that OV_PROFILE names but that cannot be made (the thread
// profiler's library is missing) is reported by one warning, and the process
// runs without a consumer.
//
// Consumers are registered by name before the logger exists (registerConsumer
// below); "itp" and "textfilecoderegion" are always there, first.
//
// Thread-safe. The hooks' fast path reads the event's id and enabled flag and
// the active consumer without locking; registration, configuration and
// consumer changes take the logger's own recursive mutex, never an
// ov::thread::Lock (acquiring one is itself a profiled region). The active
// consumer of the process-wide logger is set only while it is being made.
// At process exit the logger is destroyed (last its consumer, which may
// write its trace then); hooks called later do nothing.

#include "posekit/foundation/ProfileConfiguration.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/foundation/String.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::debug::profiling {

class ProfileEventConsumer;

/// Makes a new consumer, or nothing when it cannot be made.
using ConsumerFactory = std::function<std::shared_ptr<ProfileEventConsumer>()>;

struct ConsumerRegistration
{
  /// UTF-8, lower case to be selectable.
  std::string name;
  ConsumerFactory factory;
};

/// Adds a consumer for the process-wide logger to choose from when it is
/// made; later registrations are not seen by it. Names are not checked here.
void registerConsumer(const ov::string::String& name, ConsumerFactory factory);

class ProfileEventLogger
{
public:
  /// The process-wide logger, made on the first call; null after exit
  /// destroyed it, and on the thread making it while it is being made.
  static ProfileEventLogger* instance();

  /// A logger without consumer or configuration that will select the
  /// consumer that profileValue (the value of OV_PROFILE, nothing when it is
  /// unset) names. Events it registers get their ids from it.
  explicit ProfileEventLogger(std::optional<ov::string::String> profileValue);
  ProfileEventLogger(const ProfileEventLogger&) = delete;
  ProfileEventLogger& operator=(const ProfileEventLogger&) = delete;
  ~ProfileEventLogger();

  /// Gives the event the next id, once.
  void registerEvent(ProfileEvent* event);
  /// requires: the logger's mutex held and the event not registered.
  void registerEventNoLock(ProfileEvent* event);
  /// Registers the event; passes the entry on when the event is enabled and
  /// a consumer is active.
  void beginCodeRegion(ProfileEvent* event);
  /// The same for the exit.
  void endCodeRegion(ProfileEvent* event);

  /// The configuration's verdict on the event's name.
  bool isEventEnabled(const ProfileEvent* event) const;
  /// Replaces the configuration and recomputes every registered event's flag.
  void setConfiguration(std::vector<ConfigurationEntry> entries);
  std::vector<ConfigurationEntry> configuration() const;
  /// Reads the file that OV_PROFILE_CONFIG names.
  bool loadConfiguration();
  /// Reads the file at path; when it can be read, its entries become the
  /// configuration. False, changing nothing, otherwise.
  bool loadConfiguration(const ov::string::String& path);

  /// requires: "findConsumerNoLock(consumer_registration.name) == 0".
  /// Selects the consumer when the profile value names it; a factory that
  /// gives nothing is reported by a warning and leaves no consumer.
  void registerConsumer(const ConsumerRegistration& consumer_registration);
  void registerConsumerNoLock(const ConsumerRegistration& consumer_registration);
  /// The factory registered under name (exact comparison), or null.
  const ConsumerFactory* findConsumerNoLock(const std::string& name) const;
  /// requires: "consumer". Hands it every registered event in id order, then
  /// makes it the active consumer.
  void setConsumerNoLock(std::shared_ptr<ProfileEventConsumer> consumer);

  ProfileEventConsumer* activeConsumer() const noexcept
  {
    return _consumer.load(std::memory_order_acquire);
  }
  /// The registered events in id order.
  std::vector<ProfileEvent*> events() const;

private:
  // First, so that it goes last: a consumer may still read the events.
  std::shared_ptr<ProfileEventConsumer> _consumer_owner;
  std::atomic<ProfileEventConsumer*> _consumer{nullptr};
  std::optional<ov::string::String> _profile_value;
  std::vector<ProfileEvent*> _events;
  mutable std::recursive_mutex _mutex;
  std::vector<ConfigurationEntry> _configuration;
  std::vector<ConsumerRegistration> _registrations;
};

} // namespace ov::debug::profiling
