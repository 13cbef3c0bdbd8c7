/*
 * Checks the eyebrow helpers of FaceTrackerPack one by one: parabola sampling, the robust
 * residual, the rectangle over an eye, reading landmarks, template matching and the image warp.
 * Most tests run a small table of cases, with a text that names the failing row. Expected values
 * come from geometry worked out in the test, from fixed-seed noise moved by a known amount, or
 * from an image with drawn lips. Refused input is tested beside good input: a helper returns
 * false, throws out_of_range or raises a fatal error whose message is compared through fatalOf.
 */
#include "posekit/facetrackers/EyebrowUtilities.h"

#include "FatalTesting.h"
#include "support/DrawnLips.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace eyebrow_utilities_test {

using ov::vector::dVector2;
using ov::vector::dVector3;

/// The signed distance of p from the chord p0-p2, positive to the left of p0 → p2 (above it for
/// a chord running in +x with y up).
double aboveChord(const dVector2& p0, const dVector2& p2, const dVector2& p)
{
  // The cross product of the chord and r, divided by the chord's length, is the height over the
  // chord. For p0 (0.1, 0.5), p2 (0.5, 0.5) and p (0.3, 0.6) it is 0.4 * 0.1 / 0.4 = 0.1. The two
  // ends must differ, or the division gives no number.
  const dVector2 q = p2 - p0;
  const dVector2 r = p - p0;
  return (q[0] * r[1] - q[1] * r[0]) / q.length();
}

TEST(EyebrowUtilities, ParabolaSamplesFromFirstToLastControlPoint)
{
  struct Case
  {
    const char* what;
    dVector2 p0, p1, p2;
    bool sampled;
    // Just the sign is compared, so the -1.0 in the table means "below the chord" and is not a
    // distance.
    double middle_above; // of the middle sample, when sampled
  };
  const dVector2 p0(0.1, 0.5), p2(0.5, 0.5);
  // The refused rows have a P1.x that is not strictly between P0.x and P2.x, either equal to one
  // end or, in the last row, 0.3 with P2.x at 0.2.
  const Case cases[] = {
      {"P1 above the chord", p0, {0.3, 0.6}, p2, true, 0.1},
      {"collinear", p0, {0.2, 0.5}, p2, true, 0.0},
      {"P1 below, off centre", p0, {0.2, 0.45}, p2, true, -1.0},
      {"P1.x equal to P0.x", p0, {0.1, 0.6}, p2, false, 0.0},
      {"P1.x equal to P2.x", p0, {0.5, 0.6}, p2, false, 0.0},
      {"P2 left of P1", p0, {0.3, 0.6}, {0.2, 0.5}, false, 0.0},
  };
  for (const Case& c : cases) {
    const dVector2 untouched(-7.0, -7.0);
    // Five samples written from index 1 on fill slots 1 to 5 of 7. Slots 0 and 6 are guards that
    // reveal a write outside the requested range.
    std::vector<dVector2> points(7, untouched);
    ASSERT_EQ(FaceTrackerPack::sampleEyebrowParabola(c.p0, c.p1, c.p2, 5, 1, points), c.sampled) << c.what;
    EXPECT_EQ(points[0], untouched) << c.what;
    EXPECT_EQ(points[6], untouched) << c.what;
    if (!c.sampled) {
      // A refusal must come before the first write, so that the caller's list keeps its old
      // contents.
      for (const dVector2& p : points)
        EXPECT_EQ(p, untouched) << c.what;
      continue;
    }
    EXPECT_LT((points[1] - c.p0).length(), 1e-12) << c.what;
    EXPECT_LT((points[5] - c.p2).length(), 1e-12) << c.what;
    // Index 3 is the third of the five samples, the middle of the curve. A collinear P1 gets the
    // stricter check below, with each of the five samples on the chord.
    const double middle = aboveChord(c.p0, c.p2, points[3]);
    if (c.middle_above > 0.0)
      EXPECT_GT(middle, 0.0) << c.what;
    else if (c.middle_above < 0.0)
      EXPECT_LT(middle, 0.0) << c.what;
    else
      for (std::size_t i = 1; i <= 5; ++i)
        EXPECT_NEAR(aboveChord(c.p0, c.p2, points[i]), 0.0, 1e-12) << c.what;
  }
  // The curve passes through P1 itself: with P1 in the middle of the chord's x range, at t = 0.5.
  std::vector<dVector2> points(3);
  // Three samples from index 0 fill the list exactly. The same call from index 1 further down
  // would need index 3, which the list does not have.
  ASSERT_TRUE(FaceTrackerPack::sampleEyebrowParabola(p0, {0.3, 0.6}, p2, 3, 0, points));
  EXPECT_LT((points[1] - dVector2(0.3, 0.6)).length(), 1e-12);
  // A target past the list's end.
  EXPECT_THROW(FaceTrackerPack::sampleEyebrowParabola(p0, {0.3, 0.6}, p2, 3, 1, points), std::out_of_range);
}

