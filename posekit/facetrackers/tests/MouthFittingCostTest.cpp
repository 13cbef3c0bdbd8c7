/*
 * Checks the cost that rates a candidate mouth contour of 14 points, using hand-built inputs whose
 * results can be worked out on paper. The surface tests hand small score maps to the cost object
 * through setCostSurfaces and then pass points with their visibility angles. The appearance tests
 * call prepareMouthImages with a frame and a head pose first, because the mouth image and its
 * coordinate chain come from that call, and then place contours through that chain. The largest
 * double stands for a cost with nothing to measure. Settings are shared between tests, so a test
 * that changes one sets it back.
 */
#include "posekit/facetrackers/MouthFittingCost.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"
#include "posekit/facetrackers/detail/MouthRegion.h"

#include "support/DrawnLips.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mouth_fitting_cost_test {

using FaceTrackerPack::MouthFittingCost;
using ov::vector::dVector2;
using ov::vector::dVector3;
using GrayImage = ov::image::Image<ov::image::GRAY_8U>;

constexpr double kMax = std::numeric_limits<double>::max();
// 85 degrees in radians. A template point at exactly this angle is already left out of the surface
// cost; at 1e-9 less it still counts.
constexpr double k85Degrees = 1.4835298641951802;

/// A surface without chain (lens points are its pixels), 0.2 everywhere but 1 at (5, 5).
MouthFittingCost::SurfacePtr peakedSurface()
{
  auto s = std::make_shared<MouthFittingCost::Surface>(ov::vector::iVector2(11, 11));
  for (int y = 0; y < 11; ++y)
    std::fill_n(reinterpret_cast<float*>(s->rowPointer(y)), 11, 0.2f);
  reinterpret_cast<float*>(s->rowPointer(5))[5] = 1.0f;
  return s;
}

// With two visible template points the result is the mean of their costs. A point costs 1 minus
// the highest surface value in the window around it, or a fixed 0.6f if it lies off its surface or
// the surface is empty. At (4, 5) a window of 1 sees only 0.2f, so the mean is (0.8 + 0) / 2 =
// 0.4; a window of 5 spans columns 2 to 6, reaches the peak and gives 0.
TEST(MouthFittingCost, SurfaceCostOfTemplatePoints)
{
  struct Case
  {
    const char* what;
    dVector2 point0;          // the first template point (contour point 0)
    double angle0;            // its visibility angle; contour point 4 faces the camera
    double angle4;
    bool empty0 = false;      // whether the first surface has no pixels
    int window = 5;
    double expected;
  };
  // A turned-away point adds nothing: in the fourth row point 0 is off its surface, yet the result
  // is 0 and not 0.3. The penalty is written as double(0.6f) because the double 0.6 differs from
  // it in the eighth decimal, enough to fail EXPECT_DOUBLE_EQ.
  const Case cases[] = {
      {"both on their peaks", {5, 5}, 0.0, 0.0, false, 5, 0.0},
      {"one outside its surface", {40, 5}, 0.0, 0.0, false, 5, double(0.6f) / 2},
      {"one on an empty surface", {5, 5}, 0.0, 0.0, true, 5, double(0.6f) / 2},
      {"one turned away by 85 degrees", {40, 5}, k85Degrees, 0.0, false, 5, 0.0},
      {"one just facing", {40, 5}, k85Degrees - 1e-9, 0.0, false, 5, double(0.6f) / 2},
      {"all turned away", {5, 5}, k85Degrees, 2.0, false, 5, kMax},
      {"beside the peak, window 5", {4, 5}, 0.0, 0.0, false, 5, 0.0},
      {"beside the peak, window 1", {4, 5}, 0.0, 0.0, false, 1, (1.0 - double(0.2f)) / 2},
      {"beside the peak, window 3 reaching it", {6, 6}, 0.0, 0.0, false, 3, 0.0},
  };
  for (const Case& c : cases) {
    FaceTrackerPack::surfaceSampleSize().set(c.window);
    MouthFittingCost cost({0, 4});
    auto first = peakedSurface();
    if (c.empty0)
      first->resize(ov::vector::iVector2(0, 0));
    cost.setCostSurfaces({first, peakedSurface()});
    // The remaining points stay on (5, 5), so point 4 sits on its peak and costs 0 as long as it
    // is visible.
    std::vector<dVector2> points(14, dVector2(5, 5));
    points[0] = c.point0;
    std::vector<double> angles(14, 0.0);
    angles[0] = c.angle0;
    angles[4] = c.angle4;
    EXPECT_DOUBLE_EQ(cost.surfaceCost(points, angles), c.expected) << c.what;
  }
  // The expectations above are non-fatal, so this runs after a mismatch too and later tests find a
  // window of 5 again.
  FaceTrackerPack::surfaceSampleSize().set(5);
}

