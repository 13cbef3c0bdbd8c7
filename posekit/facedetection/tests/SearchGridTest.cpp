/*
 * Checks the rolls and depths at which faces are searched for, and the depth range those depths
 * must fill. Most cases share the pinhole image from frame(), and faceAt, nearEnd and farEnd
 * derive the expected depths from that same image. Constraints limit the range, hints choose the
 * value the grid starts from, and the steps run from there in both directions until the range
 * ends. Rolls advance by a fixed difference, depths by a fixed ratio.
 */
#include "posekit/facedetection/SearchGrid.h"

#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherHints.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/image/Image.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace search_grid_test {

using namespace ov_ks_fsv2::facedetector;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::facesearch::dRange;
using ov::facesearch::FaceSearcherConstraints;
using ov::facesearch::FaceSearcherHints;
using ov::facesearch::SearchFarEnd;

// The cases below hold for either far end: at this frame the 24-pixel one is the farther.
constexpr SearchFarEnd kFarEnd = SearchFarEnd::smallest_detectable_face;

// A 640 x 480 frame of a pinhole with fx = fy = 500, in which a face w pixels wide is at
// about 43.25 / w m.
ov::image::Image<ov::image::GRAY_8U> frame()
{
  ov::image::Image<ov::image::GRAY_8U> image(ov::vector::iVector2(640, 480));
  image.setImageTransformChain(ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 640, 480)));
  return image;
}
// Depth falls as width grows, so the widest allowed face gives the near end of a range: 100 pixels
// is about 0.43 m, 50 pixels about 0.87 m.
double faceAt(std::uint32_t width)
{
  return ov::facesearch::lFaceWidthToZ(width, frame().transformChain());
}
// The frame's whole range: about 0.08203125 to 2.1875 m.
double nearEnd()
{
  return ov::facesearch::findRangeBounds(frame().size(), frame().transformChain()).first;
}
double farEnd()
{
  return ov::facesearch::findRangeBounds(frame().size(), frame().transformChain()).second;
}

TEST(SearchGridTest, RollsFromTheHintInStepsThroughTheAllowedRange)
{
  struct Case
  {
    const char* what;
    std::optional<dRange> range;
    std::optional<double> hint;
    double step;
    std::vector<double> expected;
  };
  // 25 rolls: -180 and 180 are both expected although they are the same orientation.
  std::vector<double> all;
  for (int r = -180; r <= 180; r += 15)
    all.push_back(r);
  // From a hint of 10 in steps of 15, the grid goes down to -5 and -20 and up to 25; -35 and 40
  // fall outside -30..30. A hint of 50 is first moved to 30, so all its other rolls lie below it.
  const std::vector<Case> cases = {
      {"unconstrained: both ends of the circle", {}, {}, 15.0, all},
      {"hint inside the range", dRange(-30, 30), 10.0, 15.0, {-20, -5, 10, 25}},
      {"hint clamped into the range", dRange(-30, 30), 50.0, 15.0, {-30, -15, 0, 15, 30}},
      {"a range of one roll", dRange(7, 7), {}, 15.0, {7}},
      {"a step wider than the range", dRange(-5, 5), 1.0, 90.0, {1}},
  };
  for (const Case& c : cases) {
    FaceSearcherConstraints constraints;
    constraints.c_roll_deg = c.range;
    FaceSearcherHints hints;
    hints.c_roll_deg_hint = c.hint;
    EXPECT_EQ(computeCRolls(constraints, hints, c.step), c.expected) << c.what;
  }
}

