/*
 * Checks a container that keeps at most one value per type: lookup by exact type, the texts of its
 * two errors, and the release of stored handles when it is cleared.
 */
#include "posekit/diagnostics/AnyContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace any_container_test {

struct Shared
{
  int value = 0;
};

TEST(AnyContainerTest, OneValuePerType)
{
  Container::AnyContainer bag;
  EXPECT_TRUE(bag.empty());
  auto shared = std::make_shared<Shared>();
  bag.insert(shared);
  bag.insert(std::string("text"));
  bag.insert(3);
  EXPECT_EQ(bag.size(), 3u);
  EXPECT_TRUE(bag.contains<std::shared_ptr<Shared>>());
  EXPECT_FALSE(bag.contains<Shared>()) << "the type itself is not its shared pointer";
  EXPECT_EQ(bag.get<std::shared_ptr<Shared>>(), shared) << "the stored handle";
  EXPECT_EQ(bag.get<std::string>(), "text");
  EXPECT_EQ(bag.get<int>(), 3);

  try {
    bag.insert(std::make_shared<Shared>());
    ADD_FAILURE() << "a second value of one type";
  } catch (const Container::AnyContainerError& error) {
    EXPECT_STREQ(error.what(), "AnyContainer::insert() - Cannot store more than one object per type");
  }
  // The refused insert must leave the first handle in place rather than replace it.
  EXPECT_EQ(bag.get<std::shared_ptr<Shared>>(), shared) << "unchanged";

  try {
    bag.get<double>();
    ADD_FAILURE() << "a type not stored";
  } catch (const Container::AnyContainerError& error) {
    EXPECT_STREQ(error.what(), "AnyContainer::get() - Could not find requested object type");
  }

  // The two owners are the local variable and the copy in the bag. The refused handle pointed to
  // another object, so it does not count here.
  EXPECT_EQ(shared.use_count(), 2);
  bag.clear();
  EXPECT_TRUE(bag.empty());
  EXPECT_EQ(shared.use_count(), 1) << "clearing drops the stored handles";
}

} // namespace any_container_test
