/*
 * Checks how a log message is filtered by level, built and delivered. The level comes from
 * OV_LOGGING_LEVEL or from a scoped override; a message that passes goes to the connected slots,
 * or to the debugger output if there are none. The tests pair a recorder on the slot side with a
 * capture on the debugger side to see which one received it. The last test covers exceptions
 * swallowed in destructors, which are logged as warnings.
 */
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "posekit/foundation/tests/DebugOutputCapture.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace loggingsite {

// A logging site with a known qualified name.
void emit(int level, bool& built)
{
  // The flag is set inside the message expression, so it turns true only if the macro evaluates
  // that expression. The extra parentheses keep the comma from splitting it into two macro
  // arguments.
  OV_LOG(level, (built = true, ov::string::String("from the site")));
}

} // namespace loggingsite

namespace logging_test {

using ov::string::String;
using posekit::test::DebugOutputCapture;
using posekit::test::LogRecorder;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Sets or unsets OV_LOGGING_LEVEL for its lifetime.
class ScopedLevelVariable
{
public:
  explicit ScopedLevelVariable(const char* value)
  {
    // The old text is copied into a string at once, because the pointer from getenv may become
    // invalid when setenv runs.
    if (const char* old = std::getenv("OV_LOGGING_LEVEL"))
      _old = old;
    if (value)
      ::setenv("OV_LOGGING_LEVEL", value, 1);
    else
      ::unsetenv("OV_LOGGING_LEVEL");
  }
  ~ScopedLevelVariable()
  {
    if (_old)
      ::setenv("OV_LOGGING_LEVEL", _old->c_str(), 1);
    else
      ::unsetenv("OV_LOGGING_LEVEL");
  }

private:
  // Empty means the variable was not set, which the destructor restores by unsetting it; a
  // variable set to empty text is kept distinct.
  std::optional<std::string> _old;
};

// Only a whole number from 0 to 3 counts. Trailing text as in "2x" and values outside the range as
// in "4" or "-1" give 2, the same as no variable.
TEST(Logging, LevelFromTheEnvironmentFallsBackToInformation)
{
  struct Case
  {
    const char* value; // null: unset
    int level;
  };
  const Case cases[] = {{nullptr, 2}, {"", 2}, {"abc", 2}, {"4", 2}, {"-1", 2}, {"2x", 2},
                        {"0", 0},     {"1", 1}, {"3", 3},   {"2", 2}};
  for (const Case& c : cases) {
    ScopedLevelVariable variable(c.value);
    EXPECT_EQ(ov::debug::log::levelFromEnvironment(), c.level) << (c.value ? c.value : "(unset)");
  }
}

TEST(Logging, TheLevelIsReadOnceAtTheFirstLookOrTheLibrarysStartUp)
{
  // This style runs the test program anew for the child. A plain fork would inherit a level this
  // process may already have read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* value : {"0", "3"}) {
    ScopedLevelVariable variable(value);
    // A fresh process reads the variable once; changing it later changes nothing, neither
    // at the next look nor at the start-up's reading.
    EXPECT_EXIT(
        {
          const int first = ov::debug::log::loggingLevel();
          ::setenv("OV_LOGGING_LEVEL", "1", 1);
          ov::debug::log::initialiseLoggingLevel();
          const int later = ov::debug::log::loggingLevel();
          std::exit(first == std::atoi(value) && later == first ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << value;
  }
}

TEST(Logging, SuppressedMessagesAreNotEvenBuilt)
{
  LogRecorder capture(1);
  for (int messageLevel : {0, 1, 2, 3}) {
    bool built = false;
    loggingsite::emit(messageLevel, built);
    // With the level at 1, messages of level 0 and 1 pass; 2 and 3 are dropped before their text
    // is made.
    EXPECT_EQ(built, messageLevel <= 1) << messageLevel;
  }
  ASSERT_EQ(capture.entries().size(), 2u);
  EXPECT_EQ(capture.entries()[0].level, 0);
  EXPECT_EQ(capture.entries()[1].level, 1);
}

TEST(Logging, WithoutSlotsAMessageGoesToTheDebuggerOutputAlone)
{
  ov::debug::log::testing::ScopedLoggingLevel level(2);
  DebugOutputCapture output;
  ov::debug::log::log(2, String("caf\xe9 is open"), "some::function");
  ov::debug::log::log(3, String("too detailed"), "some::function");
  // The Latin-1 byte E9 arrives as the UTF-8 pair C3 A9, with a newline added. The level 3 message
  // exceeds the limit of 2 and leaves no trace.
  EXPECT_THAT(output.writes(), ElementsAre("caf\xc3\xa9 is open\n"));
}

TEST(Logging, SlotsReceiveTheContextAndTheDebuggerOutputNothing)
{
  DebugOutputCapture output;
  LogRecorder capture(3);
  const auto before = ov::timer::PreciseTimeValue::now();
  bool built = false;
  loggingsite::emit(3, built);
  ASSERT_EQ(capture.entries().size(), 1u);
  // The entries are copied out of the recorder, so the reference taken next needs a named vector;
  // an element of a temporary would be gone after the statement.
  const auto entries = capture.entries();
  const auto& entry = entries[0];
  EXPECT_EQ(entry.text, "from the site");
  EXPECT_EQ(entry.level, 3);
  EXPECT_EQ(entry.function, "loggingsite::emit");
  EXPECT_EQ(entry.threadId, ov::thread::ThreadRegistry::threadId());
  EXPECT_GT(entry.threadId, 0);
  EXPECT_FALSE(entry.time < before);
  EXPECT_TRUE(output.writes().empty());
}

// Logs again from within its own slot, which would recurse without end if such messages were
// delivered.
struct Echo
{
  void onLog(const ov::debug::log::Context&, const String& message)
  {
    received.push_back(message.toUtf8());
    ov::debug::log::log(2, String("echo of ") + message, "Echo::onLog");
  }
  std::vector<std::string> received;
  ov::debug::log::LogSlot slot{this, &Echo::onLog};
};

TEST(Logging, AMessageLoggedFromALogSlotIsDropped)
{
  ov::debug::log::testing::ScopedLoggingLevel level(2);
  DebugOutputCapture output;
  Echo echo;
  ov::debug::log::connectToLogSignal(echo.slot);
  ov::debug::log::log(2, String("first"), "test");
  ov::debug::log::log(2, String("second"), "test");
  // Receiving "second" shows that dropping applies only while a slot is running. The echo does not
  // fall back to the debugger output either.
  EXPECT_THAT(echo.received, ElementsAre("first", "second"));
  EXPECT_TRUE(output.writes().empty());
}

// The exception is thrown and caught inside the destructor, since one that left it would end the
// program.
struct ThrowsInDestructor
{
  ~ThrowsInDestructor()
  {
    try {
      throw std::runtime_error("bad");
    } catch (const std::exception& e) {
      ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
    }
  }
};

TEST(Logging, DestructorsLogWhatTheySwallowAsWarnings)
{
  {
    LogRecorder capture(1);
    { ThrowsInDestructor t; }
    ASSERT_EQ(capture.entries().size(), 1u);
    const auto entries = capture.entries();
    const auto& entry = entries[0];
    EXPECT_EQ(entry.level, 1);
    // The context names the logging helper, while the destructor's own location is found in the
    // text.
    EXPECT_EQ(entry.function, "ov::exception::detail::logDestructorException");
    EXPECT_THAT(entry.text, StartsWith("WARNING: INTERNAL OV_EXCEPTION:\n"));
    EXPECT_THAT(entry.text, HasSubstr("ThrowsInDestructor::~ThrowsInDestructor : "));
    EXPECT_THAT(entry.text, testing::EndsWith("std::exception caught in destructor: bad"));
  }
  {
    // A warning has level 1, so at level 0 the swallowed exception is not recorded.
    LogRecorder capture(0);
    { ThrowsInDestructor t; }
    EXPECT_TRUE(capture.entries().empty());
  }
  {
    // The library's own exceptions are logged with the destructor's location
    // added to their trace.
    LogRecorder capture(2);
    const ov::exception::InternalException e(ov::exception::SourceLocation(7, "inner.cpp", "inner"),
                                             1101, String("disk gone"));
    ov::exception::detail::logDestructorException(
        e, ov::exception::SourceLocation(9, "outer.cpp", "Outer::~Outer"));
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].text, "WARNING: INTERNAL OV_EXCEPTION:\n"
                                            "outer.cpp(9) : Outer::~Outer : \n"
                                            "   inner.cpp(7) : inner : disk gone");
  }
}

} // namespace logging_test
