// The frame-to-frame tracker on the CPU rendered-model tracker, end to end: 90 frames of the
// synthetic textured head re-rendered as it turns, nods, moves sideways and in depth, at
// 30 Hz, tracked with the constant-velocity minimiser and the constant-velocity motion model,
// with the vectorised and the scalar cost functions; then a blank frame and a new start.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/RenderedModelTrackerCPU.h"
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace rd_head_tracker_v3_gl_test {

using namespace HeadTrackerPack;
using ov::projgeom::dEuclidean3D;
using Frame = std::shared_ptr<CameraPack::VideoFrame>;

constexpr int kFrames = 90;
constexpr double kDegree = std::numbers::pi / 180.0;

/// Frame i of the sequence: yaw ±20°, pitch ±10°, x ±5 cm, depth 0.6 to 0.9 m.
dEuclidean3D truthAt(int i)
{
  const double phase = 2.0 * std::numbers::pi * i / kFrames;
  const double yaw = 20.0 * kDegree * std::sin(phase);
  const double pitch = 10.0 * kDegree * std::sin(2.0 * phase + 0.4);
  const double depth = 0.75 - 0.15 * std::sin(phase + 0.5);
  const dEuclidean3D face = headmodel_test::faceOnPose(depth, yaw);
  const auto nod = ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(pitch, 0.0, 0.0), ov::geom::XYZ);
  const ov::vector::dVector3 t(0.05 * std::sin(phase + 1.0), 0.0, face.translation()[2]);
  return dEuclidean3D(face.rotation(), t).compose(dEuclidean3D(nod, ov::vector::dVector3(0.0, 0.0, 0.0)));
}

/// The 90 frames, rendered once for every test.
const std::vector<Frame>& sequence()
{
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> made;
    for (int i = 0; i < kFrames; ++i)
      made.push_back(headtracker_testing::reRenderedFrame(
          truthAt(i),
          {.gain = headtracker_testing::driftGain(i), .seed = static_cast<std::uint32_t>(i + 1), .index = i}));
    return made;
  }();
  return frames;
}

struct TrackerRig
{
  explicit TrackerRig(RdHeadTrackerSettings::HeadPoseMinimizerType type, bool forbid_sse = false)
      : settings(std::make_shared<RdHeadTrackerSettings>()),
        tracker(nullptr, std::make_shared<HeadModelBuilderThread>(), settings)
  {
    // The synthetic face's normals point into the head (see the rendered-model tracker's
    // tests): every normal passes.
    settings->maxFeatureNormal().setRange(0.0f, 180.0f, false);
    settings->maxFeatureNormal().set(180.0f, true, false);
    settings->headPoseMinimizerType().set(type, true, false);
    tracker.setForbidSSE(forbid_sse);
    tracker.setHeadModelTracker(std::make_shared<RenderedModelTrackerCPU>(settings));
    tracker.setHeadModel(headmodel_test::texturedSearchHead());
    // The synthetic face lies towards its head's +z: it faces the search camera with its z
    // axis pointing at the camera, opposite to the facing convention of the pose limits. The
    // rig lets every direction pass but the exactly opposite one, which the sequence's nod
    // keeps it from.
    PoseLimits limits = tracker.poseLimits();
    limits.setMaxAngleHeadCamZAxes(std::numbers::pi);
    tracker.setPoseLimits(limits);
  }
  std::shared_ptr<RdHeadTrackerSettings> settings;
  RdHeadTrackerV3 tracker;
};

struct Error
{
  double lateral = 0.0;
  double depth = 0.0;
  double angle = 0.0;
};

/// The error in the camera's frame: across the view, along it, and the rotation's angle.
Error errorOf(const dEuclidean3D& pose, const dEuclidean3D& truth)
{
  const auto& chain = sequence().front()->sourceImage().sourceImage()->transformChain();
  const dEuclidean3D c_pose = ov::image::coords::worldToCameraPose(chain, pose);
  const dEuclidean3D c_truth = ov::image::coords::worldToCameraPose(chain, truth);
  const auto d = c_pose.translation() - c_truth.translation();
  const auto q = c_pose.inverse().compose(c_truth).rotation();
  return {std::hypot(d[0], d[1]), std::abs(d[2]), 2.0 * std::acos(std::min(1.0, std::abs(q.w())))};
}

/// Tracks the sequence from the first true pose; the poses of every frame. The RANSAC samples
/// come from the process's generator, seeded here so that every run draws the same ones.
std::vector<dEuclidean3D> trackSequence(TrackerRig& rig)
{
  BoostRNG::instance().seed(10);
  rig.tracker.startTracking(truthAt(0));
  std::vector<dEuclidean3D> poses;
  for (int i = 0; i < kFrames; ++i) {
    const auto record = rig.tracker.track(sequence()[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(record->valid) << "frame " << i;
    poses.push_back(record->w_RT_h);
  }
  return poses;
}

TEST(RdHeadTrackerV3Gl, EveryFrameOfTheSequenceIsTrackedNearTheTruth)
{
  for (const auto type : {RdHeadTrackerSettings::CVFP, RdHeadTrackerSettings::CONST_VELOCITY}) {
    SCOPED_TRACE(static_cast<int>(type));
    TrackerRig rig(type);
    const auto poses = trackSequence(rig);
    for (int i = 0; i < kFrames; ++i) {
      const Error e = errorOf(poses[static_cast<std::size_t>(i)], truthAt(i));
      EXPECT_LT(e.lateral, 0.005) << "frame " << i;
      EXPECT_LT(e.depth, 0.015) << "frame " << i;
      EXPECT_LT(e.angle, 3.0 * kDegree) << "frame " << i;
    }
    EXPECT_EQ(rig.tracker.numTrackedFrames(), static_cast<std::uint32_t>(kFrames));
  }
}

TEST(RdHeadTrackerV3Gl, TheVectorisedAndTheScalarCostFunctionsTrackAlike)
{
  TrackerRig vectorised(RdHeadTrackerSettings::CVFP, false);
  TrackerRig scalar(RdHeadTrackerSettings::CVFP, true);
  const auto a = trackSequence(vectorised);
  const auto b = trackSequence(scalar);
  for (int i = 0; i < kFrames; ++i) {
    const auto d = a[static_cast<std::size_t>(i)].translation() - b[static_cast<std::size_t>(i)].translation();
    EXPECT_LT(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-4) << "frame " << i;
  }
}

TEST(RdHeadTrackerV3Gl, ABlankFrameFailsAndTrackingStartsAgainFromTheLastPose)
{
  TrackerRig rig(RdHeadTrackerSettings::CVFP);
  rig.tracker.startTracking(truthAt(0));
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(rig.tracker.track(sequence()[static_cast<std::size_t>(i)])->valid) << "frame " << i;
  EXPECT_FALSE(rig.tracker.track(headtracker_testing::blankFrameLike(*sequence()[10]))->valid);

  rig.tracker.startTracking(rig.tracker.currentPose());
  EXPECT_EQ(rig.tracker.numTrackedFrames(), 0u);
  for (int i = 11; i < 20; ++i) {
    const auto record = rig.tracker.track(sequence()[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(record->valid) << "frame " << i;
    const Error e = errorOf(record->w_RT_h, truthAt(i));
    EXPECT_LT(e.lateral, 0.005) << "frame " << i;
    EXPECT_LT(e.depth, 0.015) << "frame " << i;
    EXPECT_LT(e.angle, 3.0 * kDegree) << "frame " << i;
  }
}

} // namespace rd_head_tracker_v3_gl_test
