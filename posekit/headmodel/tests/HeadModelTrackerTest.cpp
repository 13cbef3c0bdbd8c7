// The head model tracker base: what a new tracker holds, and the shared accessors.

#include "posekit/headmodel/HeadModelTracker.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"

#include <gtest/gtest.h>

namespace head_model_tracker_test {

using namespace HeadTrackerPack;

// The least a tracker provides: it keeps the features of its last track.
class FeatureListTracker : public HeadModelTracker
{
public:
  using HeadModelTracker::HeadModelTracker;

  bool usesGpu() const override { return false; }
  void reset() override { _features.clear(); }
  // None of the three arguments is read, so a test can pass a null frame and default poses.
  void track(const std::shared_ptr<CameraPack::VideoFrame>&, const ov::projgeom::dEuclidean3D&,
             const ov::projgeom::dEuclidean3D&) override
  {
    // assign replaces the list, so tracking twice still leaves three features. One inlier among
    // three keeps the two counts apart: a mix-up of all features and inliers would show as 3
    // against 1.
    _features.assign(3, TrackingFeature(0, {}, {}, {}));
    _features[1].inlier = true;
  }
  DebugImages debugImages() const override { return {}; }
  ov::image::coords::ImageTransformChain transformChain() const override { return {}; }
  std::pair<std::int32_t, std::int32_t> searchWindowSize() const override { return {0, 0}; }
  std::vector<TrackingFeature> trackingFeatures() const override { return _features; }
  std::size_t numTrackingFeatures() const override { return _features.size(); }
  // Filters the stored features by their flag on each call and returns copies. numInlierFeatures()
  // counts this same result, so the count and the list cannot disagree.
  std::vector<TrackingFeature> inlierFeatures() const override
  {
    std::vector<TrackingFeature> inliers;
    for (const TrackingFeature& f : _features)
      if (f.inlier)
        inliers.push_back(f);
    return inliers;
  }
  std::size_t numInlierFeatures() const override { return inlierFeatures().size(); }
  double brightness() const override { return 128.0; }

private:
  std::vector<TrackingFeature> _features;
};

TEST(HeadModelTracker, ANewTrackerHasNoModelAndNoFeaturesUntilItTracks)
{
  auto settings = std::make_shared<RdHeadTrackerSettings>();
  FeatureListTracker tracker(settings);
  EXPECT_FALSE(tracker.headModel());
  EXPECT_EQ(tracker.settings(), settings);
  EXPECT_EQ(tracker.numTrackingFeatures(), 0u);
  EXPECT_EQ(tracker.numInlierFeatures(), 0u);

  tracker.track(nullptr, {}, {});
  EXPECT_EQ(tracker.numTrackingFeatures(), 3u);
  EXPECT_EQ(tracker.numInlierFeatures(), 1u);
}

TEST(HeadModelTracker, ReplacedSettingsAndModelStayAliveForTheirHolders)
{
  auto first = std::make_shared<RdHeadTrackerSettings>();
  FeatureListTracker tracker(first);
  // A second owner beside the tracker. The weak pointer adds no ownership, so once first is reset
  // only the tracker and held keep the old settings alive.
  std::shared_ptr<RdHeadTrackerSettings> held = tracker.settings();
  std::weak_ptr<RdHeadTrackerSettings> watch = first;
  first.reset();
  // The tracker lets go of the old settings here, which leaves held as their last owner. An
  // accessor that gave out a non-owning pointer would leave the reader with a dangling one.
  tracker.setSettings(std::make_shared<RdHeadTrackerSettings>());
  EXPECT_FALSE(watch.expired()) << "the reader's copy keeps the old settings";
  EXPECT_NE(tracker.settings(), held);

  auto model = std::make_shared<const RenderedHeadModelPack::HeadModelV1>();
  tracker.setHeadModel(model);
  EXPECT_EQ(tracker.headModel(), model);
  // Null is a valid argument and takes the tracker back to having no model.
  tracker.setHeadModel(nullptr);
  EXPECT_FALSE(tracker.headModel());
}

} // namespace head_model_tracker_test
