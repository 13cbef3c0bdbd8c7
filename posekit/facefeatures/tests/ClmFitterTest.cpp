/*
 * Checks the model fitter from its small static steps up to whole fits, on synthetic models and
 * drawn images whose right answer is known beforehand. A generated model is written to bytes and
 * read back through the loader, so the fit tests also depend on the stream format. The step tests
 * call the convergence rule, the pyramid level choice, the warp and the correlation directly. The
 * fit tests draw the model's mean patches into a frame, hand it to a pyramid, and measure how the
 * fitted points or the transform move towards the drawn landmarks.
 */
#include "posekit/facefeatures/ClmFitter.h"

#include "ClmTesting.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <QtCore/QDataStream>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

namespace clm_fitter_test {

using namespace ov_ks_fsv2::kelp;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;
using ov::image::GRAY_32F;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::projgeom::Rotation2D;
using ov::projgeom::Similarity2D;
using ov::vector::dVector2;
using ov::vector::fVector2;
using ov::vector::iVector2;

std::shared_ptr<const LinearShapeTextureModel> read(const QByteArray& bytes)
{
  QDataStream in(bytes);
  // With stream versions before 4.6 a float takes four bytes; under the later default precision
  // the same read would consume eight and shift every field after it.
  in.setVersion(QDataStream::Qt_4_5);
  auto model = std::make_shared<LinearShapeTextureModel>();
  load(in, *model);
  return model;
}

// Offsets are in bytes, so column x starts at 4 * x. Copying the bytes out reads the float without
// an aliasing or alignment assumption.
float at(const Image<GRAY_32F>& image, int x, int y)
{
  float v = 0;
  std::memcpy(&v, image.rowPointer(y) + 4 * x, 4);
  return v;
}

std::shared_ptr<Image<GRAY_32F>> floatImage(const test::Patch& p)
{
  auto image = std::make_shared<Image<GRAY_32F>>(iVector2(p.cols, p.rows));
  // The patch is packed without gaps, while the image's rows are reached only through rowPointer,
  // so the copy goes row by row and assumes nothing about row padding.
  for (int y = 0; y < p.rows; ++y)
    std::memcpy(image->rowPointer(y), p.values.data() + y * p.cols, 4u * p.cols);
  return image;
}

TEST(ClmFitter, ConvergenceNeedsEveryMoveWithinAndTheRootMeanSquareBelowTheThreshold)
{
  const ClmFitter::Points base{fVector2(0, 0), fVector2(10, 0), fVector2(0, 10)};
  // Needs one offset per base point, as by[i] is read for each of the three.
  auto moved = [&](std::vector<fVector2> by) {
    ClmFitter::Points p = base;
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = fVector2(p[i][0] + by[i][0], p[i][1] + by[i][1]);
    return p;
  };
  struct Case
  {
    const char* what;
    ClmFitter::Points refined;
    bool converged;
  };
  // With threshold 1, three moves of length 1 have a root mean square of exactly 1, which is not
  // below it. A single such move gives sqrt(1/3) = 0.58 and passes. A move of 1.01 gives only 0.58
  // as well, so that case fails on the limit for single moves alone.
  const Case cases[] = {
      {"unmoved", base, true},
      {"every point by exactly the threshold", moved({{1, 0}, {0, 1}, {-1, 0}}), false},
      {"every point by less", moved({{0.9f, 0}, {0, 0.9f}, {-0.5f, 0.5f}}), true},
      {"one point beyond, the others still", moved({{1.01f, 0}, {0, 0}, {0, 0}}), false},
      {"one point by exactly the threshold, the others still", moved({{1, 0}, {0, 0}, {0, 0}}),
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClmFitter::converged(base, c.refined, 1.0f), c.converged) << c.what;
  // No points means not converged, although no move exceeds the threshold.
  EXPECT_FALSE(ClmFitter::converged({}, {}, 1.0f));
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                [&] { (void)ClmFitter::converged(base, {fVector2(0, 0)}, 1.0f); }),
            preconditionFailed("points.size() == refined_points.size()"));
}

TEST(ClmFitter, WarpLevelIsTheNearestPowerOfTwoBelowScaleOne)
{
  // The level follows -log2(scale) rounded: 0.35 gives 1.51 and so level 2, 0.4 gives 1.32 and so
  // level 1. Scales above one stay at level 0, as there is no finer level than the frame.
  const std::pair<double, int> cases[] = {{0.3, 2},  {0.35, 2}, {0.4, 1}, {0.5, 1},
                                          {0.25, 2}, {0.9, 0},  {1.0, 0}, {1.2, 0}};
  for (auto [scale, level] : cases)
    EXPECT_EQ(ClmFitter::warpLevel(scale), iVector2(level, level)) << scale;
}

