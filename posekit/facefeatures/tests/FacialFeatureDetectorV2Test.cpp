#include "posekit/facefeatures/FacialFeatureDetectorV2.h"

#include "posekit/facefeatures/detail/LandmarkResponse.h"
#include "posekit/facefeatures/tests/support/LandmarkCascadeTesting.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/learning/tests/CascadeTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace facial_feature_detector_v2_test {

using namespace ov_ks_fsv2::facialfeaturedetector;
using namespace ov_ks_fsv2::facialfeaturedetector::test;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::image::ImagePyramid;
using ov::image::coords::ImageTransformChain;
using ov::learning::cascade::ImageClassificationCascade;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

std::shared_ptr<const ImageClassificationCascade> cascadeOf(LandmarkMark mark)
{
  return std::make_shared<ImageClassificationCascade>(
      ov::learning::test::loadCascade(landmarkCascadeLayout(mark)));
}

// A camera of 240 pixels focal length, 160 x 120 pixels, and a head 0.8 m in front of it:
// 300 image pixels per metre at the head, coarser than the patches' 533.
constexpr double kFocal = 240.0;
constexpr double kDistance = 0.8;
const iVector2 kImageSize(160, 120);

struct Scene
{
  ImageTransformChain chain;
  ov::projgeom::dEuclidean3D pose;
  ImagePyramid pyramid;

  Scene(const std::vector<PlacedMark>& marks, double roll = 0.0, double focal = kFocal,
        const iVector2& size = kImageSize)
      : chain(pinholeChain(focal, size)), pose(facingPose(kDistance, roll))
  {
    pyramid.setSourceImage(std::make_shared<Image<GRAY_8U>>(renderMarks(chain, size, pose, marks)));
  }

  dVector2 project(const dVector3& h) const { return chain.p_from_c(pose.transformPoint(h)); }
};

// In the plane z = 0 of the head model, 0.8 m from the camera.
const dVector3 kHeadPoint(0.01, 0.02, 0.0);
const dVector3 kFacing(0.0, 0.0, 1.0);

double distance(const dVector2& a, const dVector2& b)
{
  return (a - b).length();
}

TEST(FacialFeatureDetectorV2, SmoothingTapsAreTheNormalisedGaussianOfDeviationTwo)
{
  const FacialFeatureDetectorV2 detector(3, cascadeOf(LandmarkMark::Nostril), kHeadPoint, kFacing,
                                         false);
  const float expected[5] = {0.15247f, 0.22184f, 0.25138f, 0.22184f, 0.15247f};
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(detector.smoothingKernel()[i], expected[i], 5e-6f) << i;
  const FacialFeatureDetectorV2::Settings s = detector.settings();
  EXPECT_EQ(s.searchExtentX, 0.06);
  EXPECT_EQ(s.searchExtentY, 0.06);
  EXPECT_EQ(s.relativeThreshold, 0.3);
  EXPECT_EQ(s.minimumResponse, 0);
}

