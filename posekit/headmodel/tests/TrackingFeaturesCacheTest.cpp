// The tracking features cache: misses of an empty cache and after a settings change, the
// two thresholds of its hysteresis, the level rule, eviction by hits, size 0, and the
// pasted crops.

#include "HeadTrackerTestSupport.h"

#include "posekit/headmodel/ClosestPoseComputerNoSSE.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/TrackingFeaturesCache.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"

#include <gtest/gtest.h>

namespace tracking_features_cache_test {

using HeadTrackerPack::TrackingFeatures;
using HeadTrackerPack::TrackingFeaturesCache;
using HeadTrackerPack::TrackingFeaturesExtractionSettings;
using namespace ov::image;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

// Counts the lookups that reach the computer.
class CountingComputer final : public HeadTrackerPack::ClosestPoseComputerNoSSE
{
public:
  // Both overrides count and then forward to the base class, so the cache gets the real distances
  // while the tests see whether it asked at all.
  CountingComputer() : ClosestPoseComputerNoSSE(0) {}
  unsigned closestPose(const dEuclidean3D& pose, double& distance) const override
  {
    ++calls;
    return ClosestPoseComputerNoSSE::closestPose(pose, distance);
  }
  double distance(unsigned index, const dEuclidean3D& pose) const override
  {
    ++calls;
    return ClosestPoseComputerNoSSE::distance(index, pose);
  }
  // Mutable because the overridden lookups are const.
  mutable int calls = 0;
};

// Poses without rotation that differ in x alone, so the tests can read the distance of two of them
// as the difference of their x: at(0.01) and at(0.006) are 0.004 apart.
dEuclidean3D at(double x) { return dEuclidean3D(dEuclidean3D::Quaternion(), dVector3(x, 0.0, 0.6)); }

// Each call makes a new object. An entry inserted with one of them is hit by a lookup with
// another, so the cache has to compare settings by their values and not by their address.
std::shared_ptr<const TrackingFeaturesExtractionSettings> settings(double threshold = 0.005)
{
  auto s = std::make_shared<TrackingFeaturesExtractionSettings>();
  s->discreteRenderingThreshold = threshold;
  s->_maxNumFeatures = 50;
  return s;
}

// Shared by the stored image_size and the fixture's target images, because pasting a hit demands
// that the two agree.
const ov::vector::iVector2 kSize(40, 30);

// Features rendered at pose on the level, with a 3 × 2 crop at (5, 7) of value `tag`.
std::shared_ptr<const TrackingFeatures> features(const dEuclidean3D& pose, std::int32_t level = 1,
                                                 std::uint8_t tag = 1)
{
  auto f = std::make_shared<TrackingFeatures>();
  f->pose = pose;
  f->pyramid_level = level;
  f->image_size = kSize;
  f->crop = ov::geom::iRect2D(5, 7, 3, 2);
  f->rendered.resize(f->crop.size());
  f->mask.resize(f->crop.size());
  ov::image::ops::create::set<GRAY_8U>(tag, f->rendered);
  ov::image::ops::create::set<GRAY_8U>(255, f->mask);
  f->chain = coords::ImageTransformChain(coords::LensParameters(50, 50, 20, 15, 0, 0, 40, 30));
  return f;
}

// Gives each test a fresh cache of four entries with a head model set and two target images for
// the pasted crops.
class TrackingFeaturesCacheTest : public ::testing::Test
{
protected:
  // Without a head model the computer has no reference points, and a lookup ends in the
  // precondition failure that LookupNeedsAHeadModel expects.
  void SetUp() override
  {
    model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
    cache.setHeadModel(model);
  }

  // The default settings are a temporary that lives until the end of the full expression with the
  // call, long enough for the reference to stay valid during the lookup.
  std::shared_ptr<const TrackingFeatures> lookup(const dEuclidean3D& pose, std::int32_t level = 1,
                                                 const TrackingFeaturesExtractionSettings& s = *settings())
  {
    return cache.trackingFeatures(s, level, pose, rendered, mask);
  }

