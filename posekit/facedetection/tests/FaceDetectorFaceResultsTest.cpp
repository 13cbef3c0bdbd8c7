// The face detector's segmentation and face-result steps on its own motion
// models: raw results of one moving face, split over two face groups, become
// one face result; the grids around a predicted face follow the level-0 model.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/facedetection/tests/support/FaceDetectorTestAccess.h"
#include "posekit/image/Image.h"

#include <gtest/gtest.h>

#include <cmath>

namespace face_detector_face_results_test {

using namespace ov_ks_fsv2::facedetector;
using namespace ov::facedetection::test;
using ov::timer::PreciseTimeValue;

constexpr int kCols = 320;
constexpr int kRows = 240;

// The tests fill frame_results first, since the group and frame helpers read from it, and then
// call single steps of the detector on it.
class FaceDetectorFaceResults : public ::testing::Test
{
protected:
  // Declared before the detector because members are built in this order and destroyed in reverse:
  // the folder is there when the detector is constructed and outlives it.
  DetectorTestBundleFolder folder;
  FaceDetector detector{ov::string::String(kSyntheticBundleList)};
  std::vector<FrameResult> frame_results;

  /// Four frames 40 ms apart of a face moving right at 0.6 m, six responses each scattered
  /// ±2 pixels around it, all of response region 1.
  void addMovingFace()
  {
    // The centre moves 5 pixels a frame, from x = 120 to 135. The parity of r picks the x offset
    // and r % 3 the y offset, so the six responses of a frame land on six different points.
    for (int k = 0; k < 4; ++k) {
      FrameResult f;
      f.time = PreciseTimeValue::fromMilliseconds(40 * k);
      f.transform_chain = pinholeChain(kCols, kRows);
      f.number_of_groups = 1;
      for (int r = 0; r < 6; ++r) {
        RawResult raw;
        raw.x = 120.0 + 5.0 * k + (r % 2 == 0 ? 2.0 : -2.0);
        raw.y = 100.0 + (r % 3 == 0 ? 0.0 : r % 3 == 1 ? 2.0 : -2.0);
        raw.z = 0.6;
        raw.roll = 0.05;
        raw.response_label = 1;
        f.raw_results.push_back(raw);
      }
      frame_results.push_back(f);
    }
  }
  // Both ends are included: (0, 1) gives the 12 indices of the first two frames. The order is by
  // frame, then by raw result.
  FaceGroup groupOfFrames(std::uint32_t first, std::uint32_t last) const
  {
    FaceGroup group;
    for (std::uint32_t f = first; f <= last; ++f)
      for (std::uint32_t r = 0; r < frame_results[f].raw_results.size(); ++r)
        group.push_back({f, r});
    return group;
  }
  // Takes the time of the last frame result, so the faces need no prediction beyond their data.
  // Call it after addMovingFace, since back() needs a non-empty vector.
  FaceDetector::FramePtr currentFrame() const
  {
    return videoFrame(4, frame_results.back().time,
                      drawnImage(kCols, kRows, [](int, int) { return std::uint8_t{0}; }));
  }
};

TEST_F(FaceDetectorFaceResults, AFaceSeenUnderTwoCountsBecomesOneResult)
{
  addMovingFace();
  const FaceDetector::FramePtr frame = currentFrame();
  const FrameResultMap map = makeFrameResultMap(frame_results);
  // As the segmentation leaves them: the first two frames' responses in segment 3, the
  // others in segment 7.
  for (std::size_t f = 0; f < frame_results.size(); ++f)
    for (RawResult& r : frame_results[f].raw_results)
      r.label = f < 2 ? 3 : 7;
  FaceResultMap results;
  // Each segment draws its own face count, giving 1 and 2, although both come from one face. The
  // trail of face 1 has two entries for its two frames.
  detector.initialFaceResults(frame, {{3, groupOfFrames(0, 1)}, {7, groupOfFrames(2, 3)}},
                              frame_results, map, results);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(detector.currentFaceCount(), 2u);
  EXPECT_EQ(results.at(1).first.trail.size(), 2u);

  // Both halves follow the same motion, so they are joined under the lower count, 1. The merged
  // face has all 4 × 6 = 24 raw results, and count 1 and label 3 are written back to the frames
  // that were in segment 7.
  detector.mergeFaceResults(frame, frame_results, map, results);
  ASSERT_EQ(results.size(), 1u);
  const FaceResult& merged = results.at(1).first;
  EXPECT_EQ(merged.face_count, 1u);
  EXPECT_EQ(merged.raw_result_count, 24u);
  EXPECT_EQ(merged.trail.size(), 4u);
  for (const FrameResult& f : frame_results)
    for (const RawResult& r : f.raw_results) {
      EXPECT_EQ(r.face_count, 1u);
      EXPECT_EQ(r.label, 3);
    }

  std::vector<FaceResult> current;
  detector.currentFaceResults(frame, results, current);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].face_count, 1u);
  // A minimum confidence of 1 is more than this face reaches, so the same results that gave a face
  // a moment ago now give none.
  ov::facesearch::FaceSearcherConstraints strict;
  strict.min_level0_head_position_confidence = 1.0f;
  detector.setConstraints(strict);
  current.clear();
  detector.currentFaceResults(frame, results, current);
  EXPECT_TRUE(current.empty());
}