TEST(SearchGridTest, GridStepsThatNeverReachTheEndsAreRefused)
{
  const auto image = frame();
  // A step of zero would never advance and a negative one would move away from the end. NaN fails
  // the condition too, since any ordered comparison with it is false.
  for (const double step : {0.0, -15.0, std::nan("")})
    EXPECT_EQ(preconditionOf([&] { computeCRolls({}, {}, step); }),
              preconditionFailed("roll_step_deg > 0"))
        << step;
  // Depths are multiplied by the factor, so 1.0 would stand still and 0.9 would shrink them.
  for (const double factor : {1.0, 0.9, std::nan("")})
    EXPECT_EQ(preconditionOf([&] { computeCZs(image, {}, {}, factor, kFarEnd); }),
              preconditionFailed("depth_factor > 1"))
        << factor;
}

TEST(SearchGridTest, DepthRangeFromTheWidthConstraintBeforeTheDepthConstraint)
{
  struct Case
  {
    const char* what;
    std::optional<dRange> widths;
    std::optional<dRange> depths;
    double near, far;
  };
  // A range wholly outside the frame's own collapses to the nearer end instead of becoming empty:
  // widths of 1 to 10 pixels mean 4.3 m or more, past the far end of about 2.19 m, so near and far
  // are both farEnd(). A width of 0.5 truncates to zero pixels, which has no depth, so the frame's
  // far end stands in.
  const std::vector<Case> cases = {
      {"unconstrained", {}, {}, nearEnd(), farEnd()},
      {"depths", {}, dRange(0.3, 0.4), 0.3, 0.4},
      {"widths truncated, depths ignored", dRange(50.7, 100.9), dRange(0.3, 0.4), faceAt(100),
       faceAt(50)},
      {"depths beyond the far end", {}, dRange(5.0, 9.0), farEnd(), farEnd()},
      {"depths before the near end", {}, dRange(0.01, 0.05), nearEnd(), nearEnd()},
      {"a width below one pixel bounds nothing far", dRange(0.5, 100.0), {}, faceAt(100), farEnd()},
      {"a negative width likewise", dRange(-20.0, 100.0), {}, faceAt(100), farEnd()},
      {"faces too narrow to be near", dRange(1.0, 10.0), {}, farEnd(), farEnd()},
      {"faces wider than the image", dRange(1000.0, 2000.0), {}, nearEnd(), nearEnd()},
  };
  const auto image = frame();
  for (const Case& c : cases) {
    FaceSearcherConstraints constraints;
    constraints.l_face_width_pixels = c.widths;
    constraints.c_z = c.depths;
    const auto [near, far] = computeCZRange(image, constraints, kFarEnd);
    // Exact equality works because the expected depths come from the same library functions or are
    // the constraint's own numbers.
    EXPECT_EQ(near, c.near) << c.what;
    EXPECT_EQ(far, c.far) << c.what;
  }
}

TEST(SearchGridTest, AtLowResolutionTheDefaultFarEndReachesTheDefaultTrackingRange)
{
  // 160 x 120 with the focal length the image width: a 0.105 m face is 24 pixels wide at
  // 0.70 m, a 0.0865 m face a sixteenth of the width at 1.384 m.
  ov::image::Image<ov::image::GRAY_8U> image(ov::vector::iVector2(160, 120));
  image.setImageTransformChain(ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(160.0, 160.0, 80.0, 60.0, 0.0, 0.0, 160, 120)));
  FaceSearcherConstraints head_at_0_8_m;
  head_at_0_8_m.c_z = dRange(0.4, 1.0);
  struct Case
  {
    SearchFarEnd far_end;
    const FaceSearcherConstraints& constraints;
    double near, far;
  };
  // The near end either way: a 0.105 m face fills the width at 0.105 m.
  const FaceSearcherConstraints unconstrained;
  // A constraint can narrow the range but not extend it: 0.4 to 1.0 m is cut to 0.7 m by the
  // 24-pixel far end, while the tracking far end of 1.384 m leaves 1.0 m in force.
  for (const Case& c : {Case{SearchFarEnd::smallest_detectable_face, unconstrained, 0.105, 0.7},
                        Case{SearchFarEnd::smallest_detectable_face, head_at_0_8_m, 0.4, 0.7},
                        Case{SearchFarEnd::default_tracking_range, unconstrained, 0.105, 0.0865 * 16},
                        Case{SearchFarEnd::default_tracking_range, head_at_0_8_m, 0.4, 1.0}}) {
    const auto [near, far] = computeCZRange(image, c.constraints, c.far_end);
    const std::string what = std::to_string(static_cast<int>(c.far_end)) + " with c_z " +
                             std::to_string(c.constraints.c_z.has_value());
    // These expected values are worked out by hand from focal length and face width, so they need
    // a small tolerance.
    EXPECT_NEAR(far, c.far, 1e-9) << what;
    EXPECT_NEAR(near, c.near, 1e-9) << what;
    // The grid fills the range up to its far end.
    const std::vector<double> depths = computeCZs(image, c.constraints, {}, 1.1, c.far_end);
    EXPECT_LE(depths.back(), far) << what;
    EXPECT_GT(depths.back() * 1.1, far) << what;
  }
}