// The patch is centred on the landmark and its columns run along the head model's -x (+x
// when mirrored), its rows along -y, whatever the roll of the head in the image.
TEST(FacialFeatureDetectorV2, PatchIsCentredOnTheLandmarkAlongTheHeadAxes)
{
  struct Row
  {
    bool mirrored;
    double roll;
  } rows[] = {{false, 0.0}, {true, 0.0}, {false, 0.5}, {true, -0.3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mirrored " << r.mirrored << " roll " << r.roll);
    const Scene scene({}, r.roll);
    const FacialFeatureDetectorV2 detector(7, cascadeOf(LandmarkMark::Nostril), kHeadPoint,
                                           kFacing, r.mirrored);
    LandmarkDetection detection;
    ASSERT_TRUE(detector.detect(scene.pyramid, scene.pose, detection));
    EXPECT_EQ(detection.landmarkId, 7);
    ASSERT_EQ(detection.patchCorners.size(), 4u);
    const std::vector<dVector2>& c = detection.patchCorners;

    const dVector2 centre = (c[0] + c[1] + c[2] + c[3]) * 0.25;
    EXPECT_LT(distance(centre, scene.project(kHeadPoint)), 1e-6);
    // The head's -x and -y as seen in the image after the roll: (cos r, sin r) and
    // (-sin r, cos r); the patch's 0.09 m at 300 pixels per metre.
    const double sign = r.mirrored ? -1.0 : 1.0;
    const dVector2 across = dVector2(std::cos(r.roll), std::sin(r.roll)) * (sign * 27.0);
    const dVector2 down = dVector2(-std::sin(r.roll), std::cos(r.roll)) * 27.0;
    EXPECT_LT(distance(c[1] - c[0], across), 1e-6);
    EXPECT_LT(distance(c[2] - c[1], down), 1e-6);
    EXPECT_LT(distance(c[3] - c[0], down), 1e-6);
  }
}

TEST(FacialFeatureDetectorV2, FindsItsMarkAnywhereInTheSearchRegion)
{
  // The nostril mark 8 mm across and 5 mm down the patch from the predicted landmark.
  const dVector3 mark = kHeadPoint + dVector3(-0.008, -0.005, 0.0);
  for (const double roll : {0.0, 0.4}) {
    SCOPED_TRACE(roll);
    const Scene scene({{LandmarkMark::Nostril, mark}}, roll);
    const FacialFeatureDetectorV2 detector(6, cascadeOf(LandmarkMark::Nostril), kHeadPoint,
                                           kFacing, false);
    LandmarkDetection detection;
    ASSERT_TRUE(detector.detect(scene.pyramid, scene.pose, detection));
    ASSERT_FALSE(detection.rawDetections.empty());
    for (const dVector2& p : detection.rawDetections)
      EXPECT_LT(distance(p, scene.project(mark)), 2.5);
    ASSERT_EQ(detection.candidates.size(), 1u);
    EXPECT_LT(distance(detection.candidates[0].position, scene.project(mark)), 1.0);
    EXPECT_GT(detection.candidates[0].response, 0);
  }
}

TEST(FacialFeatureDetectorV2, NothingAcceptedStillSucceedsWithTheCorners)
{
  const Scene scene({{LandmarkMark::NoseTip, kHeadPoint}});
  // The nostril cascade does not fire on the nose tip's bright mark.
  const FacialFeatureDetectorV2 detector(6, cascadeOf(LandmarkMark::Nostril), kHeadPoint, kFacing,
                                         false);
  LandmarkDetection detection;
  detection.rawDetections = {dVector2(1, 2)};
  detection.candidates = {{9, dVector2(3, 4)}};
  ASSERT_TRUE(detector.detect(scene.pyramid, scene.pose, detection));
  EXPECT_TRUE(detection.rawDetections.empty());
  EXPECT_TRUE(detection.candidates.empty());
  EXPECT_EQ(detection.patchCorners.size(), 4u);
}

// Without a patch plane nothing is sampled: the raw detections are cleared, the rest kept.
TEST(FacialFeatureDetectorV2, NormalWithoutAPatchPlaneFails)
{
  const Scene scene({{LandmarkMark::Nostril, kHeadPoint}});
  for (const dVector3& normal : {dVector3(0, 0, 0), dVector3(0, 2, 0)}) {
    SCOPED_TRACE(normal.y());
    const FacialFeatureDetectorV2 detector(2, cascadeOf(LandmarkMark::Nostril), kHeadPoint, normal,
                                           false);
    LandmarkDetection detection;
    detection.rawDetections = {dVector2(1, 2)};
    detection.candidates = {{9, dVector2(3, 4)}};
    detection.patchCorners = {dVector2(5, 6)};
    EXPECT_FALSE(detector.detect(scene.pyramid, scene.pose, detection));
    EXPECT_EQ(detection.landmarkId, 2);
    EXPECT_TRUE(detection.rawDetections.empty());
    ASSERT_EQ(detection.candidates.size(), 1u);
    EXPECT_EQ(detection.candidates[0].response, 9);
    ASSERT_EQ(detection.patchCorners.size(), 1u);
  }
}

// The patch is sampled from the finest level whose pixels are no finer than its own: the
// patch spans 47 pixels between its corners, the image (0.09 m × focal / 0.8 m) more or
// fewer.
TEST(FacialFeatureDetectorV2, SamplesThePyramidLevelOfThePatchScale)
{
  struct Row
  {
    double focal;   // 0.09 m × focal / 0.8 image pixels between the patch corners
    iVector2 size;  // the maximum level follows from it
    int level;
  } rows[] = {
      {240.0, kImageSize, 0},          // 27 pixels: fewer than the patch's 47
      {400.0, kImageSize, 0},          // 45 pixels: still fewer
      {800.0, kImageSize, 0},          // 90 pixels: ratio 0.52, log2 under 1
      {1700.0, kImageSize, 2},         // 191 pixels: ratio 0.246
      {20000.0, iVector2(40, 12), 2},  // ratio 0.02 (5.6 octaves), capped at the 12 rows' 2
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.focal);
    const Scene scene({}, 0.0, r.focal, r.size);
    const FacialFeatureDetectorV2 detector(7, cascadeOf(LandmarkMark::Nostril), kHeadPoint,
                                           kFacing, false);
    LandmarkDetection detection;
    ASSERT_TRUE(detector.detect(scene.pyramid, scene.pose, detection));
    // Levels are made one halving after the other: the chosen one is the coarsest made.
    const iVector2 max_level = scene.pyramid.maxLevel();
    EXPECT_TRUE(scene.pyramid.hasImage(GRAY_8U, iVector2(r.level, r.level)));
    if (r.level < std::min(max_level.x(), max_level.y()))
      EXPECT_FALSE(scene.pyramid.hasImage(GRAY_8U, iVector2(r.level + 1, r.level + 1)));
    else
      EXPECT_EQ(r.level, std::min(max_level.x(), max_level.y()));
  }
}

