/*
 * Tests a sampler that fills a vector with distinct indices drawn from a random engine owned by
 * the caller. The expected values come from replaying a copy of that engine, so the copy has to be
 * taken before the sampler advances the original. The remaining tests cover samplers sharing an
 * engine, requests that need no draw, and invalid sizes.
 */
#include "posekit/numerics/RansacSampler.h"
#include "posekit/numerics/tests/OlderFailure.h"

#include <boost/random/uniform_int.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ransac_sampler_test {

using numericsLib::BoostRandomRansacSampler;
using posekit::test::olderFailureOf;

// The first k distinct values that the engine's uniform draws give.
std::vector<int> expectedSample(boost::rand48 engine, int dataSize, std::size_t k)
{
  boost::uniform_int<int> uniform(0, dataSize - 1);
  std::vector<int> out;
  while (out.size() < k) {
    const int v = uniform(engine);
    if (std::find(out.begin(), out.end(), v) == out.end())
      out.push_back(v);
  }
  return out;
}

TEST(RansacSampler, DistinctIndicesInFirstDrawOrder)
{
  struct Case
  {
    int dataSize;
    std::size_t k;
  };
  // Includes samples as large as the data, where every index must turn up and repeated draws are
  // frequent.
  const Case cases[] = {{5, 1}, {5, 3}, {5, 4}, {5, 5}, {200, 3}, {200, 8}, {4, 4}};
  boost::rand48 engine(7);
  BoostRandomRansacSampler sampler(&engine);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataSize << " " << c.k);
    for (int round = 0; round < 20; ++round) {
      const std::vector<int> expected = expectedSample(engine, c.dataSize, c.k);
      // The vector's size tells the sampler how many indices to produce; -1 is no valid index, so
      // an unfilled slot would show.
      std::vector<int> sample(c.k, -1);
      sampler.generateSample(c.dataSize, sample);
      EXPECT_EQ(sample, expected);
    }
  }
}

TEST(RansacSampler, SharesTheEngineAndLeavesItAloneWhenNotDrawing)
{
  boost::rand48 engine(42);
  const boost::rand48 start = engine;
  BoostRandomRansacSampler first(&engine);
  BoostRandomRansacSampler second(&engine);
  // With a single item the only possible index is 0, so the 5 must be overwritten without using
  // the engine.
  std::vector<int> one(1, 5);
  first.generateSample(1, one);
  EXPECT_EQ(one, std::vector<int>{0});
  std::vector<int> none;
  first.generateSample(10, none);
  EXPECT_TRUE(engine == start) << "data size 1 and empty samples draw nothing";

  std::vector<int> a(3), b(3);
  first.generateSample(1000, a);
  second.generateSample(1000, b);
  boost::rand48 replay = start;
  // Six distinct values in a row equal two samples of three only if the second sample shares no
  // index with the first. Keep that in mind when changing the seed or the data size.
  const std::vector<int> both = expectedSample(replay, 1000, 6);
  EXPECT_EQ(a, std::vector<int>(both.begin(), both.begin() + 3));
  EXPECT_EQ(b, std::vector<int>(both.begin() + 3, both.end()));

  std::vector<unsigned> u(4);
  second.generateSample(4u, u);
  // Four distinct indices out of four must be 0 to 3 in some order; sorting removes the dependence
  // on the draws.
  std::sort(u.begin(), u.end());
  EXPECT_EQ(u, (std::vector<unsigned>{0, 1, 2, 3}));
}

TEST(RansacSampler, Preconditions)
{
  boost::rand48 engine(1);
  BoostRandomRansacSampler sampler(&engine);
  std::vector<int> sample(2);
  std::vector<unsigned> usample(2);
  const auto zero = olderFailureOf([&] { sampler.generateSample(0, sample); });
  EXPECT_EQ(zero.title, "Fatal Error");
  EXPECT_EQ(zero.message, "Precondition failure: data_size > 0");
  EXPECT_EQ(zero.details, "data_size > 0");
  EXPECT_EQ(olderFailureOf([&] { sampler.generateSample(-3, sample); }).details, "data_size > 0");
  // The unsigned overload has to report the same condition text as the signed one.
  EXPECT_EQ(olderFailureOf([&] { sampler.generateSample(0u, usample); }).details, "data_size > 0");
  // More indices than items could never be distinct: refused, not drawn for ever.
  std::vector<int> tooMany(4);
  EXPECT_EQ(olderFailureOf([&] { sampler.generateSample(3, tooMany); }).details,
            "sample.size() <= static_cast<unsigned>(data_size)");
}

} // namespace ransac_sampler_test
