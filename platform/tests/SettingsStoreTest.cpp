/*
 * Runs the settings store against real files of name=value lines, where a read sees what was last
 * written, a write replaces the file and lines that hold no setting are kept. The fixture points
 * XDG_CONFIG_HOME at a folder of its own, so stores built without a path land there. The tests go
 * from the file's place and format through failures and the size limit to the user count and the
 * addend, then to the number and text parsing that needs no file.
 */
#include "platform/settingsstore/SettingsStore.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace settings_store_test {

namespace fs = std::filesystem;
using namespace platform::settingsstore;

// A file that cannot be opened gives an empty string, so the comparison with the expected text
// fails instead of throwing.
std::string contents(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The user's store under a configuration folder of the test's own; each test
// runs in a process of its own, so the variable reaches no other test.
class SettingsStoreFile : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The process id keeps tests running at the same time in separate folders. A folder left by an
    // earlier process with the same id is emptied first.
    _root = fs::path(PK_TEST_BINARY_DIR) / ("settings_" + std::to_string(::getpid()));
    fs::remove_all(_root);
    fs::create_directories(_root);
    ::setenv("XDG_CONFIG_HOME", _root.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(_root); }

  fs::path file() const { return _root / "Vantex" / "VTXUser.conf"; }
  void write(const std::string& text) const
  {
    fs::create_directories(file().parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the store reads it.
    std::ofstream(file(), std::ios::binary) << text;
  }

  fs::path _root;
};

TEST_F(SettingsStoreFile, TheUsersStoreIsTheVantexFileOfTheConfigurationFolder)
{
  EXPECT_EQ(SettingsStore().path(), file().string());
  EXPECT_FALSE(SettingsStore().readText("user").has_value()) << "no file yet";
  EXPECT_EQ(writeUserCount(1), 0);
  EXPECT_EQ(contents(file()), "user=1\n");
}

TEST_F(SettingsStoreFile, NamesMatchInAnyCaseAndUnknownLinesAreKept)
{
  write("# written by hand\nXOFFADD=0.250\r\n  User = 3\nother=x=y\nno value here\nuser=9\n");
  const SettingsStore store;
  EXPECT_EQ(store.readText("xoffadd"), "0.250") << "the carriage return is not part of the value";
  EXPECT_EQ(store.readUnsigned("USER"), 3u) << "the first line of a name holds its value";
  EXPECT_EQ(store.readText("other"), "x=y");
  EXPECT_FALSE(store.readText("no value here").has_value());

  // A write changes only the value on the first line of that name. The name's spelling, the blanks
  // before the equals sign and the carriage return stay, the blank after the sign goes, user=9 is
  // untouched, and an unknown name is added at the end.
  ASSERT_EQ(writeUserCount(1, store), 0);
  ASSERT_EQ(writeXoffAdd(-0.3f, store), 0);
  ASSERT_EQ(store.writeText("new", "value"), 0);
  EXPECT_EQ(contents(file()), "# written by hand\nXOFFADD=-0.300\r\n  User =1\nother=x=y\n"
                              "no value here\nuser=9\nnew=value\n");
}

TEST_F(SettingsStoreFile, EveryWriteReplacesTheFileWhole)
{
  write("xoffadd=0.100\n");
  // Besides being the reader checked below, this open stream keeps the old inode in use, so the
  // new file cannot be given the same number.
  std::ifstream before(file(), std::ios::binary);
  struct stat old{};
  ASSERT_EQ(::stat(file().c_str(), &old), 0);

  ASSERT_EQ(writeUserCount(4), 0);
  struct stat now{};
  ASSERT_EQ(::stat(file().c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino) << "a new file took the old one's name";
  // A reader that had the file open goes on reading the old file, whole.
  const std::string seen{std::istreambuf_iterator<char>(before), std::istreambuf_iterator<char>()};
  EXPECT_EQ(seen, "xoffadd=0.100\n");
  EXPECT_EQ(contents(file()), "xoffadd=0.100\nuser=4\n");
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsStoreFile, AnotherProcesssWriteIsSeenAtTheNextRead)
{
  ASSERT_EQ(writeUserCount(1), 0);
  EXPECT_EQ(readUserCount(), 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit and never returns into the test, where TearDown would remove the
  // folder while the parent still needs it.
  if (child == 0)
    ::_exit(writeUserCount(7) == 0 && writeXoffAdd(1.25f) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readUserCount(), 7);
  EXPECT_EQ(readXoffAdd(), 1.25f);
}

TEST_F(SettingsStoreFile, AFolderThatCannotBeMadeGivesMinus21)
{
  // A file where the folder should be: no user, root included, can make it.
  std::ofstream(_root / "Vantex") << "in the way";
  const SettingsStore store;
  EXPECT_EQ(store.createFolder(), kStoreFailed);
  EXPECT_EQ(writeUserCount(1), kStoreFailed);
  EXPECT_EQ(writeXoffAdd(0.5f), kStoreFailed);
  EXPECT_EQ(readUserCount(), kStoreFailed) << "a missing count cannot be made";
  EXPECT_FALSE(readXoffAdd().has_value());
  EXPECT_EQ(SettingsStore((_root / "missing" / "x.conf").string()).writeText("a", "b"), 0)
      << "a missing folder is made";
  // A folder in the file's place cannot be replaced.
  fs::create_directories(_root / "dir.conf");
  EXPECT_EQ(SettingsStore((_root / "dir.conf").string()).writeText("a", "b"), kStoreFailed);
}

TEST_F(SettingsStoreFile, WritesThatWouldBreakTheLineFormatAreRefused)
{
  const SettingsStore store;
  // The third value would smuggle in an xoffadd line of its own; an equals sign or a line end in a
  // name would make the line read back differently.
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"", "1"},
                                    {"a=b", "1"},
                                    {"user", "1\nxoffadd=100"},
                                    {"user\r", "1"}})
    EXPECT_EQ(store.writeText(name, value), kStoreFailed) << name;
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStoreFile, OnlyTheFirst64KiBAreRead)
{
  std::string text = "user=5\n";
  // "xoffadd=2" ends at the limit, the rest of its line lies beyond it.
  text += std::string(kMaxFileBytes - std::string("xoffadd=2").size() - text.size() - 1, '#');
  // The first line has 7 bytes and the filler is the limit - 9 - 7 - 1, so this line break ends 9
  // bytes before the limit. "xoffadd=2" fills those, and ".000" falls outside.
  text += "\nxoffadd=2.000\nother=1\n";
  write(text);
  const SettingsStore store;
  EXPECT_EQ(store.readUnsigned("user"), 5u);
  EXPECT_FALSE(store.readText("xoffadd").has_value()) << "a line cut at the limit is left out";
  EXPECT_FALSE(store.readText("other").has_value());
  ASSERT_EQ(writeUserCount(6, store), 0) << "a write keeps the whole lines that were read";
  // user=6 is as long as user=5, so the file shrinks by exactly the 9 bytes of the cut line. What
  // lay beyond the limit is gone from the file too.
  EXPECT_EQ(fs::file_size(file()), kMaxFileBytes - std::string("xoffadd=2").size());
  EXPECT_EQ(store.readUnsigned("user"), 6u);
  // A file that a write would make longer than the limit is refused.
  write("user=1\n" + std::string(kMaxFileBytes - 10, '#') + "\n");
  // The file now has 7 + (limit - 10) + 1 bytes, 2 below the limit. A new xoffadd line needs 14,
  // while user=2 is as long as user=1.
  EXPECT_EQ(store.writeText("xoffadd", "0.500"), kStoreFailed);
  EXPECT_EQ(store.writeText("user", "2"), 0) << "a change in place still fits";
}

