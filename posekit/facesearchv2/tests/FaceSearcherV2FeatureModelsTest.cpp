// The system's lip and eyebrow searches inside the face searcher, on the lips and eyebrow test
// models: the detector and level-1 parts stay scripted, so every result holds the head model's
// landmarks at a known pose, and the frame shows lips and brows drawn with the models' patches
// near where the head model puts them.

#include "posekit/facefeatures/EyebrowSearcherV2.h"
#include "posekit/facefeatures/MouthSearcher.h"
#include "posekit/facefeatures/detail/MouthNeutralShapeEstimator.h"
#include "posekit/facefeatures/tests/SearcherTesting.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/tests/SearcherFakes.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <map>

namespace face_searcher_v2_feature_models_test {

using namespace ov::facesearchv2;
using namespace ov::facesearchv2::test;
using ov::facesearch::FaceSearcherResultPtr;
using ov::facesearch::FaceSearcherResults;
using ov::string::String;
namespace models = ov_ks_fsv2::kelp::test;

const String kTestClmBundles("facesearchv2_level0=ir;facesearchv2_level1=testclm");
const String kNoClmBundles("facesearchv2_level0=ir;facesearchv2_level1=absent");
const String kRightBrowBundles("facesearchv2_level0=ir;facesearchv2_level1=testclmright");

/// Lip landmark ids by mouth point (the mouth corners 4 and 5 carry the same points as 200
/// and 204).
const std::vector<std::int32_t> kMouthIds{4,   100, 101, 102, 5,   103, 104,
                                          105, 201, 202, 203, 205, 206, 207};
const std::vector<std::pair<std::int32_t, std::size_t>> kLipTable{
    {4, 0},   {100, 1}, {101, 2}, {102, 3},  {5, 4},   {103, 5},  {104, 6},  {105, 7},
    {200, 0}, {201, 8}, {202, 9}, {203, 10}, {204, 4}, {205, 11}, {206, 12}, {207, 13}};
/// Eyebrow landmark ids by brow point; points 0 and 1 sit on the eye corners.
const std::vector<std::int32_t> kRightBrowIds{0, 1, 300, 301, 302};
const std::vector<std::int32_t> kLeftBrowIds{2, 3, 400, 401, 402};

std::vector<dVector3> corePointsOf(const Landmarks& lms)
{
  std::vector<dVector3> points;
  for (std::int32_t id = 0; id < 8; ++id)
    points.push_back(lms.at(id).first);
  return points;
}

std::vector<std::array<double, 2>> pixelsOf(const Landmarks& lms,
                                            const std::vector<std::int32_t>& ids, double dy)
{
  std::vector<std::array<double, 2>> out;
  for (std::int32_t id : ids)
    out.push_back({lms.at(id).second[0], lms.at(id).second[1] + dy});
  return out;
}

class FaceSearcherV2FeatureModels : public ::testing::Test
{
protected:
  const models::TestBundles bundles;
  Rig rig;
  /// The converted landmarks, the frame that shows the face, and core landmarks 0 to 7.
  Landmarks before;
  VideoFramePtr frame;
  std::vector<dVector3> core;
  /// The head pose of the last result of searchWith.
  dEuclidean3D pose;

  void SetUp() override
  {
    rig.detector->search = [](const VideoFramePtr& frame) {
      return FaceResults{detection(frame, 1, facingPose(0.0, 0.0, 0.8))};
    };
    // The scripted searches find nothing, so these results hold the converted landmarks.
    rig.features->lips = {};
    rig.features->right_brow = {};
    rig.features->left_brow = {};
    before = converted();
    frame = drawnFace(before);
    core = corePointsOf(before);
  }

  static ov::facesearch::FaceSearcherResultOptions options(bool lips, bool brows)
  {
    ov::facesearch::FaceSearcherResultOptions o;
    o.define_lip_points = lips;
    o.define_eyebrow_points = brows;
    o.detect_glasses = false;
    return o;
  }

  /// Scripted parts except the system's lip and eyebrow searches.
  SearcherParts systemFeatureParts() const
  {
    SearcherParts parts = rig.parts();
    const SearcherParts system = SearcherParts::defaults();
    parts.make_lips = system.make_lips;
    parts.make_eyebrows = system.make_eyebrows;
    return parts;
  }

