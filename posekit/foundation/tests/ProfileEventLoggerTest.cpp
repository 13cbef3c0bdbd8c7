/*
 * Exercises the logger that numbers profile events on first use, switches them on or off by
 * configuration and passes region begins and ends to a consumer. Each test builds its own logger
 * and hands the profile value to the constructor, so numbering starts at 1 every time. A
 * registered consumer is created through its factory when its name matches that value; it is then
 * told of the events known so far, and later of new events and of the regions of enabled ones.
 * Recorder and RecordingConsumer make this sequence visible as a list of strings.
 */
#include "posekit/foundation/ProfileEventLogger.h"

#include "posekit/foundation/ProfileEventConsumer.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace profile_event_logger_test {

using ov::debug::profiling::ConfigurationEntry;
using ov::debug::profiling::ConsumerRegistration;
using ov::debug::profiling::ProfileEvent;
using ov::debug::profiling::ProfileEventConsumer;
using ov::debug::profiling::ProfileEventLogger;
using ov::string::String;

// Writes down what it is handed, as "register 3", "begin 3", "end 3".
class RecordingConsumer final : public ProfileEventConsumer
{
public:
  void beginCodeRegion(ProfileEvent* e) override { note("begin", e); }
  void endCodeRegion(ProfileEvent* e) override { note("end", e); }
  void registerEvent(ProfileEvent* e) override { note("register", e); }
  std::string name() const override { return "recorder"; }

  // Returns a copy made under the lock, so the caller compares a snapshot that later calls cannot
  // change.
  std::vector<std::string> calls() const
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return _calls;
  }

private:
  // Reads the id at the moment of the call, so a recorded "begin 3" also proves that the number
  // was assigned before the consumer heard of the region.
  void note(const char* what, const ProfileEvent* e)
  {
    std::lock_guard<std::mutex> guard(_mutex);
    _calls.push_back(std::string(what) + " " + std::to_string(e->id.load()));
  }

  mutable std::mutex _mutex;
  std::vector<std::string> _calls;
};

// Shares one consumer between the test and the logger and counts how often the factory runs. The
// factory captures this, so a Recorder must stay where it is, and alive, for as long as the
// factory may be called.
struct Recorder
{
  std::shared_ptr<RecordingConsumer> consumer = std::make_shared<RecordingConsumer>();
  int made = 0;
  ConsumerRegistration registration(const char* name)
  {
    return ConsumerRegistration{name, [this] {
                                  ++made;
                                  return consumer;
                                }};
  }
};

TEST(ProfileEventLogger, NumbersEventsInFirstUseOrderWithoutAConsumer)
{
  ProfileEventLogger logger(std::nullopt);
  ProfileEvent a{"t!a!f!"}, b{"t!b!f!"}, c{"t!c!f!"};
  // Whichever call sees an event first numbers it: begin gives b 1, register gives a 2, the end of
  // b changes nothing, and an end without a begin still gives c 3.
  logger.beginCodeRegion(&b);
  logger.registerEvent(&a);
  logger.endCodeRegion(&b);
  logger.endCodeRegion(&c);
  EXPECT_EQ(b.id.load(), 1);
  EXPECT_EQ(a.id.load(), 2);
  EXPECT_EQ(c.id.load(), 3);
  // The list follows the ids, so the event with id n sits at index n - 1.
  EXPECT_EQ(logger.events(), (std::vector<ProfileEvent*>{&b, &a, &c}));
  EXPECT_TRUE(a.enabled.load()) << "no configuration: every event on";
  EXPECT_EQ(logger.activeConsumer(), nullptr);
}

TEST(ProfileEventLogger, ProfileValueSelectsTheConsumerInAnyLetterCase)
{
  struct Case
  {
    std::optional<String> value;
    bool selected;
  };
  const Case cases[] = {{String("Recorder"), true}, {String("RECORDER"), true},
                        {String("recorder"), true}, {String("textfilecoderegion"), false},
                        {String(""), false},        {std::nullopt, false}};
  for (const Case& c : cases) {
    Recorder recorder;
    ProfileEventLogger logger(c.value);
    // A second name is registered first, so selection has to go by name and cannot just take the
    // first registration.
    logger.registerConsumer({"other", [] { return std::shared_ptr<ProfileEventConsumer>(); }});
    logger.registerConsumer(recorder.registration("recorder"));
    // The factory must not run for a consumer that was not selected, so the count stays 0 and not
    // merely the active consumer null.
    EXPECT_EQ(recorder.made, c.selected ? 1 : 0) << (c.value ? c.value->toUtf8() : "(unset)");
    EXPECT_EQ(logger.activeConsumer() != nullptr, c.selected);
  }
}

TEST(ProfileEventLogger, ConsumerLearnsEarlierEventsInIdOrderThenLaterOnes)
{
  // Created before the consumer is registered, so that it is in place when the selection is
  // logged.
  posekit::test::LogRecorder log(2);
  Recorder recorder;
  ProfileEventLogger logger(String("recorder"));
  ProfileEvent a{"t!a!f!"}, b{"t!b!f!"}, c{"t!c!f!"};
  // These two are numbered while there is no consumer, and registerConsumer has to replay them in
  // id order.
  logger.registerEvent(&a);
  logger.registerEvent(&b);
  logger.registerConsumer(recorder.registration("recorder"));
  // c is first seen here, so its registration must reach the consumer before its begin does.
  logger.beginCodeRegion(&c);
  logger.beginCodeRegion(&a);
  logger.endCodeRegion(&a);
  logger.endCodeRegion(&c);
  EXPECT_EQ(recorder.consumer->calls(),
            (std::vector<std::string>{"register 1", "register 2", "register 3", "begin 3", "begin 1",
                                      "end 1", "end 3"}));
  const auto set = log.containing("Profile consumer set to");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].text, "Profile consumer set to recorder");
  EXPECT_EQ(set[0].level, 2);
  EXPECT_EQ(set[0].function, "ov::debug::profiling::ProfileEventLogger::setConsumerNoLock");
}

