/*
 * Sets real environment variables and checks two ways of reading them: readEnvironmentVariable
 * reports whether a variable exists, while environmentVariable falls back to a default when it is
 * unset or empty. Names are converted to UTF-8 and values from Latin-1.
 */
#include "posekit/foundation/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace environment_test {

using ov::platform::environmentVariable;
using ov::platform::readEnvironmentVariable;
using ov::string::String;

// Each test uses variables of its own, so tests in one process never meet.
TEST(Environment, UnsetEmptyAndSetVariables)
{
  ::unsetenv("POSEKIT_TEST_UNSET");
  ::setenv("POSEKIT_TEST_EMPTY", "", 1);
  ::setenv("POSEKIT_TEST_SET", "3", 1);

  String value("untouched");
  EXPECT_FALSE(readEnvironmentVariable(String("POSEKIT_TEST_UNSET"), value));
  EXPECT_EQ(environmentVariable(String("POSEKIT_TEST_UNSET"), String("2")), String("2"));

  EXPECT_TRUE(readEnvironmentVariable(String("POSEKIT_TEST_EMPTY"), value));
  EXPECT_TRUE(value.isEmpty());
  EXPECT_EQ(environmentVariable(String("POSEKIT_TEST_EMPTY"), String("2")), String("2"));

  EXPECT_TRUE(readEnvironmentVariable(String("POSEKIT_TEST_SET"), value));
  EXPECT_EQ(value, String("3"));
  EXPECT_EQ(environmentVariable(String("POSEKIT_TEST_SET"), String("2")), String("3"));
}

TEST(Environment, ValueIsLatin1AndNameIsUtf8)
{
  ::setenv("POSEKIT_TEST_LATIN1", "caf\xE9", 1);
  String value;
  ASSERT_TRUE(readEnvironmentVariable(String("POSEKIT_TEST_LATIN1"), value));
  // The single byte 0xE9 is an accented e in Latin-1 but not valid UTF-8 on its own, so decoding
  // as UTF-8 could not give this text.
  EXPECT_EQ(value, String(u"caf\u00E9"));

  ::setenv("POSEKIT_TEST_\xC3\xA9", "utf8 name", 1);
  ASSERT_TRUE(readEnvironmentVariable(String(u"POSEKIT_TEST_\u00E9"), value));
  EXPECT_EQ(value, String("utf8 name"));
}

TEST(Environment, NamesThatCannotExistAreUnset)
{
  ::setenv("POSEKIT_TEST_A", "x", 1);
  String value;
  EXPECT_FALSE(readEnvironmentVariable(String(), value));
  // This is the very text of the environment entry, yet a name cannot contain an equals sign.
  EXPECT_FALSE(readEnvironmentVariable(String("POSEKIT_TEST_A=x"), value));
  // The length 16 keeps the embedded NUL; a C string would end there and find POSEKIT_TEST_A,
  // which is set.
  EXPECT_FALSE(readEnvironmentVariable(String(std::string("POSEKIT_TEST_A\0B", 16)), value));
}

} // namespace environment_test
