/*
 * Checks queries about the running process and its peers: its executable, loaded modules, the
 * module behind an address, and its index among processes of the same name. Some checks use the
 * live process, while others use fixed lists or a fake process folder so that the expected results
 * are exact.
 */
#include "platform/processinfo/ProcessInfo.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>

#include <unistd.h>

namespace process_info_test {

namespace fs = std::filesystem;
using namespace platform::processinfo;

TEST(ProcessInfo, ExecutableAndModulesAreThisProgram)
{
  const std::string exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(fs::path(exe).filename(), "pk_platform_tests");
  EXPECT_TRUE(fs::path(exe).is_absolute());

  const auto modules = loadedModules();
  ASSERT_GE(modules.size(), 2u);
  EXPECT_EQ(modules.front(), exe);
  // rfind with position 0 is a prefix test, so a versioned name such as libc.so.6 also matches.
  EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [](const std::string& m) {
    return fs::path(m).filename().string().rfind("libc.so", 0) == 0;
  }));
  for (const auto& module : modules)
    EXPECT_TRUE(fs::path(module).is_absolute()) << module;
}

TEST(ProcessInfo, ModuleOfAnAddressIsTheFileHoldingIt)
{
  EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(&executablePath)), executablePath());
  const std::string c = modulePathOf(reinterpret_cast<const void*>(&::getpid));
  EXPECT_EQ(fs::path(c).filename().string().rfind("libc.so", 0), 0u) << c;
  EXPECT_EQ(modulePathOf(nullptr), "");
}

TEST(ProcessInfo, CompleteBaseNameDropsTheLastExtension)
{
  // Only the text after the last dot goes: libz.so.1 becomes libz.so, and name.tar.gz becomes
  // name.tar.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/app", "app"},          {"/usr/lib/libz.so.1", "libz.so"},
      {"/opt/tracker.exe", "tracker"},  {"relative/name.tar.gz", "name.tar"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(completeBaseName(path), expected) << path;
}

TEST(ProcessInfo, InstanceIndexCountsSameNamedProcessesByAscendingId)
{
  // The viewer ids sort to 7, 12, 40, giving indexes 0, 1, 2. The folder does not matter, so 12
  // counts, but case does, so 3 is no viewer. Both 3 and the unlisted 99 answer 0.
  const std::vector<ProcessEntry> processes = {
      {40, "/usr/bin/viewer"}, {7, "/usr/bin/viewer"}, {12, "/opt/other/viewer"},
      {3, "/usr/bin/Viewer"},  {9, "/usr/bin/shell"},
  };
  struct Case {
    pid_t self;
    int expected;
  } cases[] = {{7, 0}, {12, 1}, {40, 2}, {3, 0}, {99, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(instanceIndex(processes, c.self, "viewer"), c.expected) << c.self;
}

TEST(ProcessInfo, RunningProcessesReadsTheExeLinks)
{
  const fs::path root = fs::path(PK_TEST_BINARY_DIR) / ("fakeproc_" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* entry : {"12", "5", "self-like", "30"})
    fs::create_directories(root / entry);
  fs::create_symlink("/usr/bin/viewer", root / "12" / "exe");
  fs::create_symlink("/usr/bin/viewer", root / "5" / "exe");
  // This link is readable, but the folder name is not a number, so the entry must not be listed.
  fs::create_symlink("/usr/bin/viewer", root / "self-like" / "exe");
  // "30" has no readable link: skipped, like a process of another user.
  const auto processes = runningProcesses(root.string());
  ASSERT_EQ(processes.size(), 2u);
  // Folder 12 was created before 5, yet 5 is expected first: the result is ordered by numeric id.
  EXPECT_EQ(processes[0].id, 5);
  EXPECT_EQ(processes[1].id, 12);
  EXPECT_EQ(processes[1].executable, "/usr/bin/viewer");
  fs::remove_all(root);

  const auto real = runningProcesses();
  EXPECT_TRUE(std::any_of(real.begin(), real.end(),
                          [](const ProcessEntry& p) { return p.id == ::getpid(); }));
}

} // namespace process_info_test