TEST(ProfileEventLogger, ConfigurationSwitchesEventsAndIsAppliedToRegisteredOnes)
{
  Recorder recorder;
  ProfileEventLogger logger(String("recorder"));
  logger.registerConsumer(recorder.registration("recorder"));
  ProfileEvent lock{"foundation!thread/lock!Lock::lock!"};
  ProfileEvent read{"foundation!thread/readwritemutex!ReadLock::ReadLock!"};
  logger.registerEvent(&lock);

  // Applies at once to lock, which is already registered, and later to read, which gets its state
  // on first use.
  logger.setConfiguration({{String("*"), false}});
  logger.beginCodeRegion(&read);
  logger.endCodeRegion(&read);
  logger.beginCodeRegion(&lock);
  EXPECT_EQ(read.id.load(), 2) << "disabled events are still registered";
  EXPECT_FALSE(read.enabled.load());
  EXPECT_FALSE(lock.enabled.load()) << "recomputed for events registered earlier";

  // lock matches both patterns and the later one enables it; read matches just the first and stays
  // off.
  logger.setConfiguration({{String("foundation!*"), false}, {String("foundation!thread/lock!*"), true}});
  EXPECT_TRUE(lock.enabled.load());
  EXPECT_FALSE(read.enabled.load());
  logger.beginCodeRegion(&lock);
  logger.beginCodeRegion(&read);
  logger.endCodeRegion(&lock);
  // "register 2" comes from the first begin of read, although it was off. The begin of lock under
  // "*" left no trace, so the single begin and end are those made after the second configuration.
  EXPECT_EQ(recorder.consumer->calls(),
            (std::vector<std::string>{"register 1", "register 2", "begin 1", "end 1"}));
}

TEST(ProfileEventLogger, LoadConfigurationKeepsEverythingOnWhenTheFileIsMissing)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ProfileEventLogger logger(std::nullopt);
  ProfileEvent e{"m!s!f!"};
  logger.registerEvent(&e);
  // A missing file is reported by the return value alone: the configuration stays empty, and an
  // empty one enables everything.
  EXPECT_FALSE(logger.loadConfiguration(String(dir.filePath(QStringLiteral("ov_profile.config")))));
  EXPECT_TRUE(logger.configuration().empty());
  EXPECT_TRUE(e.enabled.load());

  const QString path = dir.filePath(QStringLiteral("p.config"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("m!* = off\n");
  file.close();
  EXPECT_TRUE(logger.loadConfiguration(String(path)));
  // The event was registered before the load, so this also shows that loading recomputes existing
  // events.
  EXPECT_FALSE(e.enabled.load());
}

TEST(ProfileEventLogger, RepeatedConsumerNameFailsThePrecondition)
{
  ProfileEventLogger logger(std::nullopt);
  Recorder recorder;
  // No profile value is set, so the repeated name is refused even though neither registration
  // would be selected.
  logger.registerConsumer(recorder.registration("recorder"));
  try {
    logger.registerConsumer(recorder.registration("recorder"));
    FAIL() << "not refused";
  } catch (const std::exception& e) {
    // The message has to quote the failed condition word for word, so rewording that condition or
    // renaming its function breaks this test.
    EXPECT_NE(std::string(e.what()).find("findConsumerNoLock(consumer_registration.name) == 0"),
              std::string::npos)
        << e.what();
  }
}

TEST(ProfileEventLogger, EmptyConsumerIsRefusedBySetConsumer)
{
  ProfileEventLogger logger(std::nullopt);
  // A null passed in directly throws, unlike a null returned by a factory, which the next test
  // expects to end in a warning.
  EXPECT_ANY_THROW(logger.setConsumerNoLock(nullptr));
}

// The thread profiler named but not loadable: one warning, no consumer, and
// the hooks go on working instead of throwing.
TEST(ProfileEventLogger, UnavailableConsumerWarnsOnceAndRunsWithout)
{
  posekit::test::LogRecorder log(2);
  ProfileEventLogger logger(String("ITP"));
  // Counts the factory calls: the logger must try once and not ask again at each region.
  int asked = 0;
  EXPECT_NO_THROW(logger.registerConsumer({"itp", [&asked] {
                                             ++asked;
                                             return std::shared_ptr<ProfileEventConsumer>();
                                           }}));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(logger.activeConsumer(), nullptr);
  ProfileEvent e{"m!s!f!"};
  EXPECT_NO_THROW({
    logger.beginCodeRegion(&e);
    logger.endCodeRegion(&e);
  });
  EXPECT_EQ(e.id.load(), 1);
  // The warning quotes the name as registered, "itp", not the "ITP" given as the profile value.
  const auto warnings = log.containing("WARNING: profile consumer 'itp'");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, 1);
  EXPECT_TRUE(log.containing("Profile consumer set to").empty());
}

} // namespace profile_event_logger_test