TEST(EyebrowUtilities, RobustResidualIsTheRootOfTheHuberLoss)
{
  struct Case
  {
    double d, loss;
  };
  // The values fix the change from square to straight line at 0.05. Up to there the loss is d * d
  // / 2, so 0.05 gives 0.00125; beyond it 0.05 * (|d| - 0.025), so 0.06 gives 0.05 * 0.035 =
  // 0.00175.
  const Case cases[] = {{0.0, 0.0}, {0.05, 0.00125}, {-0.05, 0.00125}, {0.06, 0.00175}, {-0.06, 0.00175}, {0.02, 0.0002}};
  for (const Case& c : cases) {
    const double f = FaceTrackerPack::eyebrowRobustResidual(c.d);
    EXPECT_NEAR(f * f, c.loss, 1e-15) << c.d;
    // Squaring loses the sign, so it is checked apart. At d = 0 the residual must be +0, since
    // signbit is also true for -0.
    EXPECT_EQ(std::signbit(f), c.d < 0.0) << c.d;
  }
}

TEST(EyebrowUtilities, RectangleAboveEitherEye)
{
  // The model's values: offset (0, 0.95, -0.25), 3 x 2 eye widths, shift 0.15, tilt 15 degrees.
  const double tilt = 15.0 * std::numbers::pi / 180.0;
  const double c = std::cos(tilt), s = std::sin(tilt);
  struct Case
  {
    const char* what;
    dVector3 a, b;
    double sign;
  };
  // The two rows mirror each other in x. The sign flips the sideways shift and the tilt, so one
  // formula below describes both eyes.
  const Case cases[] = {
      {"corner a at the larger x", {0.045, 0.01, 0.0}, {0.015, 0.01, 0.0}, 1.0},
      {"corner a at the smaller x", {-0.045, 0.01, 0.0}, {-0.015, 0.01, 0.0}, -1.0},
  };
  for (const Case& k : cases) {
    dVector3 normal;
    std::vector<dVector3> corners;
    FaceTrackerPack::computeEyebrowRectangle(k.a, k.b, {0.0, 0.95, -0.25}, {3, 2}, 0.15, tilt, normal, corners);
    // The distance between the corners, 0.045 - 0.015, is the unit for the offset, shift and size.
    const double L = 0.03;
    // For the first row this is (0.03, 0.01, 0) + (0.0045, 0.0285, -0.0075) = (0.0345, 0.0385,
    // -0.0075).
    const dVector3 centre = (k.a + k.b) * 0.5 + dVector3(0.15 * k.sign * L, 0.95 * L, -0.25 * L);
    EXPECT_LT((normal - dVector3(-k.sign * s, 0.0, c)).length(), 1e-12) << k.what;
    // At right angles to the expected normal: the products c * s cancel for either sign.
    const dVector3 x_axis(c, 0.0, k.sign * s);
    const dVector3 y_axis(0.0, 1.0, 0.0);
    // Half of 3 x 2 eye widths, so 0.045 by 0.03. The corner order is part of the contract: +x+y,
    // -x+y, -x-y, +x-y, the same order the warp test passes in.
    const double hw = 1.5 * L, hh = L;
    const dVector3 expected[4] = {centre + x_axis * hw + y_axis * hh, centre - x_axis * hw + y_axis * hh,
                                  centre - x_axis * hw - y_axis * hh, centre + x_axis * hw - y_axis * hh};
    ASSERT_EQ(corners.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_LT((corners[i] - expected[i]).length(), 1e-12) << k.what << " corner " << i;
  }
}

TEST(EyebrowUtilities, LandmarksFromASearchResultNeedEveryId)
{
  ov::facesearch::FaceSearcherResult result;
  result.faceOutputData = std::make_shared<ov::eod::FaceOutputDataV2>();
  result.faceOutputData->setLandmark({2, 0.015f, 0.01f, 0.0f, 0.0f, 0.0f});
  result.faceOutputData->setLandmark({3, 0.045f, 0.01f, 0.0f, 0.0f, 0.0f});
  result.landmarks = {{400, {10.0, 5.0}}, {401, {20.0, 4.0}}, {402, {30.0, 5.0}}};

  std::vector<dVector3> corners;
  std::vector<dVector2> points;
  ASSERT_TRUE(FaceTrackerPack::eyebrowLandmarksFromSearchResult(result, 2, 400, corners, points));
  ASSERT_EQ(corners.size(), 2u);
  // The expected value is built from float literals because 0.045f widened to double is not equal
  // to 0.045, and this comparison is exact.
  EXPECT_EQ(corners[1], dVector3(0.045f, 0.01f, 0.0f));
  EXPECT_EQ(points, (std::vector<dVector2>{{10.0, 5.0}, {20.0, 4.0}, {30.0, 5.0}}));

  struct Case
  {
    const char* what;
    int corner_id, eyebrow_id;
  };
  // A corner id needs itself and the next id, an eyebrow id itself and the next two. The last two
  // rows find their first ids and fail on the final one, 4 or 403.
  for (const Case& c : {Case{"no corner 0, 1", 0, 400}, Case{"no eyebrow 300", 2, 300}, Case{"no corner 4", 3, 400},
                        Case{"no eyebrow 403", 2, 401}}) {
    // Filled beforehand so that the checks below prove a failed search empties both lists, rather
    // than leaving old or partial points.
    corners.assign(2, dVector3(1, 1, 1));
    points.assign(3, dVector2(1, 1));
    EXPECT_FALSE(FaceTrackerPack::eyebrowLandmarksFromSearchResult(result, c.corner_id, c.eyebrow_id, corners, points))
        << c.what;
    EXPECT_TRUE(corners.empty()) << c.what;
    EXPECT_TRUE(points.empty()) << c.what;
  }
}

} // namespace eyebrow_utilities_test