  static FaceSearcherResultPtr searchOnce(FaceSearcherV2& searcher, const VideoFramePtr& frame)
  {
    FaceSearcherResults results;
    searcher.search(1, frame, results);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? nullptr : results[0];
  }

  /// The landmarks after a search on the frame with the system's lip and eyebrow searches on
  /// the bundles; sets pose.
  Landmarks searchWith(const String& bundle_list)
  {
    FaceSearcherV2 searcher(bundle_list, systemFeatureParts());
    searcher.setResultOptions(options(true, true));
    const FaceSearcherResultPtr result = searchOnce(searcher, frame);
    if (!result)
      return {};
    pose = ov::facesearch::headPoseFromOutputData(*result->headOutputData);
    return landmarksOf(*result);
  }

  /// The result with every lip and eyebrow landmark where the conversion put it.
  Landmarks converted()
  {
    FaceSearcherV2 searcher(kTestClmBundles, rig.parts());
    searcher.setResultOptions(options(true, true));
    return landmarksOf(*searchOnce(searcher, makeFrame(1.0)));
  }

  /// A frame showing the lips and both brows two pixels below the converted landmarks.
  VideoFramePtr drawnFace(const Landmarks& lms) const
  {
    std::vector<ov::vector::dVector2> mouth;
    for (std::int32_t id : kMouthIds)
      mouth.push_back(lms.at(id).second);
    std::vector<ov::vector::dVector2> outer;
    ov_ks_fsv2::kelp::detail::convertShapeFromExpressionPCAToNeutralPCA(mouth, outer);
    std::vector<std::array<double, 2>> lips;
    for (const auto& p : outer)
      lips.push_back({p.x(), p.y() + 2.0});

    const models::SyntheticClm lips_clm = models::lipsClm();
    const models::SyntheticClm right_clm = models::eyebrowClm(0);
    const models::SyntheticClm left_clm = models::eyebrowClm(1);
    const std::vector<std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>> layers{
        models::drawFeature(lips_clm, lips_clm.texture_mean, 640, 480, lips),
        models::drawFeature(right_clm, right_clm.texture_mean, 640, 480,
                            pixelsOf(lms, kRightBrowIds, 2.0)),
        models::drawFeature(left_clm, left_clm.texture_mean, 640, 480,
                            pixelsOf(lms, kLeftBrowIds, 2.0))};
    // The layers share the grey background 128; their patches add up.
    auto image =
        std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(640, 480));
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        int value = 128;
        for (const auto& layer : layers)
          value += layer->rowPointer(y)[x] - 128;
        image->rowPointer(y)[x] = static_cast<unsigned char>(std::clamp(value, 0, 255));
      }
    image->setImageTransformChain(pinholeChain());
    auto frame = std::make_shared<ov::camera::VideoFrame>();
    frame->setUpTime(ov::timer::PreciseTimeValue(1.0));
    frame->setSourceImage(image);
    return frame;
  }
};

void expectAt(const Landmarks& lms, std::int32_t id, const dVector3& h, const dVector2& l)
{
  const auto& [h_found, l_found] = lms.at(id);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(h_found[k], h[k], 1e-6) << id;
  EXPECT_NEAR(l_found[0], l[0], 1e-9) << id;
  EXPECT_NEAR(l_found[1], l[1], 1e-9) << id;
}

