/*
 * Follows an error from the place that raises it to the log. Raising records one code location,
 * building a new error from a caught one adds another, and what() prints them newest first with
 * the message text at the end. Errors tagged with a module type can be caught by that tag or
 * through the base types, of which FatalProgramError is the widest, so isFatal() and not the
 * handler tells how serious one is. The contract macros, the destructor guard and the display step
 * are then checked on top of these errors.
 */
#include "posekit/diagnostics/ProgramError.h"

#include "LogCapture.h"

#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>

namespace program_error_test {

using Debug::CodeLocation;
using Debug::FatalProgramError;
using Debug::ProgramError;

// These tags are declared without a body; they serve to make Debug::Error<...> different types,
// which needs no complete type.
struct SomeModule;
struct OtherModule;

// Asks a throw-away location for the name of the current thread, which the expected traces have to
// contain.
std::string thread() { return CodeLocation(0, "", "").threadName(); }

TEST(ProgramError, TraceRunsFromTheNewestReRaiseToTheRaiseSite)
{
  const CodeLocation a(10, "a.cpp", "A::raise");
  const CodeLocation b(20, "b.cpp", "B::pass");
  // A line of -1 leaves out the "file(line)" part, so this entry prints as " : <thread>C::top" and
  // c.cpp does not appear.
  const CodeLocation c(-1, "c.cpp", "C::top");
  FatalProgramError error("Fatal Error", "Could not open: ", std::string("x.txt"), a);
  // Takes over the trail of the error it is given and puts its own location on top; message and
  // title stay as they were.
  const FatalProgramError atB(error, b);
  const FatalProgramError atC(atB, c);
  const std::string t = thread();
  EXPECT_EQ(std::string(atC.what()), " : <" + t + ">C::top\n" + "b.cpp(20) : <" + t + ">B::pass\n" +
                                         "a.cpp(10) : <" + t + ">A::raise\n" + "Could not open: x.txt");
  EXPECT_EQ(atC.messageText(), "Could not open: x.txt");
  EXPECT_EQ(atC.title(), "Fatal Error");
  EXPECT_TRUE(atC.isFatal());
}

TEST(ProgramError, ConstructorFormsFillTitleMessageAndDetails)
{
  const CodeLocation here(1, "f.cpp", "f");
  const struct {
    // The ProgramError and Debug::Error rows are cut down to this base type when stored. Their
    // isFatal() still has to be false, so the answer must be held as data and not come from an
    // override.
    FatalProgramError error;
    bool fatal;
    const char* title;
    const char* message;
    // Text from a QString ends up as one byte per character here: the UTF-8 pair C3 A9 comes back
    // as the single byte E9.
    const char* details;
  } cases[] = {
      {FatalProgramError("T", "M", std::string("d"), here), true, "T", "M", "d"},
      {FatalProgramError("T", "M", QString::fromUtf8("caf\xC3\xA9"), here), true, "T", "M", "caf\xE9"},
      {FatalProgramError("T", "M", "c-details", here), true, "T", "M", "c-details"},
      {FatalProgramError("T", "M", here), true, "T", "M", ""},
      {FatalProgramError(std::string("details only"), here), true, "", "", "details only"},
      {ProgramError("T", "M", std::string("d"), here), false, "T", "M", "d"},
      {ProgramError(std::string("details only"), here), false, "", "", "details only"},
      {Debug::Error<SomeModule>("SomeModule", "M", QString::fromLatin1("q"), here), false, "SomeModule", "M", "q"},
      {Debug::Error<SomeModule>("SomeModule", "M", "c", here), false, "SomeModule", "M", "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.isFatal(), c.fatal) << c.message;
    EXPECT_EQ(c.error.title(), c.title);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.details(), c.details);
    EXPECT_EQ(c.error.trace().size(), 1u);
    const std::string what = c.error.what();
    // Compares the end of what(), because the trace in front of it contains the thread name.
    EXPECT_EQ(what.substr(what.size() - c.error.messageText().size()), c.error.messageText());
  }
}

TEST(ProgramError, TaggedErrorsAreDistinctCatchableTypes)
{
  const CodeLocation here(1, "f.cpp", "f");
  auto raise = [&] { throw Debug::Error<SomeModule>("SomeModule", "failed", here); };
  bool caughtAsOther = false, caughtAsOwn = false;
  try {
    // The inner handler names the other tag. If the two tagged types were related, the error would
    // stop there and never reach the outer handler.
    try {
      raise();
    } catch (const Debug::Error<OtherModule>&) {
      caughtAsOther = true;
    }
  } catch (const Debug::Error<SomeModule>& error) {
    caughtAsOwn = true;
    EXPECT_FALSE(error.isFatal());
    // Re-raising keeps the type and grows the trace.
    const Debug::Error<SomeModule> again(error, CodeLocation(2, "g.cpp", "g"));
    EXPECT_EQ(again.trace().size(), 2u);
    EXPECT_FALSE(again.isFatal());
  }
  EXPECT_FALSE(caughtAsOther);
  EXPECT_TRUE(caughtAsOwn);
  EXPECT_THROW(raise(), ProgramError);
  // A handler for FatalProgramError also receives errors that are not fatal, so it must ask
  // isFatal() before it treats one as such.
  EXPECT_THROW(raise(), FatalProgramError);
}

TEST(ProgramError, ContractChecksRaiseFatalErrorsWithTheExpression)
{
  // The macros turn their argument into text, so the names of these two variables are part of the
  // expected messages.
  const bool initializing = false;
  const int count = 3;
  const struct {
    std::function<void()> check;
    const char* message;
    const char* details;
  } cases[] = {
      {[&] { DEBUG_PRECONDITION(initializing); }, "Precondition failure: initializing", "initializing"},
      {[&] { DEBUG_POSTCONDITION(count == 4); }, "Postcondition failure: count == 4", "count == 4"},
      {[&] { DEBUG_CONDITION(count < 0); }, "Condition failure: count < 0", "count < 0"},
  };
  for (const auto& c : cases) {
    // The order of the handlers matters: a ProgramError is also a FatalProgramError, so with the
    // wider type first a non-fatal failure would pass unnoticed.
    try {
      c.check();
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const ProgramError&) {
      ADD_FAILURE() << "contract failures are fatal";
    } catch (const FatalProgramError& error) {
      EXPECT_EQ(error.title(), "Fatal Error");
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.details(), c.details);
      EXPECT_TRUE(error.isFatal());
    }
  }
  EXPECT_NO_THROW(DEBUG_PRECONDITION(count == 3));
}

