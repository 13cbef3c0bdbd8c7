/*
 * Exercises a bag of named state variables: what a variable reports about its values, lookup by
 * name and by index, cloning, and the errors of a refused lookup. The tests make integer variables
 * with intVariable, read their bytes back through valuesOf, and compare pointers to tell the
 * stored object from one that is merely equal. Each test builds its own bags, so they share no
 * state.
 */
#include "posekit/facedetection/StateBag.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"

#include <gtest/gtest.h>

#include <cstring>

namespace state_bag_test {

using namespace ov_ks_fsv2::algorithm;
using ov::string::String;
using Variables = std::vector<std::shared_ptr<StateVariable>>;

std::shared_ptr<StateVariable> intVariable(const char* name, const std::vector<int>& values)
{
  return std::make_shared<StateVariableSimpleVector<int>>(String(name), values);
}

// Reads the raw bytes back as ints; size() counts bytes, so 12 bytes give 3 values. The type code
// is not checked, so pass only variables that hold ints.
std::vector<int> valuesOf(const StateVariable& v)
{
  std::vector<int> values(v.size() / sizeof(int));
  // An empty variable has a null data(), which memcpy must not be given even for zero bytes.
  if (!values.empty())
    std::memcpy(values.data(), v.data(), v.size());
  return values;
}

TEST(StateBagTest, AVariableDescribesItsOwnCopyOfTheValues)
{
  const auto empty = intVariable("labels", {});
  EXPECT_EQ(empty->typeCode(), 100);
  EXPECT_EQ(empty->data(), nullptr);
  EXPECT_EQ(empty->size(), 0u);

  std::vector<int> values{4, -1, 7};
  const auto three = intVariable("labels", values);
  values[0] = 99; // the variable holds a copy
  EXPECT_EQ(three->typeCode(), 100);
  EXPECT_EQ(three->size(), 12u);
  EXPECT_EQ(valuesOf(*three), (std::vector<int>{4, -1, 7}));
}

TEST(StateBagTest, NamesAreFoundExactlyAndTheLaterOfTwoEqualNamesWins)
{
  const GenericStateBag none{Variables{}};
  EXPECT_EQ(none.size(), 0u);
  EXPECT_THROW(none.variable(String("labels")), StateBagException);

  const auto first = intVariable("labels", {1});
  const auto second = intVariable("labels", {2});
  const auto other = intVariable("costs", {3});
  const GenericStateBag bag{Variables{first, other, second}};
  EXPECT_EQ(bag.size(), 3u);
  EXPECT_EQ(bag.variable(String("labels")), second.get());
  EXPECT_EQ(bag.variable(String("costs")), other.get());
  // By index both variables of the same name stay reachable, in the order they were given.
  EXPECT_EQ(bag.variable(0u), first.get());
  EXPECT_EQ(bag.variable(2u), second.get());

  try {
    bag.variable(String("Labels"));
    // Without this the test would pass silently if the lookup returned instead of throwing.
    ADD_FAILURE() << "a name of another case was found";
  } catch (const StateBagException& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.message().toStdString(),
              "An internal error has occured: StateVariable not found : Labels");
    // Ends the test here on an empty trace, since the next check reads its first entry.
    ASSERT_FALSE(e.trace().empty());
    EXPECT_EQ(e.trace()[0].function.toStdString(),
              "ov_ks_fsv2::algorithm::GenericStateBag::variable");
  }
  // The failed lookup leaves the bag usable.
  EXPECT_EQ(bag.variable(String("labels")), second.get());
}

TEST(StateBagTest, ACloneSharesNoStorage)
{
  const GenericStateBag bag{Variables{intVariable("labels", {5, 6}), intVariable("empty", {})}};
  const std::shared_ptr<StateBag> copy = bag.clone();
  ASSERT_EQ(copy->size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const StateVariable* a = bag.variable(i);
    const StateVariable* b = copy->variable(i);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->name(), b->name());
    EXPECT_EQ(a->typeCode(), b->typeCode());
    EXPECT_EQ(valuesOf(*a), valuesOf(*b));
    EXPECT_EQ(copy->variable(a->name()), b);
  }
  // The values are equal, so only the addresses can show that the clone has storage of its own.
  EXPECT_NE(bag.variable(0u)->data(), copy->variable(0u)->data());
  EXPECT_EQ(copy->variable(1u)->data(), nullptr);
}

TEST(StateBagTest, AnIndexBeyondTheBagIsRefused)
{
  const GenericStateBag bag{Variables{intVariable("labels", {1})}};
  EXPECT_EQ(ov::facedetection::test::preconditionOf([&] { bag.variable(1u); }),
            ov::facedetection::test::preconditionFailed("index < size()"));
}

} // namespace state_bag_test