TEST(FacialFeatureDetectorV2, SquaredIntegralTypeChangesAt32768PixelsWithEqualResults)
{
  EXPECT_EQ(detail::squaredIntegralCode(iVector2(151, 217)), ov::image::GRAY_32S); // 32767
  EXPECT_EQ(detail::squaredIntegralCode(iVector2(128, 256)), ov::image::GRAY_64F); // 32768
  EXPECT_EQ(detail::squaredIntegralCode(iVector2(1, 1)), ov::image::GRAY_32S);

  const ImageClassificationCascade cascade =
      ov::learning::test::loadCascade(landmarkCascadeLayout(LandmarkMark::Nostril));
  std::mt19937 rng(5);
  for (const iVector2& size : {iVector2(151, 217), iVector2(128, 256)}) {
    SCOPED_TRACE(size.x());
    // Dark squares of 3 x 3 pixels on a textured background.
    const Image<GRAY_8U> patch =
        ov::learning::test::grayImage(size.x(), size.y(), [&](int x, int y) -> std::uint8_t {
          if (x % 20 >= 8 && x % 20 < 11 && y % 17 >= 6 && y % 17 < 9)
            return 30;
          return static_cast<std::uint8_t>(120 + rng() % 16);
        });
    Image<GRAY_8U> response;
    detail::classifyPatch(cascade, patch, response);
    const ov::learning::test::IntegralImages integrals(patch);
    Image<GRAY_8U> wide;
    Image<GRAY_8U> narrow;
    cascade.classify(integrals.sum, integrals.squared64, nullptr, wide, true);
    cascade.classify(integrals.sum, integrals.squared32, nullptr, narrow, true);
    int accepted = 0;
    for (int y = 0; y < response.rows(); ++y)
      for (int x = 0; x < response.cols(); ++x) {
        ASSERT_EQ(response.pixelAt(x, y).get(), wide.pixelAt(x, y).get());
        ASSERT_EQ(response.pixelAt(x, y).get(), narrow.pixelAt(x, y).get());
        accepted += response.pixelAt(x, y).get() == 255;
      }
    EXPECT_GT(accepted, 50);
  }
}

// --- Ranking of a response map (identity chains: positions are map pixels).

Image<GRAY_8U> responseWith(const std::vector<std::pair<iVector2, int>>& blobs)
{
  return ov::learning::test::grayImage(40, 40, [&](int x, int y) -> std::uint8_t {
    for (const auto& [corner, side] : blobs)
      if (x >= corner.x() && x < corner.x() + side && y >= corner.y() && y < corner.y() + side)
        return 255;
    return 0;
  });
}

std::vector<LandmarkCandidate> rank(const Image<GRAY_8U>& response, double relative = 0.3,
                                    std::uint8_t minimum = 0)
{
  const FacialFeatureDetectorV2 detector(0, cascadeOf(LandmarkMark::Nostril), kHeadPoint, kFacing,
                                         false);
  std::vector<LandmarkCandidate> candidates{{1, dVector2(0, 0)}};
  detail::rankCandidates(response, detector.smoothingKernel(), relative, minimum,
                         ImageTransformChain(), candidates);
  return candidates;
}

TEST(FacialFeatureDetectorV2, CandidatesAreThePeaksStrongestFirst)
{
  struct Row
  {
    const char* what;
    std::vector<std::pair<iVector2, int>> blobs;
    double relative;
    int minimum;
    std::vector<std::pair<int, dVector2>> expected; // response, position
  } rows[] = {
      {"nothing accepted", {}, 0.3, 0, {}},
      {"two blobs", {{{5, 6}, 5}, {{25, 20}, 3}}, 0.3, 0, {{255, {7, 8}}, {123, {26, 21}}}},
      {"a 2 x 2 blob under 30 % of the best", {{{5, 6}, 5}, {{25, 20}, 2}}, 0.3, 0,
       {{255, {7, 8}}}},
      {"kept at 20 %", {{{5, 6}, 5}, {{25, 20}, 2}}, 0.2, 0, {{255, {7, 8}}, {57, {25.5, 20.5}}}},
      {"a minimum between the two", {{{5, 6}, 5}, {{25, 20}, 3}}, 0.3, 200, {{255, {7, 8}}}},
      {"minimum above every response", {{{5, 6}, 3}, {{25, 20}, 3}}, 0.3, 124, {}},
      {"equal blobs in raster order", {{{25, 5}, 3}, {{5, 20}, 3}}, 0.3, 0,
       {{123, {26, 6}}, {123, {6, 21}}}},
      {"a peak in the third column is outside the filter", {{{2, 10}, 1}}, 0.3, 0, {}},
      {"a peak in the fourth column is found", {{{3, 10}, 1}}, 0.3, 0, {{16, {3, 10}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto candidates =
        rank(responseWith(r.blobs), r.relative, static_cast<std::uint8_t>(r.minimum));
    ASSERT_EQ(candidates.size(), r.expected.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      EXPECT_EQ(candidates[i].response, r.expected[i].first) << i;
      EXPECT_LT(distance(candidates[i].position, r.expected[i].second), 1e-9) << i;
    }
  }
}

} // namespace facial_feature_detector_v2_test