// Whether zs is a geometric series of ratio f through z0, filling [near, far].
void expectSeries(const std::vector<double>& zs, double z0, double f, double near, double far)
{
  // ASSERT leaves this helper on failure, which keeps the front() and back() calls below off an
  // empty vector.
  ASSERT_FALSE(zs.empty());
  EXPECT_TRUE(std::is_sorted(zs.begin(), zs.end()));
  // The search is for the exact value: the starting depth must appear as given, without rounding
  // from repeated steps.
  EXPECT_NE(std::find(zs.begin(), zs.end(), z0), zs.end()) << "z0 " << z0;
  for (std::size_t i = 1; i < zs.size(); ++i)
    EXPECT_NEAR(zs[i] / zs[i - 1], f, 1e-12);
  EXPECT_GE(zs.front(), near);
  // One more step down would leave the range, so no depth that fits is left out at the near end;
  // the last check does the same for the far end.
  EXPECT_LT(zs.front() / f, near);
  EXPECT_LE(zs.back(), far);
  EXPECT_GT(zs.back() * f, far);
}

TEST(SearchGridTest, DepthsAreGeometricAroundTheHintedDepth)
{
  const auto image = frame();
  FaceSearcherHints hints;
  // With no hint the series starts from the middle of the range, about 1.13 m.
  expectSeries(computeCZs(image, {}, hints, 1.1, kFarEnd), (nearEnd() + farEnd()) / 2, 1.1, nearEnd(),
               farEnd());

  hints.c_z_hint = 0.5;
  expectSeries(computeCZs(image, {}, hints, 1.25, kFarEnd), 0.5, 1.25, nearEnd(), farEnd());
  // A hint of 40 m lies past the far end and is moved onto it, so the far end itself becomes the
  // last depth and the series runs only towards the camera.
  hints.c_z_hint = 40.0;
  const auto clamped = computeCZs(image, {}, hints, 1.1, kFarEnd);
  EXPECT_EQ(clamped.back(), farEnd());
  expectSeries(clamped, farEnd(), 1.1, nearEnd(), farEnd());

  // The width hint wins over the depth hint, truncated to whole pixels.
  hints.l_face_width_pixels_hint = 80.75;
  // The depth hint is still 40 m here, so a series through faceAt(80), about 0.54 m, shows which
  // of the two hints was used.
  expectSeries(computeCZs(image, {}, hints, 1.1, kFarEnd), faceAt(80), 1.1, nearEnd(), farEnd());

  // Within the constrained range only.
  FaceSearcherConstraints constraints;
  constraints.c_z = dRange(0.4, 0.6);
  // Clearing both hints brings back the middle of the range, now 0.5 m. In steps of 1.05 that
  // gives eight depths, from about 0.411 to 0.579 m; the next ones, 0.392 and 0.608, lie outside.
  hints = {};
  expectSeries(computeCZs(image, constraints, hints, 1.05, kFarEnd), 0.5, 1.05, 0.4, 0.6);
}

} // namespace search_grid_test