namespace eyebrow_utilities_test {

using Gray = ov::image::Image<ov::image::GRAY_8U>;

/// Noise of a fixed seed, shifted right by dx and down by dy (the uncovered border 0); a flat
/// square of 100 at (10, 10), 30 pixels wide, when asked.
Gray noiseImage(int dx, int dy, bool flat_square = false)
{
  Gray image(ov::vector::iVector2(160, 120));
  std::uint32_t state = 12345;
  std::vector<std::uint8_t> noise(160 * 120);
  for (auto& v : noise) {
    // Unsigned arithmetic wraps, so the sequence is the same on each run, and calls with different
    // shifts move the same picture. The top byte is taken because the low bits of such a generator
    // repeat quickly.
    state = state * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(state >> 24);
  }
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      // Looks backwards from target to source: with a shift of (3, 2), pixel (3, 2) takes noise
      // value 0, while pixel (0, 0) would need (-3, -2) and stays 0. The flat square is placed by
      // x and y and does not move.
      const int sx = x - dx, sy = y - dy;
      std::uint8_t v = (sx >= 0 && sx < 160 && sy >= 0 && sy < 120) ? noise[std::size_t(sy * 160 + sx)] : 0;
      if (flat_square && x >= 10 && x < 40 && y >= 10 && y < 40)
        v = 100;
      image.rowPointer(y)[x] = v;
    }
  return image;
}

TEST(EyebrowUtilities, CorrespondencesFollowAShiftWithEitherAlgorithm)
{
  const Gray tpl = noiseImage(0, 0);
  const Gray src = noiseImage(3, 2);
  // Positions are fractions of the image size: (0.3, 0.4) is pixel (48, 48) of 160 x 120, expected
  // at (51, 50) in the shifted image. In the NCC row a template of 9 has six pixels of play either
  // way in a window of 21, enough for this shift.
  const std::vector<ov::vector::fVector2> tpl_positions{{0.3f, 0.4f}, {0.5f, 0.5f}, {0.7f, 0.6f}};
  struct Case
  {
    const char* what;
    int algorithm;
    ov::vector::iVector2 template_size, search_size;
  };
  // Sizes that NCC could not use: SAD takes its own 8 x 8 and 16 x 16 windows.
  for (const Case& c : {Case{"NCC", 1, {9, 9}, {21, 21}}, Case{"SAD", 0, {2, 2}, {3, 3}}}) {
    std::vector<ov::vector::fVector2> positions = tpl_positions;
    ASSERT_TRUE(FaceTrackerPack::computeEyebrowCorrespondances(tpl, src, c.template_size, c.search_size,
                                                               tpl_positions, {0.5f, 0.5f}, c.algorithm, nullptr,
                                                               positions))
        << c.what;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      EXPECT_NEAR(positions[i][0] * 160.0f, tpl_positions[i][0] * 160.0f + 3.0f, 0.01f) << c.what << i;
      EXPECT_NEAR(positions[i][1] * 120.0f, tpl_positions[i][1] * 120.0f + 2.0f, 0.01f) << c.what << i;
    }
  }
  std::vector<ov::vector::fVector2> positions = tpl_positions;
  EXPECT_EQ(posekit::test::fatalOf([&] {
              FaceTrackerPack::computeEyebrowCorrespondances(tpl, src, {9, 9}, {21, 21}, tpl_positions, {0, 0}, 2,
                                                             nullptr, positions);
            }).message,
            "Motion algorithm not implemented");
  const Gray small(ov::vector::iVector2(80, 60));
  EXPECT_EQ(posekit::test::fatalOf([&] {
              FaceTrackerPack::computeEyebrowCorrespondances(tpl, small, {9, 9}, {21, 21}, tpl_positions, {0, 0}, 1,
                                                             nullptr, positions);
            }).message,
            "Precondition failure: tpl_image.size()==src_image.size()");
  // Two positions now face three template positions. This comes last because the list stays short
  // afterwards.
  positions.pop_back();
  EXPECT_EQ(posekit::test::fatalOf([&] {
              FaceTrackerPack::computeEyebrowCorrespondances(tpl, src, {9, 9}, {21, 21}, tpl_positions, {0, 0}, 1,
                                                             nullptr, positions);
            }).message,
            "Precondition failure: normalised_src_positions.size()==normalised_tpl_positions.size()");
}