TEST_F(FaceDetectorFaceResults, TheSegmentationUsesTheDetectorsSettings)
{
  addMovingFace();
  FaceGroups groups;
  detector.segmentFrames({kCols, kRows}, frame_results, groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.begin()->second.size(), 24u);

  FaceDetector::Settings settings = detector.settings();
  // The motion and the input are unchanged, so this limit alone must make the group disappear.
  settings.min_raw_responses_per_face = 7;
  detector.setSettings(settings);
  // groups still holds the face of the first call, so finding it empty also shows that old groups
  // are removed.
  detector.segmentFrames({kCols, kRows}, frame_results, groups);
  EXPECT_TRUE(groups.empty()) << "six responses a frame are too few for seven";
}

TEST_F(FaceDetectorFaceResults, GridsAroundAFaceFollowTheModel)
{
  // Grid rolls are half a roll step apart. The value is in degrees while the grid is in radians,
  // hence the conversion in the checks below.
  const double step = FaceDetectorTestAccess::rollStepDeg(detector) * 0.5;
  // Neighbouring grid depths differ by the square root of the depth factor, so two steps make up
  // the whole factor.
  const double s = std::sqrt(FaceDetectorTestAccess::depthFactor(detector));
  // Built on the detector's own reference rotation, so that the roll measured against it is
  // exactly the 0.2 expected in the middle of the grid.
  const ov::projgeom::dEuclidean3D pose(
      rollRotation(0.2, detector.detectionWindow().reference_rotation),
      ov::vector::dVector3(0.0, 0.0, 0.7));
  PosesByGridValue map;
  std::vector<double> grid;
  detector.computeCDiscretisedRoll({pose}, map, grid);
  ASSERT_EQ(grid.size(), 3u);
  EXPECT_NEAR(grid[0], 0.2 - step * M_PI / 180.0, 1e-9);
  EXPECT_NEAR(grid[1], 0.2, 1e-9);
  EXPECT_NEAR(grid[2], 0.2 + step * M_PI / 180.0, 1e-9);
  // map and grid still hold the three rolls. A size of 3 rather than 6 afterwards shows that they
  // are replaced.
  detector.computeCDiscretisedZ({pose}, map, grid);
  ASSERT_EQ(grid.size(), 3u);
  EXPECT_NEAR(grid[0], 0.7 / s, 1e-12);
  EXPECT_NEAR(grid[2], 0.7 * s, 1e-12);
}

} // namespace face_detector_face_results_test
