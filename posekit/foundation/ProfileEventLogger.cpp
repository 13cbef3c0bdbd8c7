#include "posekit/foundation/ProfileEventLogger.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Environment.h"
#include "posekit/foundation/IntelThreadProfilerConsumer.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/ProfileEventConsumer.h"
#include "posekit/foundation/TextFileCodeRegionConsumer.h"
#include "posekit/foundation/ThreadRegistry.h"

#include <cstdlib>
#include <exception>

namespace ov::debug::profiling {

using ov::string::String;

namespace detail {
std::atomic<bool> g_consumer_active{false};
} // namespace detail

namespace {

// Consumers waiting for the process-wide logger. The built-in two are put
// here by the list's own initialisation rather than by static initialisers
// of their own, so that a lock taken during another file's static
// initialisation cannot make the logger before they are registered.
std::vector<ConsumerRegistration>& pendingRegistrations()
{
  static std::vector<ConsumerRegistration> pending{
      {"itp", &IntelThreadProfilerConsumer::create},
      {"textfilecoderegion", [] { return std::make_shared<TextFileCodeRegionConsumer>(); }}};
  return pending;
}

std::mutex& pendingMutex()
{
  static std::mutex m;
  return m;
}

std::once_flag g_logger_once;
std::atomic<ProfileEventLogger*> g_logger{nullptr};
// Set on the thread making the logger: the logging and the thread registry it
// uses take profiled locks, whose hooks must not wait for the logger.
thread_local bool t_making_logger = false;

void destroyLogger()
{
  detail::g_consumer_active.store(false, std::memory_order_release);
  delete g_logger.exchange(nullptr, std::memory_order_acq_rel);
}

void makeLogger()
{
  struct Making
  {
    Making() { t_making_logger = true; }
    ~Making() { t_making_logger = false; }
  } making;

  // The registry is made first, so that it is destroyed after the logger,
  // whose consumer may still ask it for thread names.
  ov::thread::ThreadRegistry::threadId();

  std::optional<String> profileValue;
  String value;
  if (ov::platform::readEnvironmentVariable(String("OV_PROFILE"), value))
    profileValue = value;
  auto logger = std::make_unique<ProfileEventLogger>(profileValue);
  logger->loadConfiguration();

  std::vector<ConsumerRegistration> pending;
  {
    std::lock_guard<std::mutex> guard(pendingMutex());
    pending.swap(pendingRegistrations());
  }
  for (const ConsumerRegistration& registration : pending) {
    // A faulty registration (a repeated name, a factory that throws) must
    // not make every profiled lock of the process fail.
    try {
      logger->registerConsumer(registration);
    } catch (const std::exception& e) {
      OV_LOG(1, String("WARNING: profile consumer '%1' not registered: %2")
                    .arg(String::fromAscii(registration.name.c_str()), String(e.what())));
    }
  }

  const bool active = logger->activeConsumer() != nullptr;
  g_logger.store(logger.release(), std::memory_order_release);
  detail::g_consumer_active.store(active, std::memory_order_release);
  std::atexit(&destroyLogger);
}

} // namespace

void registerConsumer(const String& name, ConsumerFactory factory)
{
  std::lock_guard<std::mutex> guard(pendingMutex());
  pendingRegistrations().push_back(ConsumerRegistration{name.toUtf8(), std::move(factory)});
}

ProfileEventLogger* ProfileEventLogger::instance()
{
  if (t_making_logger)
    return nullptr;
  std::call_once(g_logger_once, &makeLogger);
  return g_logger.load(std::memory_order_acquire);
}

ProfileEventLogger::ProfileEventLogger(std::optional<String> profileValue)
    : _profile_value(std::move(profileValue))
{
}

ProfileEventLogger::~ProfileEventLogger() { _consumer.store(nullptr, std::memory_order_release); }

void ProfileEventLogger::registerEvent(ProfileEvent* event)
{
  if (event->id.load(std::memory_order_acquire) != 0)
    return;
  std::lock_guard<std::recursive_mutex> guard(_mutex);
  if (event->id.load(std::memory_order_relaxed) == 0)
    registerEventNoLock(event);
}

void ProfileEventLogger::registerEventNoLock(ProfileEvent* event)
{
  event->enabled.store(isEventEnabled(event), std::memory_order_relaxed);
  _events.push_back(event);
  // Published last: a thread that sees the id also sees the flag.
  event->id.store(static_cast<std::int32_t>(_events.size()), std::memory_order_release);
  if (ProfileEventConsumer* consumer = activeConsumer())
    consumer->registerEvent(event);
}

void ProfileEventLogger::beginCodeRegion(ProfileEvent* event)
{
  registerEvent(event);
  if (event->enabled.load(std::memory_order_relaxed))
    if (ProfileEventConsumer* consumer = activeConsumer())
      consumer->beginCodeRegion(event);
}

void ProfileEventLogger::endCodeRegion(ProfileEvent* event)
{
  registerEvent(event);
  if (event->enabled.load(std::memory_order_relaxed))
    if (ProfileEventConsumer* consumer = activeConsumer())
      consumer->endCodeRegion(event);
}

bool ProfileEventLogger::isEventEnabled(const ProfileEvent* event) const
{
  std::lock_guard<std::recursive_mutex> guard(_mutex);
  return isEnabledBy(_configuration, event->name ? event->name : "");
}

void ProfileEventLogger::setConfiguration(std::vector<ConfigurationEntry> entries)
{
  std::lock_guard<std::recursive_mutex> guard(_mutex);
  _configuration = std::move(entries);
  for (ProfileEvent* event : _events)
    event->enabled.store(isEventEnabled(event), std::memory_order_relaxed);
}

std::vector<ConfigurationEntry> ProfileEventLogger::configuration() const
{
  std::lock_guard<std::recursive_mutex> guard(_mutex);
  return _configuration;
}

bool ProfileEventLogger::loadConfiguration()
{
  String value;
  std::optional<String> variable;
  if (ov::platform::readEnvironmentVariable(String("OV_PROFILE_CONFIG"), value))
    variable = value;
  return loadConfiguration(configurationPath(variable));
}

bool ProfileEventLogger::loadConfiguration(const String& path)
{
  std::vector<ConfigurationEntry> entries;
  if (!readConfigurationFile(path, entries))
    return false;
  setConfiguration(std::move(entries));
  return true;
}

void ProfileEventLogger::registerConsumer(const ConsumerRegistration& consumer_registration)
{
  std::lock_guard<std::recursive_mutex> guard(_mutex);
  registerConsumerNoLock(consumer_registration);
}

void ProfileEventLogger::registerConsumerNoLock(const ConsumerRegistration& consumer_registration)
{
  OV_PRECONDITION(findConsumerNoLock(consumer_registration.name) == 0);
  _registrations.push_back(consumer_registration);
  if (!_profile_value || _profile_value->toLower().toUtf8() != consumer_registration.name)
    return;
  std::shared_ptr<ProfileEventConsumer> consumer =
      consumer_registration.factory ? consumer_registration.factory() : nullptr;
  if (!consumer) {
    // Profiling is a diagnostics switch: a missing profiler library must not
    // stop the library's locks from working.
    OV_LOG(1, String("WARNING: profile consumer '%1' named by OV_PROFILE is not available; "
                     "profiling runs without a consumer.")
                  .arg(String::fromAscii(consumer_registration.name.c_str())));
    return;
  }
  setConsumerNoLock(std::move(consumer));
}

const ConsumerFactory* ProfileEventLogger::findConsumerNoLock(const std::string& name) const
{
  for (const ConsumerRegistration& registration : _registrations)
    if (registration.name == name)
      return &registration.factory;
  return nullptr;
}

void ProfileEventLogger::setConsumerNoLock(std::shared_ptr<ProfileEventConsumer> consumer)
{
  OV_PRECONDITION(consumer);
  for (ProfileEvent* event : _events)
    consumer->registerEvent(event);
  _consumer_owner = std::move(consumer);
  _consumer.store(_consumer_owner.get(), std::memory_order_release);
  OV_LOG(2, String("Profile consumer set to %1").arg(String::fromAscii(_consumer_owner->name().c_str())));
}

std::vector<ProfileEvent*> ProfileEventLogger::events() const
{
  std::lock_guard<std::recursive_mutex> guard(_mutex);
  return _events;
}

} // namespace ov::debug::profiling