class PyramidTest : public ::testing::Test
{
protected:
  /// 160 x 120 frame whose pixel is (x + 2 y) / 2.
  void SetUp() override
  {
    // The largest value is (159 + 238) / 2 = 198, so the cast to a byte does not wrap. A linear
    // ramp also survives interpolation and downsampling almost unchanged, which lets the tests
    // predict warped pixels by formula.
    auto frame = std::make_shared<Image<GRAY_8U>>(iVector2(160, 120));
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        frame->rowPointer(y)[x] = static_cast<unsigned char>((x + 2 * y) / 2);
    pyramid.setSourceImage(frame);
  }
  ov::image::ImagePyramid pyramid;
};

TEST_F(PyramidTest, ReferenceImageSamplesTheFrameThroughTheInverseTransform)
{
  // Reference point r shows the frame at r + (10, 5); beyond the frame it is 0, also in an
  // image that an earlier warp had filled everywhere.
  Image<GRAY_8U> out;
  // The identity warp leaves 198 in the last pixel. The next warp reuses the same image, so the
  // zero expected there later proves that old content is overwritten.
  ClmFitter::warpToReferenceFrame(pyramid, Similarity2D(), iVector2(160, 120), out);
  EXPECT_EQ(out.rowPointer(119)[159], (159 + 2 * 119) / 2);
  const Similarity2D transform(1.0, Rotation2D(0.0), dVector2(-10.0, -5.0));
  ClmFitter::warpToReferenceFrame(pyramid, transform, iVector2(160, 120), out);
  ASSERT_EQ(out.size(), iVector2(160, 120));
  // The last pair is the limit of the covered area: (149, 114) shows frame pixel (159, 119), the
  // frame's last one, whereas (159, 119) would need (169, 124).
  for (auto [x, y] : {std::pair{0, 0}, {20, 7}, {149, 114}})
    EXPECT_NEAR(out.rowPointer(y)[x], (x + 10 + 2 * (y + 5)) / 2, 1) << x << ", " << y;
  EXPECT_EQ(out.rowPointer(119)[159], 0);

  // At scale 0.45 the warp reads level 1; the frame's smooth ramp still comes through.
  const Similarity2D half(0.45, Rotation2D(0.0), dVector2(0.0, 0.0));
  Image<GRAY_8U> small;
  ClmFitter::warpToReferenceFrame(pyramid, half, iVector2(60, 40), small);
  // Reference (40, 30) shows frame (88.9, 66.7), worth about 111. The tolerance is wider than at
  // full scale because the values come from a reduced level.
  for (auto [x, y] : {std::pair{10, 10}, {40, 30}}) {
    const double fx = x / 0.45;
    const double fy = y / 0.45;
    EXPECT_NEAR(small.rowPointer(y)[x], (fx + 2 * fy) / 2, 2.0) << x << ", " << y;
  }
}

TEST(ClmFitterCorrelation, ResponsePeaksWhereTheAnchorMeetsTheFeature)
{
  const test::Patch blob = test::blob(9, 11, 4, 5, 1.5);
  const test::SyntheticClm synthetic = test::makeSyntheticClm(1, 0, 0);
  // The feature's anchor is drawn at (50, 40) while the template starts at about (53, 38), so the
  // peak has to lie away from the window's centre.
  const auto image = test::drawFeature(synthetic, {blob}, 100, 80, {{{50.0, 40.0}}});
  TextureTemplate tpl{fVector2(53.4f, 37.6f), iVector2(4, 5), floatImage(blob)};
  Image<GRAY_32F> response;
  ClmFitter::computeCorrelation(*image, tpl, SearchSize{30, 30, 30, 30}, response);
  // The window: footprint (49, 33) ± 30, 9 + 60 wide.
  EXPECT_EQ(response.size(), iVector2(61, 61));
  int best_x = 0;
  int best_y = 0;
  // The strict comparison keeps the first of equal maxima in row order.
  for (int y = 0; y < response.rows(); ++y)
    for (int x = 0; x < response.cols(); ++x)
      if (at(response, x, y) > at(response, best_x, best_y)) {
        best_x = x;
        best_y = y;
      }
  // Normalised correlation ignores the gain and offset used in drawing, so a perfect match gives 1
  // apart from the rounding to grey levels.
  EXPECT_NEAR(at(response, best_x, best_y), 1.0f, 1e-3f);
  // Response positions stand for anchor positions, not template corners. The window starts at (19,
  // 3) and the matching footprint at (46, 35), so the peak is at (27, 32).
  const dVector2 peak = response.p_from_l(dVector2(50.0, 40.0));
  EXPECT_EQ(peak, dVector2(best_x, best_y));

  // Near the border the window is clipped; narrower than the template, it fails.
  TextureTemplate edge{fVector2(-30.0f, 40.0f), iVector2(4, 5), floatImage(blob)};
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
              ClmFitter::computeCorrelation(*image, edge, SearchSize{30, 30, 30, 30}, response);
            }),
            preconditionFailed("tpl_roi.cols() <= src_roi.cols()"));
  TextureTemplate clipped{fVector2(2.0f, 40.0f), iVector2(4, 5), floatImage(blob)};
  ClmFitter::computeCorrelation(*image, clipped, SearchSize{30, 30, 30, 30}, response);
  // The window runs from column 0 to the footprint's right margin, -2 + 9 + 30.
  EXPECT_EQ(response.cols(), 37 - 9 + 1);
  EXPECT_EQ(response.p_from_l(dVector2(4.0, 0.0)).x(), 0.0) << "window starts at column 0";

  std::vector<std::shared_ptr<Image<GRAY_32F>>> responses;
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
              ClmFitter::computeCorrelations(*image, {tpl, tpl}, {SearchSize{}}, responses);
            }),
            preconditionFailed("texture_templates.size() == search_sizes.size()"));
}