// Three surfaces for two template points pass through setCostSurfaces and are rejected when
// surfaceCost runs. The second object fails on the contour instead, which has 13 points where 14
// are needed.
TEST(MouthFittingCost, ShortContoursAndSurplusSurfacesAreRangeErrors)
{
  MouthFittingCost cost({0, 4});
  cost.setCostSurfaces({peakedSurface(), peakedSurface(), peakedSurface()});
  const std::vector<double> angles(14, 0.0);
  EXPECT_THROW(cost.surfaceCost(std::vector<dVector2>(14), angles), std::out_of_range);
  MouthFittingCost fine({0, 4});
  EXPECT_THROW(fine.cost(std::vector<dVector2>(13), angles), std::out_of_range);
}

// Regions lower than four rows are made four rows high and start further up. The width counts both
// end columns, so columns 20 to 40 give 21. Rows 20 to 21 start at 20 - 3 = 17, and a single row
// at 16.5, cut to 16.
TEST(MouthFittingCost, LowInnerLipRegionGrowsToFourRows)
{
  const ov::geom::iRect2D mouth(0, 0, 75, 60);
  struct Case
  {
    double top, bottom;
    ov::geom::iRect2D region;
  };
  const Case cases[] = {
      {20, 21, {20, 17, 21, 4}}, // 2 rows high: from 20 - 3, 4 rows
      {20, 20, {20, 16, 21, 4}}, // 1 row high: 20 - 3.5, truncated
      {20, 24, {20, 20, 21, 5}}, // high enough already
      {0, 1, {20, 1, 21, 4}},    // from row -3, raised to row 1 for the integral lookups
      {-3, -2, {0, 0, 0, 0}},    // wholly above the image: not pulled into it
  };
  for (const Case& c : cases) {
    const std::vector<dVector2> lip{{20, c.top}, {30, c.top}, {35, c.top}, {38, c.top},
                                    {40, c.bottom}, {38, c.bottom}, {35, c.bottom}, {30, c.bottom}};
    EXPECT_EQ(FaceTrackerPack::detail::innerLipRegion(lip, mouth), c.region) << c.top << " to " << c.bottom;
  }
  // Right of, left of, above and diagonally off the image. Each lip is three rows high, low enough
  // to be grown, so growing must not turn a region outside the image into a non-empty one.
  for (const dVector2& beside : {dVector2(200, 20), dVector2(-50, 20), dVector2(30, -40), dVector2(-50, -50)}) {
    const std::vector<dVector2> outside{beside, beside + dVector2(20, 2)};
    EXPECT_TRUE(FaceTrackerPack::detail::innerLipRegion(outside, mouth).isEmpty()) << beside[0] << ", " << beside[1];
  }
}

/// A mouth-image contour: inner lip flat on `row` between columns 20 and 54, outer lip 8 rows
/// above and below, mapped into the frame's lens coordinates.
std::vector<dVector2> contourAt(const MouthFittingCost& cost, double row, double half_height = 8)
{
  // Points 0 to 7 go round the outer lip: corner, three above, corner, three below with the
  // columns reversed. Points 8 to 13 do the same for the inner lip without corners. The indices 7
  // - k and 13 - k keep the outline from crossing itself.
  std::vector<dVector2> p(14);
  const double xs[3] = {28, 37, 46};
  p[0] = {20, row};
  p[4] = {54, row};
  for (int k = 0; k < 3; ++k) {
    p[1 + k] = {xs[k], row - half_height};
    p[7 - k] = {xs[k], row + half_height};
    p[8 + k] = {xs[k], row - 1};
    p[13 - k] = {xs[k], row + 1};
  }
  for (dVector2& q : p)
    q = cost.mouthImage().l_from_p(q);
  return p;
}

// The frame is drawn first for its size and transform chain, which the cutting of the mouth image
// relies on; only the pixels are then replaced.
std::shared_ptr<GrayImage> uniformFrame(int value)
{
  auto image = posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), nullptr);
  for (int y = 0; y < image->rows(); ++y)
    std::fill_n(image->rowPointer(y), image->cols(), static_cast<std::uint8_t>(value));
  return image;
}

TEST(MouthFittingCost, AppearanceCostsOfUniformAndBlackMouths)
{
  const auto pose = posekit::test::lipHeadPose();
  struct Case
  {
    const char* what;
    int value;
    double outside; // lens pixels the contour moves sideways
    double gradient;
    double brightness;
  };
  const Case cases[] = {
      {"uniform grey", 128, 0.0, kMax, -1.0}, // brightness slightly above 1, checked below
      {"black", 0, 0.0, kMax, kMax},
      {"inner lip beyond the mouth image's last column", 128, -150.0, kMax, kMax},
      {"inner lip before the mouth image's first column", 128, 150.0, kMax, kMax},
  };
  for (const Case& c : cases) {
    MouthFittingCost cost({0, 1, 2, 3, 4, 5, 6, 7});
    cost.prepareMouthImages(*uniformFrame(c.value), pose);
    std::vector<dVector2> points = contourAt(cost, 30);
    for (dVector2& p : points)
      p += dVector2(c.outside, 0.0);
    // No table row expects 0, so a path that left an output unwritten would show up.
    double gradient = 0, brightness = 0;
    cost.appearanceCosts(points, gradient, brightness);
    EXPECT_EQ(gradient, c.gradient) << c.what;
    if (c.brightness < 0) {
      // Equal means, the band's taken over its area (about 1200 pixels) plus one pixel.
      EXPECT_GT(brightness, 1.0) << c.what;
      // With 1200 band pixels the cost is 1201 / 1200, about 1.00083; the limit of 1.002 asks for
      // more than 500.
      EXPECT_LT(brightness, 1.002) << c.what;
      EXPECT_NEAR(1.0 / (brightness - 1.0), std::round(1.0 / (brightness - 1.0)), 1e-6)
          << "(band + 1) / band for a whole number of band pixels";
    } else {
      EXPECT_EQ(brightness, c.brightness) << c.what;
    }
    // Angles of 3 radians are past 85 degrees, so no template point is visible either. The
    // comparison also accepts infinity, which adding several largest doubles would give.
    EXPECT_GE(cost.cost(points, std::vector<double>(14, 3.0)), kMax) << "no surface: " << c.what;
  }
}