TEST(EyebrowUtilities, TemplateWindowsMustBeInsideAndTextured)
{
  const Gray image = noiseImage(0, 0, true);
  struct Case
  {
    const char* what;
    std::vector<ov::vector::fVector2> positions;
    bool usable;
  };
  // No positions count as usable, and one bad position spoils the list. x = 0.01 is pixel 1.6, so
  // a window reaching 4 pixels to each side passes the edge; around (25, 25) it covers 21 to 29,
  // well inside the flat square.
  const Case cases[] = {
      {"none", {}, true},
      {"inside, textured", {{0.5f, 0.5f}, {0.8f, 0.7f}}, true},
      {"past the left edge", {{0.5f, 0.5f}, {0.01f, 0.5f}}, false},
      {"on the flat square", {{25.0f / 160.0f, 25.0f / 120.0f}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FaceTrackerPack::checkTemplateWindows(image, {9, 9}, c.positions, {0.0f, 0.0f}), c.usable) << c.what;
}

TEST(EyebrowUtilities, WarpNeedsTheRectangleSeenSquarelyEnough)
{
  const auto source = posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), nullptr);
  const auto pose = posekit::test::lipHeadPose();
  const std::vector<dVector3> corners{{0.03, 0.02, 0.0}, {-0.03, 0.02, 0.0}, {-0.03, -0.02, 0.0}, {0.03, -0.02, 0.0}};
  const auto& chain = source->transformChain();
  // Projects the head's origin into the image and takes the world direction of that pixel, so the
  // view follows the camera of this very image.
  dVector3 view = chain.w_dir_p(chain.p_from_w(pose.transformPoint(dVector3(0.0, 0.0, 0.0))));
  view.unify();
  // A head-frame normal whose turned form makes the given dot product with the view.
  auto normalAt = [&](double dot) {
    dVector3 side = ov::vector::ops::cross(view, dVector3(0.0, 1.0, 0.0));
    side.unify();
    // side is a unit vector at right angles to view, so the sum has length 1 and its dot product
    // with view is exactly dot. For 0.65 the side part is about 0.76. The result is turned back
    // because the warp expects a head-frame normal.
    const dVector3 world = view * dot + side * std::sqrt(1.0 - dot * dot);
    return pose.rotation().rotateInverse(world);
  };
  struct Case
  {
    double degrees, dot;
    bool warped;
  };
  // The dot product must reach the cosine of the angle. cos 50 degrees is about 0.6427876, so
  // 0.6427877 just passes and 0.64 fails; at 0 degrees even 0.999 is too little, and at 90 degrees
  // a normal turned the other way is refused.
  const Case cases[] = {{0.0, 0.999, false}, {90.0, 0.001, true}, {90.0, 0.1, true},   {90.0, -0.1, false},
                        {50.0, 0.65, true},  {50.0, 0.64, false}, {50.0, 0.6427877, true}};
  for (const Case& c : cases) {
    Gray destination(ov::vector::iVector2(60, 40));
    EXPECT_EQ(FaceTrackerPack::warpEyebrowImage(*source, pose, normalAt(c.dot), corners,
                                                c.degrees * std::numbers::pi / 180.0, destination),
              c.warped)
        << c.degrees << " " << c.dot;
    if (c.warped) {
      // Destination pixels keep their world directions: corner 0 lands on (0, 0), corner 2 on (W, H).
      const auto& d = destination.transformChain();
      EXPECT_LT((d.p_from_w(pose.transformPoint(corners[0])) - ov::vector::dVector2(0.0, 0.0)).length(), 1e-6);
      EXPECT_LT((d.p_from_w(pose.transformPoint(corners[2])) - ov::vector::dVector2(60.0, 40.0)).length(), 1e-6);
    }
  }
  Gray destination(ov::vector::iVector2(60, 40));
  EXPECT_EQ(posekit::test::fatalOf([&] {
              FaceTrackerPack::warpEyebrowImage(*source, pose, view, {corners[0]}, 1.0, destination);
            }).message,
            "Precondition failure: h_rectangle_corners.size()==4");
}

} // namespace eyebrow_utilities_test
