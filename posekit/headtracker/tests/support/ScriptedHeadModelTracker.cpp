/*
 * Fakes the rendered-model tracker by computing features from a scripted pose. Each track call
 * logs its inputs, asks the scene for the frame's true pose, and rebuilds the feature list that
 * the accessors then copy out. The true pose is carried over to the next call, where it supplies
 * the feature motion. The overridden calls that touch this state take _mutex, whereas the public
 * script and log members are read and written directly by the test.
 */
#include "posekit/headtracker/tests/support/ScriptedHeadModelTracker.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <utility>

namespace headtracker_testing {

ScriptedHeadModelTracker::ScriptedHeadModelTracker(std::shared_ptr<HeadTrackerPack::RdHeadTrackerSettings> settings,
                                                   Scene scene_)
    : HeadModelTracker(std::move(settings)), scene(std::move(scene_)), points(modelPoints(40, 7))
{
}

// Forgets the features, the chain and the last true pose, but keeps the head model and the logs of
// earlier calls.
void ScriptedHeadModelTracker::reset()
{
  ov::thread::Lock lock(_mutex);
  ++resets;
  _features.clear();
  _last_truth.reset();
  _chain.reset();
}

void ScriptedHeadModelTracker::track(const std::shared_ptr<CameraPack::VideoFrame>& frame,
                                     const Pose& previous_pose, const Pose& predicted_pose)
{
  ov::thread::Lock lock(_mutex);
  ++tracks;
  // Logged before the scene is asked, so entry i of the three lists belongs to the same call even
  // when that frame fails.
  modelsTracked.push_back(_head_model);
  previousPoses.push_back(previous_pose);
  predictedPoses.push_back(predicted_pose);
  const auto& chain = frame->sourceImage().sourceImage()->transformChain();
  _chain = chain;
  _features.clear();
  const std::optional<Pose> truth = scene(*frame);
  if (!truth) {
    // Dropping the pose means the first good frame after a failed one shows no motion.
    _last_truth.reset();
    return;
  }
  FeatureOptions options;
  // Without a pose from the frame before, the current one is used for both, which gives zero
  // motion.
  options.previous = ov::image::coords::worldToCameraPose(chain, _last_truth.value_or(*truth));
  _features = featuresAt(chain, points, ov::image::coords::worldToCameraPose(chain, *truth), options);
  for (TrackingFeature& feature : _features) {
    // Projected and rendered positions are both set to the located point, converted to p
    // coordinates, so the feature shows no offset between them.
    const auto p = chain.p_from_l(ov::vector::dVector2(feature.located.x(), feature.located.y()));
    feature.projected = ov::vector::fVector2(static_cast<float>(p.x()), static_cast<float>(p.y()));
    feature.rendered = feature.projected;
    feature.location_score = score;
  }
  const std::size_t found = _features.size();
  for (std::size_t i = 0; i < unfound; ++i) {
    // Cycles through the found features: with 3 found and 5 unfound it copies 0, 1, 2, 0, 1. At
    // least one found feature is needed whenever unfound is above zero.
    TrackingFeature feature = _features[i % found];
    feature.inlier = false;
    feature.location_score = unfoundScore;
    _features.push_back(feature);
  }
  if (edit)
    edit(_features);
  // Stored last, because the motion above needs the previous frame's pose.
  _last_truth = truth;
}

void ScriptedHeadModelTracker::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  ov::thread::Lock lock(_mutex);
  HeadModelTracker::setHeadModel(head_model);
  modelsSet.push_back(head_model);
}

ov::image::coords::ImageTransformChain ScriptedHeadModelTracker::transformChain() const
{
  ov::thread::Lock lock(_mutex);
  return _chain.value_or(ov::image::coords::ImageTransformChain());
}

std::vector<TrackingFeature> ScriptedHeadModelTracker::trackingFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _features;
}

std::size_t ScriptedHeadModelTracker::numTrackingFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _features.size();
}

std::vector<TrackingFeature> ScriptedHeadModelTracker::inlierFeatures() const
{
  ov::thread::Lock lock(_mutex);
  std::vector<TrackingFeature> inliers;
  for (const TrackingFeature& feature : _features)
    if (feature.inlier)
      inliers.push_back(feature);
  return inliers;
}

// Takes no lock itself; inlierFeatures locks and returns a copy to count.
std::size_t ScriptedHeadModelTracker::numInlierFeatures() const { return inlierFeatures().size(); }

double ScriptedHeadModelTracker::brightness() const
{
  ov::thread::Lock lock(_mutex);
  return _features.empty() ? 128.0 : headBrightness;
}

} // namespace headtracker_testing
