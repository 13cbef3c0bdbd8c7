/*
 * Checks how profiling configuration text becomes an ordered list of patterns with an on or off
 * flag, and how that list decides whether an event name is enabled. The last entry that matches a
 * name decides, and a name that no entry matches stays on, so the order of the lines carries
 * meaning. The remaining tests cover the choice of the file path and reading the entries from
 * disk, where a failed read must leave the caller's list as it was.
 */
#include "posekit/foundation/ProfileConfiguration.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace profile_configuration_test {

using ov::debug::profiling::ConfigurationEntry;
using ov::debug::profiling::isEnabledBy;
using ov::debug::profiling::parseConfiguration;
using ov::string::String;

using Entries = std::vector<std::pair<std::string, bool>>;

// Converts entries to pairs of standard types, which compare with == and which GoogleTest can
// print when a case fails. The order is kept, because it is part of the result.
Entries plain(const std::vector<ConfigurationEntry>& entries)
{
  Entries out;
  for (const ConfigurationEntry& e : entries)
    out.emplace_back(e.pattern.toUtf8(), e.enabled);
  return out;
}

TEST(ProfileConfiguration, PathFromTheVariableOrTheDefault)
{
  // An unset variable and an empty one both fall back to the default name, and a non-empty value
  // is taken unchanged.
  EXPECT_EQ(ov::debug::profiling::configurationPath(std::nullopt).toUtf8(), "ov_profile.config");
  EXPECT_EQ(ov::debug::profiling::configurationPath(String("")).toUtf8(), "ov_profile.config");
  EXPECT_EQ(ov::debug::profiling::configurationPath(String("/tmp/p.cfg")).toUtf8(), "/tmp/p.cfg");
}

TEST(ProfileConfiguration, LinesTable)
{
  struct Case
  {
    const char* text;
    Entries entries;
    const char* what;
  };
  // A line counts when splitting it at the equals signs gives exactly two parts and both are
  // non-empty after trimming, so "a = b = c" is dropped whole instead of being read as a = "b =
  // c". The value is compared exactly, which is why "Off" enables.
  const Case cases[] = {
      {"foundation!* = off", {{"foundation!*", false}}, "off"},
      {"a = no\nb = 0\nc = on\nd = yes\ne = 1\nf = anything", 
       {{"a", false}, {"b", false}, {"c", true}, {"d", true}, {"e", true}, {"f", true}},
       "off, no and 0 disable; anything else enables"},
      {"a = Off\nb = NO", {{"a", true}, {"b", true}}, "the off words are case-sensitive"},
      {"  spaced!*\t=\t off  \r\n", {{"spaced!*", false}}, "parts trimmed, CR LF endings"},
      {"# commented = off\n  #indented = off", {}, "comments"},
      {"empty value =   \n = off", {}, "empty value or pattern"},
      {"a = b = c\nno equals sign\n", {}, "not exactly two parts"},
      {"", {}, "empty text"},
      {"first = off\n\nsecond = on", {{"first", false}, {"second", true}}, "file order kept"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plain(parseConfiguration(String(c.text))), c.entries) << c.what;
}

TEST(ProfileConfiguration, LastMatchingLineWins)
{
  // A star also runs across the '!' and '/' separators, so "foundation!*" covers the first two
  // names in full.
  const char* lock = "foundation!thread/lock!Lock::lock!";
  const char* read = "foundation!thread/readwritemutex!ReadLock::ReadLock!";
  const char* other = "facesearchv2!private/facedetector/facedetector!FaceDetector::searchFrame!iteration";

  EXPECT_TRUE(isEnabledBy({}, lock)) << "no configuration: everything on";

  const auto allOff = parseConfiguration(String("* = off"));
  EXPECT_FALSE(isEnabledBy(allOff, lock));
  EXPECT_FALSE(isEnabledBy(allOff, other));

  // lock matches both lines and the second turns it back on; read matches just the first and is
  // off; other matches neither and keeps the default.
  const auto lockOnly = parseConfiguration(String("foundation!* = off\nfoundation!thread/lock!* = yes"));
  EXPECT_TRUE(isEnabledBy(lockOnly, lock));
  EXPECT_FALSE(isEnabledBy(lockOnly, read));
  EXPECT_TRUE(isEnabledBy(lockOnly, other)) << "no line matches it";

  // The same two lines swapped: position decides, not how specific a pattern is.
  const auto reversed = parseConfiguration(String("foundation!thread/lock!* = yes\nfoundation!* = off"));
  EXPECT_FALSE(isEnabledBy(reversed, lock)) << "the later, wider line wins";

  // Names are Latin-1 bytes.
  EXPECT_FALSE(isEnabledBy(parseConfiguration(String("m\xe9!* = off")), "m\xe9!x!f!"));
}

TEST(ProfileConfiguration, FileReadOnlyWhenItIsAReadableRegularFile)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Filled beforehand so that a failed read which cleared or changed the list would show.
  std::vector<ConfigurationEntry> entries{{String("kept"), false}};

  EXPECT_FALSE(ov::debug::profiling::readConfigurationFile(String(dir.filePath(QStringLiteral("missing"))), entries));
  EXPECT_FALSE(ov::debug::profiling::readConfigurationFile(String(dir.path()), entries)) << "a folder";
  EXPECT_EQ(plain(entries), (Entries{{"kept", false}})) << "failure leaves the entries alone";

  const QString path = dir.filePath(QStringLiteral("ov_profile.config"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("# profile\nheadtracker!* = off\nheadtracker!private/rdheadtrackerv3!RdHeadTrackerV3::track!* = on\n");
  // Closing flushes the buffered text to disk before the file is read through another handle.
  file.close();
  ASSERT_TRUE(ov::debug::profiling::readConfigurationFile(String(path), entries));
  // A successful read replaces the list instead of adding to it: "kept" is gone, and the comment
  // line leaves no entry.
  EXPECT_EQ(plain(entries), (Entries{{"headtracker!*", false},
                                     {"headtracker!private/rdheadtrackerv3!RdHeadTrackerV3::track!*", true}}));
  EXPECT_TRUE(isEnabledBy(entries, "headtracker!private/rdheadtrackerv3!RdHeadTrackerV3::track!"));
  EXPECT_FALSE(isEnabledBy(entries, "headtracker!private/rdheadtrackerv3!RdHeadTrackerV3::reset!"));
}

} // namespace profile_configuration_test