TEST_F(FaceSearcherV2FeatureModels, TheLipAndEyebrowModelsMoveTheirLandmarksByTheTables)
{
  const Landmarks after = searchWith(kTestClmBundles);
  ASSERT_EQ(after.size(), before.size());

  // The same searches run by hand on the result's frame, pose and core landmarks.
  const auto chain = frame->image().imageY800(ov::vector::iVector2(0, 0))->transformChain();
  ov_ks_fsv2::kelp::MouthV2 mouth;
  ov_ks_fsv2::kelp::MouthSearcher(kTestClmBundles).search(frame->image(), pose, core, mouth);
  ASSERT_EQ(mouth._h_shape.size(), 14u);
  std::vector<dVector2> mouth_pixels;
  mouth.project(chain, pose, mouth_pixels);
  for (const auto& [id, index] : kLipTable)
    expectAt(after, id, mouth._h_shape[index], mouth_pixels[index]);
  EXPECT_EQ(after.at(200), after.at(4));
  EXPECT_EQ(after.at(204), after.at(5));
  for (std::int32_t id : {100, 101, 102, 103, 104, 105, 201, 202, 203, 205, 206, 207})
    EXPECT_GT((after.at(id).second - before.at(id).second).length(), 0.1) << id;

  ov_ks_fsv2::kelp::EyebrowV2 right, left;
  ov_ks_fsv2::kelp::EyebrowSearcherV2(0, kTestClmBundles)
      .search(frame->image(), pose, {core[0], core[1]}, right);
  ov_ks_fsv2::kelp::EyebrowSearcherV2(1, kTestClmBundles)
      .search(frame->image(), pose, {core[2], core[3]}, left);
  ov_ks_fsv2::kelp::EyebrowV2::enforceSymmetry(chain, pose, left, right);
  for (std::size_t i = 2; i < 5; ++i) {
    expectAt(after, kRightBrowIds[i], right._h_shape[i], right._image_points[i]);
    expectAt(after, kLeftBrowIds[i], left._h_shape[i], left._image_points[i]);
  }
  // Mirror partners: 300 with 402, 301 with 401, 302 with 400.
  for (auto [r, l] : {std::pair{300, 402}, {301, 401}, {302, 400}}) {
    EXPECT_EQ(after.at(r).first[0], -after.at(l).first[0]) << r;
    EXPECT_EQ(after.at(r).first[1], after.at(l).first[1]) << r;
    EXPECT_EQ(after.at(r).first[2], after.at(l).first[2]) << r;
    EXPECT_NE(after.at(r).first, before.at(r).first) << r;
  }

  // The eyes, nose and eye-centre landmarks stay where the fit put them.
  for (std::int32_t id : {0, 1, 2, 3, 6, 7, 500})
    EXPECT_EQ(after.at(id), before.at(id)) << id;
}

TEST_F(FaceSearcherV2FeatureModels, WithoutTheModelsNoLandmarkMovesAndEachSearcherIsMadeOnce)
{
  const ov::debug::log::testing::ScopedLoggingLevel level(1);
  models::WarningLog log;
  FaceSearcherV2 searcher(kNoClmBundles, systemFeatureParts());
  EXPECT_TRUE(log.entries.empty()) << "the feature searchers are made on first use";

  searcher.setResultOptions(options(true, true));
  for (int run = 0; run < 2; ++run) {
    const FaceSearcherResultPtr result = searchOnce(searcher, frame);
    ASSERT_TRUE(result);
    EXPECT_EQ(landmarksOf(*result), before);
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {"ov_ks_fsv2::kelp::MouthSearcher::MouthSearcher",
       "Mouth searching disabled - no resources could be loaded"},
      {"ov_ks_fsv2::kelp::EyebrowSearcherV2::EyebrowSearcherV2",
       "Eyebrow searching disabled - no resources could be loaded"},
      {"ov_ks_fsv2::kelp::EyebrowSearcherV2::EyebrowSearcherV2",
       "Eyebrow searching disabled - no resources could be loaded"}};
  EXPECT_EQ(log.entries, expected);
}

TEST_F(FaceSearcherV2FeatureModels, ABrowWhosePartnerHasNoModelsIsKeptWithoutSymmetry)
{
  const Landmarks after = searchWith(kRightBrowBundles);
  ASSERT_EQ(after.size(), before.size());
  ov_ks_fsv2::kelp::EyebrowV2 right;
  ov_ks_fsv2::kelp::EyebrowSearcherV2(0, kRightBrowBundles)
      .search(frame->image(), pose, {core[0], core[1]}, right);
  ASSERT_EQ(right._h_shape.size(), 5u);
  for (std::size_t i = 2; i < 5; ++i)
    expectAt(after, kRightBrowIds[i], right._h_shape[i], right._image_points[i]);
  for (const auto& [id, landmark] : before) {
    if (id < 300 || id > 302) {
      EXPECT_EQ(after.at(id), landmark) << id;
    }
  }
}

} // namespace face_searcher_v2_feature_models_test
