/*
 * Tests debugger detection and the replaceable debug output sink. The parser is fed status text
 * directly, so traced cases need no debugger; the sink tests use process-wide state and so put the
 * default back.
 */
#include "platform/debugoutput/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace debug_output_test {

using platform::debugoutput::tracerPidFromStatus;

TEST(DebugOutput, TracerPidIsReadFromTheStatusText)
{
  struct Case
  {
    const char* what;
    const char* status;
    long expected;
  };
  // In the prefix row the real line holds 0, so a result of 5 would show a match in the middle of
  // a line.
  const Case cases[] = {
      {"not traced", "Name:\tx\nState:\tR\nTracerPid:\t0\nUid:\t0\n", 0},
      {"traced", "Name:\tx\nTracerPid:\t4242\nUid:\t0\n", 4242},
      {"last line without line feed", "Name:\tx\nTracerPid:\t17", 17},
      {"line missing", "Name:\tx\nUid:\t0\n", 0},
      {"value missing", "TracerPid:\t\nUid:\t0\n", 0},
      {"junk value", "TracerPid:\tabc\n", 0},
      {"key only as a prefix of another line", "XTracerPid:\t5\nTracerPid:\t0\n", 0},
      {"empty text", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tracerPidFromStatus(c.status), c.expected) << c.what;
}

TEST(DebugOutput, TestsRunUntracedSoTheDefaultSinkStaysSilent)
{
  // The rest holds only when untraced, so a debugger ends the test here, before the break call.
  ASSERT_FALSE(platform::debugoutput::isDebuggerAttached());
  testing::internal::CaptureStderr();
  platform::debugoutput::writeDebugOutput("invisible\n");
  platform::debugoutput::breakIfDebuggerAttached(); // must not raise SIGTRAP
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebugOutput, ReplacedSinkReceivesTheTextUnchangedAndCanBeRestored)
{
  std::vector<std::string> seen;
  // The sink refers to the local vector, so it must be replaced before the test returns.
  platform::debugoutput::setDebugOutputSink(
      [&seen](std::string_view text) { seen.emplace_back(text); });
  platform::debugoutput::writeDebugOutput("caf\xc3\xa9\n");
  platform::debugoutput::writeDebugOutput("");
  platform::debugoutput::setDebugOutputSink(nullptr);
  platform::debugoutput::writeDebugOutput("after restore\n");
  // The empty text counts as a delivery, while the write after the restore does not reach this
  // sink.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "caf\xc3\xa9\n");
  EXPECT_EQ(seen[1], "");
}

} // namespace debug_output_test