  // Has to be declared before the cache, whose initializer takes it: members are initialized in
  // the order of their declaration.
  std::shared_ptr<CountingComputer> computer = std::make_shared<CountingComputer>();
  TrackingFeaturesCache cache{4, computer};
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> model;
  Image<GRAY_8U> rendered{kSize}, mask{kSize};
};

TEST_F(TrackingFeaturesCacheTest, EmptyCacheMissesWithoutAskingTheComputer)
{
  EXPECT_FALSE(lookup(at(0.0)));
  // The count also covers setHeadModel in SetUp, which must not ask for a pose either.
  EXPECT_EQ(computer->calls, 0);
}

TEST_F(TrackingFeaturesCacheTest, LookupNeedsAHeadModel)
{
  TrackingFeaturesCache bare(2);
  const auto f = headtracking_test::fatalOf(
      [&] { bare.trackingFeatures(*settings(), 1, at(0.0), rendered, mask); });
  EXPECT_EQ(f.title, "Fatal Error");
  EXPECT_EQ(f.message, "Precondition failure: !_closest_pose_computer->hRefPoints().empty()");
}

// With T = 0.005, the last entry is kept up to a distance of 0.005, while another entry has to be
// within 0.0025 to take over.
TEST_F(TrackingFeaturesCacheTest, HysteresisKeepsTheLastEntryWithinTAndSwitchesWithinHalfOfIt)
{
  const auto a = features(at(0.0));
  const auto b = features(at(0.01));
  cache.insert(a, settings());
  cache.insert(b, settings()); // the last entry
  EXPECT_EQ(lookup(at(0.006)), b) << "0.004 from the last entry";
  // Fails both limits: 0.006 is over 0.005 for the last entry, and 0.004 is over 0.0025 for the
  // other one.
  EXPECT_FALSE(lookup(at(0.004))) << "0.004 from the other, 0.006 from the last";
  EXPECT_EQ(lookup(at(0.002)), a) << "0.002 from the other";
  // 0.0045 is over the half threshold, so this hit proves that the lookup before it made a the
  // last entry.
  EXPECT_EQ(lookup(at(0.0045)), a) << "now the last entry";
}

TEST_F(TrackingFeaturesCacheTest, LevelMustMatch)
{
  cache.insert(features(at(0.0), 1), settings());
  EXPECT_FALSE(lookup(at(0.0), 2));
  // Asked twice, so that a miss is also shown not to turn the entry into a match for the wrong
  // level.
  EXPECT_FALSE(lookup(at(0.0), 2));
  EXPECT_TRUE(lookup(at(0.0), 1));
}

TEST_F(TrackingFeaturesCacheTest, SettingsChangeMissesUntilTheNextInsertDropsTheOldEntries)
{
  const auto a = features(at(0.0));
  cache.insert(a, settings());
  auto changed = std::make_shared<TrackingFeaturesExtractionSettings>(*settings());
  // One differing field is enough for a miss, although pose and level still match the entry.
  changed->deterministicMode = true;
  EXPECT_FALSE(lookup(at(0.0), 1, *changed));
  EXPECT_EQ(lookup(at(0.0)), a) << "the entries stay until the next insert";
  cache.insert(features(at(0.1)), changed);
  EXPECT_FALSE(lookup(at(0.0), 1, *changed)) << "the old entry went";
  // The old settings miss as well, which shows that the entry is gone and not just hidden by the
  // comparison of settings.
  EXPECT_FALSE(lookup(at(0.0)));
  EXPECT_TRUE(lookup(at(0.1), 1, *changed));
}

TEST_F(TrackingFeaturesCacheTest, EvictionTakesTheLeastHitEntryTheFirstOfEquals)
{
  struct Case
  {
    int hits_first, hits_second;
    bool first_survives;
  };
  for (const Case& c : {Case{3, 1, true}, Case{2, 2, false}}) {
    // The size goes back to 4 at the end of the loop body, so this is a real change in the second
    // round too. Setting an unchanged size would keep the entries of the round before.
    cache.setMaxSize(2);
    const auto a = features(at(0.0));
    const auto b = features(at(0.1));
    cache.insert(a, settings());
    cache.insert(b, settings());
    // Starts at 1, so the insertion counts as the first hit of a case: {3, 1} makes two lookups of
    // a and none of b, {2, 2} makes one of each.
    for (int i = 1; i < c.hits_first; ++i)
      ASSERT_EQ(lookup(at(0.0)), a);
    for (int i = 1; i < c.hits_second; ++i)
      ASSERT_EQ(lookup(at(0.1)), b);
    const auto n = features(at(0.2));
    // The cache is full with two entries, so this insert has to evict one: b in the first case,
    // and a in the second, where the hits are equal and a was inserted first.
    cache.insert(n, settings());
    EXPECT_EQ(lookup(at(0.2)), n);
    // A miss returns null, which compares unequal to a. The poses are 0.1 apart, far over the
    // threshold of 0.005, so one entry cannot answer for another.
    EXPECT_EQ(lookup(at(0.0)) == a, c.first_survives) << c.hits_first << " " << c.hits_second;
    EXPECT_EQ(lookup(at(0.1)) == b, !c.first_survives) << c.hits_first << " " << c.hits_second;
    cache.setMaxSize(4);
  }
}

TEST_F(TrackingFeaturesCacheTest, SizeRules)
{
  const auto a = features(at(0.0));
  cache.insert(a, settings());
  // The fixture already made the cache with size 4.
  cache.setMaxSize(4);
  EXPECT_EQ(lookup(at(0.0)), a) << "the same size keeps the entries";
  cache.setMaxSize(0);
  EXPECT_EQ(cache.maxSize(), 0);
  // With size 0 the insert is accepted but stores nothing, so the lookup after it misses.
  cache.insert(a, settings());
  EXPECT_FALSE(lookup(at(0.0)));
  cache.setMaxSize(3);
  cache.insert(a, settings());
  // Passing the very same model object again is enough to drop the entries.
  cache.setHeadModel(model);
  EXPECT_FALSE(lookup(at(0.0))) << "a new head model drops the entries";
}

TEST_F(TrackingFeaturesCacheTest, HitPastesTheCropsIntoZeroedImagesWithTheStoredChain)
{
  const auto a = features(at(0.0), 1, 77);
  cache.insert(a, settings());
  // The targets start at 9, a value found in neither crop, so a pixel outside the crop that was
  // left alone instead of zeroed is noticed.
  ov::image::ops::create::set<GRAY_8U>(9, rendered);
  ov::image::ops::create::set<GRAY_8U>(9, mask);
  ASSERT_EQ(lookup(at(0.0)), a);
  for (int y = 0; y < kSize.y(); ++y)
    for (int x = 0; x < kSize.x(); ++x) {
      // The crop (5, 7, 3, 2) covers columns 5 to 7 and rows 7 to 8; its right and bottom ends are
      // exclusive.
      const bool inside = x >= 5 && x < 8 && y >= 7 && y < 9;
      ASSERT_EQ(rendered.rowPointer(y)[x], inside ? 77 : 0) << x << "," << y;
      ASSERT_EQ(mask.rowPointer(y)[x], inside ? 255 : 0) << x << "," << y;
    }
  EXPECT_EQ(rendered.transformChain().p_from_c(dVector3(0.0, 0.0, 1.0)),
            a->chain.p_from_c(dVector3(0.0, 0.0, 1.0)));

  // One column too wide. Pose, level and settings match the stored entry, so the lookup gets as
  // far as the size check.
  Image<GRAY_8U> wrong(ov::vector::iVector2(41, 30));
  const auto f = headtracking_test::fatalOf(
      [&] { cache.trackingFeatures(*settings(), 1, at(0.0), wrong, mask); });
  EXPECT_EQ(f.message, "Condition failure: image.size()==image_size");

  // A miss leaves the images alone.
  ov::image::ops::create::set<GRAY_8U>(9, rendered);
  // 0.3 away from the single entry, hence a miss; the 9 written before must still be there.
  EXPECT_FALSE(lookup(at(0.3)));
  EXPECT_EQ(rendered.rowPointer(0)[0], 9);
}

} // namespace tracking_features_cache_test
