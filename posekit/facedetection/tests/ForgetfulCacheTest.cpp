#include "posekit/facedetection/ForgetfulCache.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace forgetful_cache_test {

using ov::timer::PreciseTimeValue;
using ov::facedetection::test::preconditionOf;
using ov::facedetection::test::preconditionFailed;
using Cache = ov_ks_fsv2::container::ForgetfulCache<PreciseTimeValue, std::string>;

/// The what() text of the standard exception E that `f` throws.
template <class E, class F> std::string standardFailure(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

/// The cached keys in seconds, oldest first.
std::vector<double> keys(const Cache& cache)
{
  std::vector<double> k;
  for (const auto& [key, value] : cache)
    k.push_back(key.toSeconds());
  return k;
}

/// A cache of capacity 3 after 1, 2, 3 and 4 s: it holds 2, 3 and 4 s.
Cache fourSeconds()
{
  Cache cache(3);
  for (const double t : {1.0, 2.0, 3.0, 4.0})
    cache.insert(PreciseTimeValue(t), std::to_string(static_cast<int>(t)));
  return cache;
}

TEST(ForgetfulCache, ForgetsBeyondItsCapacity)
{
  const Cache cache = fourSeconds();
  EXPECT_EQ(cache.capacity(), 3u);
  EXPECT_EQ(keys(cache), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(cache.front().second, "2");
  EXPECT_EQ(cache.back().second, "4");
  EXPECT_EQ(cache.rbegin()->second, "4");
}

// The span may reach the limit but not pass it; only the newest entry is beyond every limit.
TEST(ForgetfulCache, ForgetsBeyondItsKeyDifferenceLimit)
{
  struct Row
  {
    double limit;
    std::vector<double> kept;
  } rows[] = {
      {1.5, {3, 4}},
      {1.0, {3, 4}},
      {2.0, {2, 3, 4}},
      {0.999999, {4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.limit);
    Cache cache = fourSeconds();
    cache.set_key_difference_limit(PreciseTimeValue(r.limit));
    EXPECT_EQ(keys(cache), r.kept);
  }

  // Appending forgets by the limit too, and clearing the limit brings nothing back.
  Cache cache = fourSeconds();
  cache.set_key_difference_limit(PreciseTimeValue(1.5));
  cache.insert(PreciseTimeValue(5.25), "5.25");
  EXPECT_EQ(keys(cache), (std::vector<double>{4, 5.25}));
  cache.clear_key_difference_limit();
  EXPECT_FALSE(cache.key_difference_limit());
  EXPECT_EQ(keys(cache), (std::vector<double>{4, 5.25}));
  cache.insert(PreciseTimeValue(9.0), "9");
  EXPECT_EQ(keys(cache), (std::vector<double>{4, 5.25, 9}));
}

TEST(ForgetfulCache, ElementAccess)
{
  Cache cache = fourSeconds();
  cache[PreciseTimeValue(3.0)] += "!";
  EXPECT_EQ(cache[PreciseTimeValue(3.0)], "3!");
  EXPECT_EQ(cache.size(), 3u);

  // Neither cached nor newer: refused, nothing changes.
  for (const double t : {2.5, 1.0, 0.0}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(standardFailure<std::out_of_range>([&] { cache[PreciseTimeValue(t)]; }),
              "key is out of range");
    EXPECT_EQ(keys(cache), (std::vector<double>{2, 3, 4}));
  }

  // A newer key appends a fresh value and forgets by capacity and limit.
  cache.set_key_difference_limit(PreciseTimeValue(1.5));
  std::string& fresh = cache[PreciseTimeValue(4.5)];
  EXPECT_EQ(fresh, "");
  fresh = "4.5";
  EXPECT_EQ(keys(cache), (std::vector<double>{3, 4, 4.5}));
  EXPECT_EQ(cache.back().second, "4.5");
  cache[PreciseTimeValue(6.0)];
  EXPECT_EQ(keys(cache), (std::vector<double>{4.5, 6}));

  // An empty cache takes any key.
  Cache empty(2);
  empty[PreciseTimeValue(-1.0)] = "x";
  EXPECT_EQ(keys(empty), (std::vector<double>{-1}));
}

TEST(ForgetfulCache, InsertRefusesKeysThatAreNotNewer)
{
  Cache cache = fourSeconds();
  for (const double t : {4.0, 3.0, 3.5, 0.0}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(standardFailure<std::invalid_argument>([&] { cache.insert(PreciseTimeValue(t), "x"); }),
              "invalid key");
    EXPECT_EQ(keys(cache), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(cache.back().second, "4");
  }
  cache.insert(PreciseTimeValue::fromMicroseconds(4000001), "just newer");
  EXPECT_EQ(cache.back().second, "just newer");
}

TEST(ForgetfulCache, PreconditionsAndCapacity)
{
  Cache cache = fourSeconds();
  EXPECT_EQ(preconditionOf([&] { cache.set_key_difference_limit(PreciseTimeValue(0.0)); }),
            preconditionFailed("key_difference_limit > Key(0)"));
  EXPECT_THROW(cache.set_key_difference_limit(PreciseTimeValue(-1.0)),
               ov::exception::InternalException);
  EXPECT_FALSE(cache.key_difference_limit());
  EXPECT_EQ(preconditionOf([] { Cache c(0); }), preconditionFailed("capacity > 0"));
  EXPECT_EQ(preconditionOf([&] { cache.set_capacity(0); }), preconditionFailed("capacity > 0"));
  EXPECT_EQ(keys(cache), (std::vector<double>{2, 3, 4}));

  // A smaller capacity keeps the newest entries; a larger one keeps them all.
  cache.set_capacity(2);
  EXPECT_EQ(keys(cache), (std::vector<double>{3, 4}));
  cache.set_capacity(5);
  EXPECT_EQ(cache.capacity(), 5u);
  EXPECT_EQ(keys(cache), (std::vector<double>{3, 4}));
  cache.insert(PreciseTimeValue(5.0), "5");
  cache.insert(PreciseTimeValue(6.0), "6");
  cache.insert(PreciseTimeValue(7.0), "7");
  EXPECT_EQ(keys(cache), (std::vector<double>{3, 4, 5, 6, 7}));

  // clear keeps the limit.
  cache.set_key_difference_limit(PreciseTimeValue(1.0));
  cache.clear();
  EXPECT_TRUE(cache.empty());
  for (const double t : {10.0, 10.5, 11.0, 11.5})
    cache.insert(PreciseTimeValue(t), "");
  EXPECT_EQ(keys(cache), (std::vector<double>{10.5, 11, 11.5}));
}

// The order is the cache's Compare: with greater, keys decrease from oldest to newest.
TEST(ForgetfulCache, OrdersByItsCompare)
{
  ov_ks_fsv2::container::ForgetfulCache<int, int, std::greater<int>> cache(4);
  for (const int k : {10, 8, 5})
    cache.insert(k, k);
  EXPECT_THROW(cache.insert(6, 6), std::invalid_argument);
  EXPECT_EQ(cache[8], 8);
  EXPECT_THROW(cache[7], std::out_of_range);
  cache[4] = 40;
  EXPECT_EQ(cache.back().second, 40);
  EXPECT_EQ(cache.size(), 4u);
}

} // namespace forgetful_cache_test