// The frame is drawn from the same mouth whose projected points are rated, so contour and dark
// opening coincide.
TEST(MouthFittingCost, AccurateMethodOnDrawnLipsAndWithEqualRegions)
{
  const auto model = posekit::test::syntheticMouthShapeModel();
  ov::matrix::dMatrix3x3 M;
  HeadModelPack::MouthV2::Surface surface;
  HeadModelPack::MouthV2::computeTransform_pca_2_hxy(model->mean(), posekit::test::lipReferencePoints(), M, surface);
  std::vector<dVector2> shape;
  model->computeShape(std::vector<double>{0.6}, shape);
  const HeadModelPack::MouthV2 mouth({0.6}, shape, M, surface);
  const auto pose = posekit::test::lipHeadPose();
  const auto frame = posekit::test::drawnLipsImage(pose, &mouth);
  std::vector<dVector2> points;
  mouth.projectHShape(frame->transformChain(), pose, points);

  FaceTrackerPack::accurateFittingCost().set(true);
  MouthFittingCost cost({0, 1, 2, 3, 4, 5, 6, 7});
  cost.prepareMouthImages(*frame, pose);
  // Switching the setting off before the checks also restores it for later tests.
  FaceTrackerPack::accurateFittingCost().set(false);
  EXPECT_TRUE(cost.accurateMethod()) << "the frame keeps the method it was prepared with";
  double gradient = 0, brightness = 0;
  cost.appearanceCosts(points, gradient, brightness);
  EXPECT_LT(brightness, 1.0) << "the dark opening against its lighter band";
  EXPECT_LT(gradient, kMax);
  // The same contour 6 pixels higher sees less of the opening.
  std::vector<dVector2> higher = points;
  for (dVector2& p : higher)
    p -= dVector2(0.0, 6.0);
  double higher_gradient = 0, higher_brightness = 0;
  cost.appearanceCosts(higher, higher_gradient, higher_brightness);
  EXPECT_LT(brightness, higher_brightness);

  // An outer lip shrunk to one point: the ROI is one column of 4 rows inside both regions.
  std::vector<dVector2> degenerate = contourAt(cost, 30);
  for (int k = 0; k < 8; ++k)
    degenerate[std::size_t(k)] = cost.mouthImage().l_from_p(dVector2(37, 30));
  // Both variables still hold the results of the contours rated before, so the checks prove they
  // are overwritten.
  cost.appearanceCosts(degenerate, gradient, brightness);
  EXPECT_EQ(gradient, kMax);
  EXPECT_EQ(brightness, kMax);
}

// The mouth image covers a fixed window of the head: x from 0.07 down to -0.07 over 75 columns, y
// from -0.04 down to -0.14 over 60 rows. The centre (0, -0.09) therefore lands on 0.07 / 0.14 * 75
// = 37.5 and 0.05 / 0.10 * 60 = 30. The pose is turned and shifted, so the window has to follow
// the head.
TEST(MouthFittingCost, MouthImageChainMapsTheFramesLensPointsIntoItsPixels)
{
  const auto pose = posekit::test::lipHeadPose(0.1, {0.002, 0.0, 0.0});
  const auto frame = posekit::test::drawnLipsImage(pose, nullptr);
  MouthFittingCost cost({0});
  cost.prepareMouthImages(*frame, pose);
  EXPECT_EQ(cost.mouthImage().size(), ov::vector::iVector2(75, 60));
  struct Corner
  {
    dVector3 head;
    dVector2 pixel;
  };
  for (const Corner& c : {Corner{{0.07, -0.04, -0.02}, {0, 0}}, Corner{{-0.07, -0.04, -0.02}, {75, 0}},
                          Corner{{0.07, -0.14, -0.02}, {0, 60}}, Corner{{-0.07, -0.14, -0.02}, {75, 60}},
                          Corner{{0.0, -0.09, -0.02}, {37.5, 30}}}) {
    const dVector2 l = frame->transformChain().l_from_w(pose.transformPoint(c.head));
    const dVector2 p = cost.mouthImage().p_from_l(l);
    // The least-squares affine map of a perspective view is within a pixel.
    EXPECT_NEAR(p[0], c.pixel[0], 1.0);
    EXPECT_NEAR(p[1], c.pixel[1], 1.0);
  }
}

} // namespace mouth_fitting_cost_test