class ClmFitTest : public ::testing::Test
{
protected:
  // The order of these members matters: the model is read from synthetic and the fitter is built
  // on the model, and members are initialised in declaration order.
  test::SyntheticClm synthetic = test::makeSyntheticClm(5, 3, 4);
  std::shared_ptr<const LinearShapeTextureModel> model = read(test::writeClm(synthetic));
  ClmFitter fitter{model};
  ov::image::ImagePyramid pyramid;
  /// The feature's true landmarks in the frame: the reference mean shifted by (40, 30).
  std::vector<dVector2> truth;

  void SetUp() override
  {
    std::vector<std::array<double, 2>> points;
    for (const auto& p : test::referenceMean(synthetic)) {
      points.push_back({p[0] + 40.0, p[1] + 30.0});
      truth.emplace_back(p[0] + 40.0, p[1] + 30.0);
    }
    pyramid.setSourceImage(test::drawFeature(synthetic, synthetic.texture_mean, 240, 180, points));
  }

  // Expects points in the order of truth, no more of them than truth has, and at least one, since
  // the sum is divided by their number.
  double meanError(const std::vector<dVector2>& points) const
  {
    double sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
      sum += (points[i] - truth[i]).length();
    return sum / static_cast<double>(points.size());
  }
};

TEST_F(ClmFitTest, TheSearchersSettingsKeepScaleAndAngleAndLimitTheStep)
{
  EXPECT_EQ(fitter.settings().scale_tolerance, DBL_EPSILON);
  EXPECT_EQ(fitter.settings().rotation_tolerance, DBL_EPSILON);
  EXPECT_EQ(fitter.settings().translation_limit_x, 0.5);
  EXPECT_EQ(fitter.settings().translation_limit_y, 0.5);
  EXPECT_EQ(fitter.shapeLimit(), 3.0);

  ClmFitter::Points points;
  for (const auto& p : test::referenceMean(synthetic))
    points.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]));
  // The feature lies at reference mean + (3, -2) under this transform.
  Similarity2D transform(1.0, Rotation2D(0.0), dVector2(-37.0, -32.0));
  // Four steps of at most 0.5 cover no more than 2 of the 3 pixels in x, so a correction is still
  // due in each iteration and the translation must keep changing.
  for (int iteration = 0; iteration < 4; ++iteration) {
    ClmFitter::Coefficients c;
    ClmFitter::Points refined;
    Similarity2D next;
    fitter.fit(c, pyramid, points, transform, 1, refined, next);
    // One coefficient for each of the 3 shape and 4 texture bases.
    EXPECT_EQ(c.size(), 7u);
    EXPECT_NEAR(next.scale(), 1.0, DBL_EPSILON * 2);
    EXPECT_NEAR(next.rotation().angle(), 0.0, DBL_EPSILON);
    EXPECT_LE(std::abs(next.translation().x() - transform.translation().x()), 0.5 + 1e-12);
    EXPECT_LE(std::abs(next.translation().y() - transform.translation().y()), 0.5 + 1e-12);
    EXPECT_FALSE(next.translation() == transform.translation()) << "the correction is applied";
    // Transform and points are handed on together, since the refined points belong to the
    // reference frame of this iteration.
    transform = next;
    points = refined;
  }
}

TEST_F(ClmFitTest, AFeatureDrawnAwayFromTheStartPointsPullsThemBack)
{
  std::vector<dVector2> start;
  for (const dVector2& p : truth)
    start.push_back(p + dVector2(2.5, -2.0));
  std::vector<dVector2> result;
  fitter.fitFromImagePoints(pyramid, start, result);
  ASSERT_EQ(result.size(), truth.size());
  // The loop stops once the shape stops changing, which the transform's half-pixel steps do
  // not count: a part of the way, not all of it.
  EXPECT_LT(meanError(result), 0.75 * meanError(start));
}

TEST_F(ClmFitTest, AFeatureAtTheStartPointsStaysThere)
{
  std::vector<dVector2> result;
  fitter.fitFromImagePoints(pyramid, truth, result);
  EXPECT_LT(meanError(result), 0.5);

  // Start points without spread have no similarity onto the mean: returned as they were.
  const std::vector<dVector2> flat(5, dVector2(10, 10));
  // The result still holds the previous fit, so equality with flat shows that the early return
  // fills the output too.
  fitter.fitFromImagePoints(pyramid, flat, result);
  EXPECT_EQ(result, flat);
}

} // namespace clm_fitter_test
