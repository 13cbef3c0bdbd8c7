/*
 * Checks how names are shortened and that naming a thread reaches the system for that thread
 * alone. The first test works on strings; the second names a worker from inside, reads the name
 * back there and compares the caller's name before and after.
 */
#include "platform/threadname/ThreadName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace thread_name_test {

using platform::threadname::truncatedThreadName;

TEST(ThreadName, NamesAreCutTo15BytesOnACharacterBoundary)
{
  struct Case
  {
    const char* what;
    std::string name;
    std::string expected;
  };
  // With 14 digits and a two-byte character the text has 16 bytes; byte 15 is the continuation
  // 0xA9, so the cut steps back to 14 and the whole character goes.
  const Case cases[] = {
      {"short name kept", "Main", "Main"},
      {"exactly 15 bytes kept", "123456789012345", "123456789012345"},
      {"16 bytes cut", "1234567890123456", "123456789012345"},
      {"two-byte character straddling the cut dropped", "12345678901234\xc3\xa9", "12345678901234"},
      {"two-byte character ending at the cut kept", "1234567890123\xc3\xa9xyz", "1234567890123\xc3\xa9"},
      {"three-byte character straddling the cut dropped", "1234567890123\xe2\x82\xac", "1234567890123"},
      {"empty name", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(truncatedThreadName(c.name), c.expected) << c.what;
}

TEST(ThreadName, TheSystemSeesTheNameOfTheCallingThreadOnly)
{
  const std::string before = platform::threadname::currentThreadName();
  std::string inside;
  bool ok = false;
  std::thread worker([&] {
    ok = platform::threadname::setCurrentThreadName("VideoPipeProcessorThread");
    inside = platform::threadname::currentThreadName();
  });
  // The worker writes ok and inside by reference, so they are read only after the join.
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(inside, "VideoPipeProces");
  EXPECT_EQ(platform::threadname::currentThreadName(), before);
}

} // namespace thread_name_test
