#include "posekit/facetrackers/EyebrowUtilities.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using ov::vector::dVector2;
using ov::vector::dVector3;

/// The signed distance of p from the chord p0-p2, positive to the left of p0 → p2 (above it for
/// a chord running in +x with y up).
double aboveChord(const dVector2& p0, const dVector2& p2, const dVector2& p)
{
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
    double middle_above; // of the middle sample, when sampled
  };
  const dVector2 p0(0.1, 0.5), p2(0.5, 0.5);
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
    std::vector<dVector2> points(7, untouched);
    ASSERT_EQ(FaceTrackerPack::sampleEyebrowParabola(c.p0, c.p1, c.p2, 5, 1, points), c.sampled) << c.what;
    EXPECT_EQ(points[0], untouched) << c.what;
    EXPECT_EQ(points[6], untouched) << c.what;
    if (!c.sampled) {
      for (const dVector2& p : points)
        EXPECT_EQ(p, untouched) << c.what;
      continue;
    }
    EXPECT_LT((points[1] - c.p0).length(), 1e-12) << c.what;
    EXPECT_LT((points[5] - c.p2).length(), 1e-12) << c.what;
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
  const Case cases[] = {{0.0, 0.0}, {0.05, 0.00125}, {-0.05, 0.00125}, {0.06, 0.00175}, {-0.06, 0.00175}, {0.02, 0.0002}};
  for (const Case& c : cases) {
    const double f = FaceTrackerPack::eyebrowRobustResidual(c.d);
    EXPECT_NEAR(f * f, c.loss, 1e-15) << c.d;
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
  const Case cases[] = {
      {"corner a at the larger x", {0.045, 0.01, 0.0}, {0.015, 0.01, 0.0}, 1.0},
      {"corner a at the smaller x", {-0.045, 0.01, 0.0}, {-0.015, 0.01, 0.0}, -1.0},
  };
  for (const Case& k : cases) {
    dVector3 normal;
    std::vector<dVector3> corners;
    FaceTrackerPack::computeEyebrowRectangle(k.a, k.b, {0.0, 0.95, -0.25}, {3, 2}, 0.15, tilt, normal, corners);
    const double L = 0.03;
    const dVector3 centre = (k.a + k.b) * 0.5 + dVector3(0.15 * k.sign * L, 0.95 * L, -0.25 * L);
    EXPECT_LT((normal - dVector3(-k.sign * s, 0.0, c)).length(), 1e-12) << k.what;
    const dVector3 x_axis(c, 0.0, k.sign * s);
    const dVector3 y_axis(0.0, 1.0, 0.0);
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
  EXPECT_EQ(corners[1], dVector3(0.045f, 0.01f, 0.0f));
  EXPECT_EQ(points, (std::vector<dVector2>{{10.0, 5.0}, {20.0, 4.0}, {30.0, 5.0}}));

  struct Case
  {
    const char* what;
    int corner_id, eyebrow_id;
  };
  for (const Case& c : {Case{"no corner 0, 1", 0, 400}, Case{"no eyebrow 300", 2, 300}, Case{"no corner 4", 3, 400},
                        Case{"no eyebrow 403", 2, 401}}) {
    corners.assign(2, dVector3(1, 1, 1));
    points.assign(3, dVector2(1, 1));
    EXPECT_FALSE(FaceTrackerPack::eyebrowLandmarksFromSearchResult(result, c.corner_id, c.eyebrow_id, corners, points))
        << c.what;
    EXPECT_TRUE(corners.empty()) << c.what;
    EXPECT_TRUE(points.empty()) << c.what;
  }
}

} // namespace
