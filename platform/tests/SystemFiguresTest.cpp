/*
 * Checks that the available memory is parsed from text in the form of /proc/meminfo, then that the
 * live memory and disk figures of the running machine are above zero, which is all that holds on
 * every machine.
 */
#include "platform/systemfigures/SystemFigures.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace system_figures_test {

using namespace platform::systemfigures;

TEST(SystemFigures, MemAvailableIsParsedInBytes)
{
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n",
       8000000ull * 1024},
      {"MemAvailable: 5000000000 kB\n", 5000000000ull * 1024}, // above 4 TiB: 64 bits
      {"MemTotal: 1 kB\nMemFree: 2 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parseMemAvailable(text), expected) << text;
  EXPECT_GT(availableMemoryBytes(), 0u);
}

TEST(SystemFigures, FreeDiskSpaceOfAnExistingAndAMissingPath)
{
  const auto free = freeDiskBytes(PK_TEST_BINARY_DIR);
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // Cleared first, so that the ENOENT expected below can only come from this call.
  errno = 0;
  EXPECT_FALSE(freeDiskBytes("/no/such/folder/anywhere").has_value());
  EXPECT_EQ(errno, ENOENT);
}

} // namespace system_figures_test
