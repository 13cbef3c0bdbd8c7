/*
 * Checks how the lip, eyebrow and glasses searches change face search results, with fakes in place
 * of the real detector and models. The fixture scripts the detector to find one face per frame,
 * and run() sends a frame through search() at a chosen level. Tests turn searches on through the
 * result options, compare landmarks with the shapes in rig.features, and read rig.log to see which
 * searches ran. The options stay set on the searcher until a test replaces them.
 */
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/tests/SearcherFakes.h"

#include <gtest/gtest.h>

#include <map>

namespace face_searcher_v2_features_test {

using namespace ov::facesearchv2;
using namespace ov::facesearchv2::test;
using ov::facesearch::FaceSearcherResults;

ov::facesearch::FaceSearcherResultOptions options(bool lips, bool brows, bool glasses)
{
  ov::facesearch::FaceSearcherResultOptions o;
  o.define_lip_points = lips;
  o.define_eyebrow_points = brows;
  o.detect_glasses = glasses;
  return o;
}

// Checks that landmark id sits on point index of the shape: components 0 and 2 of the h point
// within 1e-6, the l point exactly. The id must be in lms.
void expectOnShapePoint(const Landmarks& lms, std::int32_t id, const FeatureShape& shape,
                        std::size_t index)
{
  const auto& [h, l] = lms.at(id);
  EXPECT_NEAR(h[0], shape.h_points[index][0], 1e-6) << id;
  EXPECT_NEAR(h[2], shape.h_points[index][2], 1e-6) << id;
  EXPECT_EQ(l, shape.l_points[index]) << id;
}

class FaceSearcherV2Features : public ::testing::Test
{
protected:
  Rig rig;
  // Declared after rig because its initialiser calls rig.parts(); members are built in declaration
  // order, so swapping the two would use an unbuilt rig.
  FaceSearcherV2 searcher{ov::string::String("synthetic"), rig.parts()};