TEST_F(SettingsStoreFile, TheUserCountIsMadeAsZeroWhenItIsMissingOrNoNumber)
{
  EXPECT_EQ(readUserCount(), 0);
  EXPECT_EQ(contents(file()), "user=0\n");
  // None of these is an unsigned 32-bit number: 4294967296 is one too large, and -1 is not wrapped
  // round. readUnsigned gives nothing, and readUserCount then puts a 0 in the file.
  for (const char* text : {"user=-1\n", "user=1.5\n", "user=abc\n", "user=4294967296\n", "user=\n"}) {
    write(text);
    EXPECT_FALSE(SettingsStore().readUnsigned("user").has_value()) << text;
    EXPECT_EQ(readUserCount(), 0) << text;
    EXPECT_EQ(contents(file()), "user=0\n") << text;
  }
  write("user= 4294967295 \n");
  EXPECT_EQ(SettingsStore().readUnsigned("user"), 4294967295u);
}

TEST_F(SettingsStoreFile, TheAddendIsReadAsACDecimalAndMissingWhenTooLong)
{
  EXPECT_FALSE(readXoffAdd().has_value()) << "no file";
  EXPECT_TRUE(fs::is_directory(file().parent_path())) << "the key is made on reading";
  write("xoffadd=-0.300\n");
  EXPECT_EQ(readXoffAdd(), -0.3f);
  // Text that is no number counts as 0, whereas a missing or overlong value gives nothing at all.
  write("xoffadd=no number\n");
  EXPECT_EQ(readXoffAdd(), 0.0f);
  write("xoffadd=" + std::string(254, '1') + "\n");
  EXPECT_TRUE(readXoffAdd().has_value()) << "254 bytes and the terminator fit";
  write("xoffadd=" + std::string(255, '1') + "\n");
  EXPECT_FALSE(readXoffAdd().has_value());
}