// A destructor of the library's kind: whatever its body throws stays inside.
struct Guarded {
  std::function<void()> body;
  // Destructors are noexcept by default, so an exception that got out would end the program
  // through std::terminate. The two macros therefore have to enclose the whole body.
  ~Guarded()
  {
    DEBUG_DESTRUCTOR_GUARD_BEGIN
    body();
    DEBUG_DESTRUCTOR_GUARD_END
  }
};

TEST(ProgramError, DestructorGuardLogsWhatItSwallowsByFamily)
{
  const CodeLocation here(1, "f.cpp", "f");
  const struct {
    std::function<void()> body;
    std::string expected;
  } cases[] = {
      {[&] { throw ProgramError(std::string("soft"), here); }, "WARNING: NonFatalProgramError caught in destructor: "},
      {[&] { throw Debug::Error<SomeModule>(std::string("tag"), here); },
       "WARNING: NonFatalProgramError caught in destructor: "},
      {[&] { throw FatalProgramError(std::string("hard"), here); }, "WARNING: FatalProgramError caught in destructor: "},
      {[] { throw std::runtime_error("bad"); }, "WARNING: std::exception caught in destructor: bad"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the count of one message belongs to this case alone.
    testing_support::LogCapture capture;
    // The inner braces end the object's life inside the macro, which makes the destructor run
    // before the messages are read.
    EXPECT_NO_THROW({ Guarded guarded{c.body}; });
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u) << c.expected;
    // Compares the beginning, since the expected text of a library error stops before the part
    // that describes the error itself.
    EXPECT_EQ(messages[0].substr(0, c.expected.size()), c.expected);
  }
  testing_support::LogCapture capture;
  // An int belongs to none of the logged families; it is swallowed without a line in the log.
  EXPECT_NO_THROW({ Guarded guarded{[] { throw 42; }}; });
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ProgramError, ShowingLogsTraceAndAutoPressedAnswer)
{
  const CodeLocation here(5, "s.cpp", "S::run");
  const struct {
    FatalProgramError error;
    // A fatal error is shown as Critical under its own title. One that is not fatal is shown as
    // Information under the title "Error", and its own title, "IOError", does not appear.
    std::string shownLine;
  } cases[] = {
      {FatalProgramError("Fatal Error", "Broken: ", std::string("part"), here),
       "Critical - Fatal Error - Broken: part OK (auto-pressed)\n"},
      {ProgramError("IOError", "Missing: ", std::string("x"), here), "Information - Error - Missing: x OK (auto-pressed)\n"},
  };
  // Copies each case, because showing an error changes it and the table is const.
  for (auto c : cases) {
    testing_support::LogCapture capture;
    EXPECT_FALSE(c.error.wasShown());
    c.error.showProgramError(nullptr);
    EXPECT_TRUE(c.error.wasShown());
    const auto lines = capture.lines();
    // The trace comes first and the message with its answer second; both are indexed below, so any
    // other count ends the test.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(">Debug::FatalProgramError::showProgramError : s.cpp(5) : <"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(">Debug::UserMessage::outputMessage : " + c.shownLine), std::string::npos) << lines[1];
    // A re-raised error counts as not shown.
    EXPECT_FALSE(FatalProgramError(c.error, here).wasShown());
  }
}

} // namespace program_error_test
