#include "platform/namedsemaphore/NamedSemaphore.h"
#include "platform/namedsemaphore/testing/GuardInChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace named_semaphore_test {

namespace fs = std::filesystem;
using namespace platform::namedsemaphore;

// Each test runs in a process of its own, with its own runtime folder and a
// semaphore name no other test or run uses.
class NamedSemaphoreGuard : public ::testing::Test
{
protected:
  void SetUp() override
  {
    _runtime = fs::path(PK_TEST_BINARY_DIR) / ("runtime_" + std::to_string(::getpid()));
    fs::remove_all(_runtime);
    fs::create_directories(_runtime);
    ::setenv("XDG_RUNTIME_DIR", _runtime.c_str(), 1);
    _name = "/pk-namedsemaphore-test-" + std::to_string(::getpid());
  }
  void TearDown() override { fs::remove_all(_runtime); }

  fs::path _runtime;
  std::string _name;
};

TEST_F(NamedSemaphoreGuard, ASecondGuardWhileTheFirstLivesFindsItAndALaterOneIsCreatedAgain)
{
  std::unique_ptr<NamedSemaphore> first;
  ASSERT_EQ(NamedSemaphore::create(_name, first), CreateResult::Created);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->tookOver());
  EXPECT_EQ(NamedSemaphore::lockFilePath(_name), (_runtime / (_name.substr(1) + ".lock")).string());
  EXPECT_TRUE(fs::exists(NamedSemaphore::lockFilePath(_name)));

  std::unique_ptr<NamedSemaphore> second;
  EXPECT_EQ(NamedSemaphore::create(_name, second), CreateResult::AlreadyExists);
  EXPECT_FALSE(second);

  first.reset();
  EXPECT_EQ(NamedSemaphore::create(_name, second), CreateResult::Created);
  EXPECT_FALSE(second->tookOver());
}

TEST_F(NamedSemaphoreGuard, AGuardOfAKilledProcessIsTakenOverAndNoLongerBlocks)
{
  GuardInChild child(_name);
  ASSERT_TRUE(child.holds());
  std::unique_ptr<NamedSemaphore> guard;
  EXPECT_EQ(NamedSemaphore::create(_name, guard), CreateResult::AlreadyExists);

  ASSERT_TRUE(child.kill());
  // The semaphore outlived the child; its lock did not.
  ASSERT_EQ(NamedSemaphore::create(_name, guard), CreateResult::TakenOver);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->tookOver());
  std::unique_ptr<NamedSemaphore> another;
  EXPECT_EQ(NamedSemaphore::create(_name, another), CreateResult::AlreadyExists);

  // The run that took over removes the semaphore when it ends.
  guard.reset();
  EXPECT_EQ(NamedSemaphore::create(_name, another), CreateResult::Created);
}

} // namespace named_semaphore_test