struct DecimalCase
{
  const char* text;
  float value;
};

TEST(SettingsDecimal, CDecimalNumbersAreReadAsTheCLibraryReadsThemWithoutExponents)
{
  // Reading stops at the first byte that cannot continue the number, so 12.5.7 gives 12.5, 1e5
  // gives 1 and 0x10 gives the 0 before the x. Without any digit the result is 0.
  const DecimalCase cases[] = {
      {"-0.300", -0.3f},     {"0.3", 0.3f},       {"  +1.5xyz", 1.5f}, {"\t\n\v\f\r 2", 2.0f},
      {"-.5", -0.5f},        {"3.", 3.0f},        {"12.5.7", 12.5f},   {"1e5", 1.0f},
      {"0x10", 0.0f},        {"inf", 0.0f},       {"nan", 0.0f},       {"", 0.0f},
      {".", 0.0f},           {"-", 0.0f},         {"+-1", 0.0f},       {"abc", 0.0f},
      {"0,300", 0.0f},       {" 100.000", 100.0f}};
  for (const DecimalCase& c : cases)
    EXPECT_EQ(parseCDecimal(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(parseCDecimal("1" + std::string(400, '0')), 0.0f) << "beyond a float";
  EXPECT_EQ(parseCDecimal(std::string(400, '0') + "1.25"), 1.25f);
}

TEST(SettingsDecimal, NumbersIgnoreTheProcesssLocale)
{
  // A German locale writes the decimal sign as a comma, which would change what strtof and printf
  // do. Its name is spelled differently between systems, so both are tried.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                     std::setlocale(LC_ALL, "de_DE.utf8") != nullptr;
  EXPECT_EQ(parseCDecimal("-0.300"), -0.3f);
  EXPECT_EQ(formatCDecimal(-0.3f), "-0.300");
  EXPECT_EQ(formatCDecimal(0.3f), "0.300");
  EXPECT_EQ(formatCDecimal(2.0f), "2.000");
  EXPECT_EQ(parseUnsigned("1234"), 1234u);
  std::setlocale(LC_ALL, "C");
  if (!comma)
    GTEST_SKIP() << "no German locale installed; checked in the C locale only";
}

TEST(SettingsText, ParsesAndWritesBackLineByLine)
{
  // The last line has no line break and gets one when written back. The line "b" has no equals
  // sign and so is no setting: setting B adds a line. Setting a changes the first match and leaves
  // A=2.
  SettingsText text("a=1\n\nb\nA=2");
  EXPECT_EQ(text.value("a"), "1");
  EXPECT_FALSE(text.value("b").has_value());
  text.set("B", "3");
  text.set("a", "");
  EXPECT_EQ(text.bytes(), "a=\n\nb\nA=2\nB=3\n");
  EXPECT_EQ(SettingsText("").bytes(), "");
}

} // namespace settings_store_test