  void SetUp() override
  {
    rig.detector->search = [](const VideoFramePtr& frame) {
      return FaceResults{detection(frame, 1, facingPose(0.0, 0.0, 0.8))};
    };
  }
  FaceSearcherResults run(int level)
  {
    FaceSearcherResults results;
    searcher.search(level, makeFrame(1.0), results);
    return results;
  }
};

TEST_F(FaceSearcherV2Features, LipSearchMovesTheLipAndMouthCornerLandmarks)
{
  searcher.setResultOptions(options(true, false, false));
  const FaceSearcherResults results = run(1);
  ASSERT_EQ(results.size(), 1u);
  const auto lms = landmarksOf(*results[0]);
  const FeatureShape& lips = rig.features->lips;
  // Pairs each landmark id with its point index in the lip shape. The 16 ids share 14 points: 4
  // and 200 both use point 0, and 5 and 204 both use point 4.
  const std::vector<std::pair<std::int32_t, std::size_t>> table{
      {4, 0},   {100, 1}, {101, 2},  {102, 3},  {5, 4},    {103, 5},   {104, 6},   {105, 7},
      {200, 0}, {201, 8}, {202, 9}, {203, 10}, {204, 4}, {205, 11}, {206, 12}, {207, 13}};
  for (const auto& [id, index] : table)
    expectOnShapePoint(lms, id, lips, index);
  EXPECT_EQ(lms.at(200), lms.at(4));
  EXPECT_EQ(lms.at(204), lms.at(5));
  // The eyes and nose stay where the fit put them.
  EXPECT_LT(lms.at(0).second[0], 1000.0);
  EXPECT_EQ(rig.log->count("lips:8"), 1);
  EXPECT_FALSE(rig.log->has("eyebrows"));
  EXPECT_FALSE(rig.log->has("glasses"));
}

TEST_F(FaceSearcherV2Features, EyebrowSearchMovesTheEyebrowLandmarksOfEachSide)
{
  searcher.setResultOptions(options(false, true, false));
  const auto lms = landmarksOf(*run(1).at(0));
  // Both sides use point indices 2 to 4; only the shape they are read from differs.
  for (const auto& [id, index] : std::vector<std::pair<std::int32_t, std::size_t>>{{300, 2}, {301, 3}, {302, 4}})
    expectOnShapePoint(lms, id, rig.features->right_brow, index);
  for (const auto& [id, index] : std::vector<std::pair<std::int32_t, std::size_t>>{{400, 2}, {401, 3}, {402, 4}})
    expectOnShapePoint(lms, id, rig.features->left_brow, index);
  EXPECT_LT(lms.at(4).second[0], 1000.0); // mouth corners untouched
  EXPECT_FALSE(rig.log->has("lips:8"));
}

TEST_F(FaceSearcherV2Features, OnlyLandmarksTheResultHoldsMove)
{
  // Results made without lip or eyebrow points, then updated with both searches on.
  searcher.setResultOptions(options(false, false, false));
  FaceSearcherResults results = run(1);
  searcher.setResultOptions(options(true, true, false));
  searcher.update(makeFrame(2.0), results);
  ASSERT_EQ(results.size(), 1u);
  const auto lms = landmarksOf(*results[0]);
  // Still the nine landmarks of the first search: the update moves 4 and 5 but adds no new ids
  // such as 100 or 300.
  EXPECT_EQ(lms.size(), 9u);
  expectOnShapePoint(lms, 4, rig.features->lips, 0);
  expectOnShapePoint(lms, 5, rig.features->lips, 4);
  EXPECT_LT(lms.at(0).second[0], 1000.0);
  EXPECT_LT(lms.at(500).second[0], 1000.0);
  EXPECT_TRUE(rig.log->has("eyebrows"));
}

TEST_F(FaceSearcherV2Features, SearchersWithoutShapeModelsLeaveTheLandmarks)
{
  rig.features->lips = {};
  rig.features->right_brow = {};
  rig.features->left_brow = {};
  searcher.setResultOptions(options(false, false, false));
  const auto before = landmarksOf(*run(1).at(0));
  searcher.setResultOptions(options(true, true, false));
  const FaceSearcherResults results = run(1);
  const auto after = landmarksOf(*results.at(0));
  for (const auto& [id, value] : before)
    EXPECT_EQ(after.at(id), value) << id;
  // 9 landmarks without the options, plus 14 lip ids (100 to 105 and 200 to 207) and 6 eyebrow
  // ids, make 29.
  EXPECT_EQ(after.size(), 29u);
}

TEST_F(FaceSearcherV2Features, GlassesStateFromTheLevelOneGreyImage)
{
  searcher.setResultOptions(options(false, false, true));
  // glasses() gives 1 for found and 0 for not found; the 2 further down means that no search was
  // done.
  EXPECT_EQ(run(1).at(0)->faceOutputData->glasses(), 1);
  rig.features->glasses = false;
  EXPECT_EQ(run(1).at(0)->faceOutputData->glasses(), 0);
  EXPECT_EQ(rig.features->glasses_image_sizes,
            (std::vector<ov::vector::iVector2>{ov::vector::iVector2(320, 240), ov::vector::iVector2(320, 240)}));
  // A level-0 result is not searched.
  EXPECT_EQ(run(0).at(0)->faceOutputData->glasses(), 2);
  // Three runs but two searches, since the level 0 run adds none. The glasses searcher itself was
  // made once and reused.
  EXPECT_EQ(rig.log->count("glasses"), 2);
  EXPECT_EQ(rig.features->made_glasses, 1);
}

TEST_F(FaceSearcherV2Features, FeatureSearchesRunInTheirOrderOnEveryResult)
{
  rig.detector->search = [](const VideoFramePtr& frame) {
    return FaceResults{detection(frame, 1, facingPose(-0.2, 0.0, 0.8)),
                       detection(frame, 2, facingPose(0.2, 0.0, 0.8))};
  };
  rig.log->calls.clear();
  run(1);
  std::vector<std::string> features;
  for (const auto& c : rig.log->calls)
    if (c == "lips:8" || c == "eyebrows" || c == "glasses")
      features.push_back(c);
  // Each kind of search goes over both faces before the next kind starts, so the log is not
  // grouped by face.
  EXPECT_EQ(features, (std::vector<std::string>{"lips:8", "lips:8", "eyebrows", "eyebrows", "glasses", "glasses"}));
}

} // namespace face_searcher_v2_features_test
