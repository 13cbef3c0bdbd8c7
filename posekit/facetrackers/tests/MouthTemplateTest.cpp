/*
 * Follows mouth templates from their creation to the correlation surfaces they yield, using drawn
 * lips on a flat mesh. The initialiser casts the mouth points onto the mesh and keeps the image,
 * pose, head points and normals as one template set. The correlator warps patches of that image to
 * a new head pose and correlates them inside search rectangles, giving one surface per template.
 * The tests also pin down how failures spread: a bad template empties its own surface, a bad index
 * throws and keeps the old set, and mismatched list sizes are fatal.
 */
#include "posekit/facetrackers/MouthTemplateCorrelator.h"
#include "posekit/facetrackers/MouthTemplateInitialiser.h"

#include "FatalTesting.h"
#include "support/DrawnLips.h"

#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace mouth_template_test {

using FaceTrackerPack::MouthTemplateCorrelator;
using FaceTrackerPack::MouthTemplateInitialiser;
using HeadModelPack::MouthV2;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::fatalOf;

// Positions in the list of outer mouth points, one per template. The lists below run parallel to
// it, and the correlator insists on equal lengths.
const std::vector<int> kTrackerIndices{0, 1, 2, 3, 4, 5, 6, 7};
// The last three templates, the lower lip points, get the larger scale, which makes their search
// rectangles 69 rows high instead of 32.
const std::vector<double> kScales{1, 1, 1, 1, 1, 3.5, 3.5, 3.5};
const std::vector<double> kFactors(8, 1.0);
const std::vector<dVector3> kNoOffsets(8, dVector3(0.0, 0.0, 0.0));

/// The 8 outer lip points of the synthetic model's mean, on the mouth surface.
std::vector<dVector3> outerMouthPoints()
{
  const auto model = posekit::test::syntheticMouthShapeModel();
  ov::matrix::dMatrix3x3 M;
  MouthV2::Surface surface;
  // This must come first: it fills M and surface, which the next call needs to carry the mean from
  // model coordinates to head coordinates.
  MouthV2::computeTransform_pca_2_hxy(model->mean(), posekit::test::lipReferencePoints(), M, surface);
  std::vector<dVector3> h;
  MouthV2::pca_shape_2_h_shape(model->mean(), M, surface, h);
  // The outer lip comes first in the shape, so cutting the list to 8 drops the inner lip points.
  h.resize(8);
  return h;
}

// The default member initialisers have built the mesh, the initialiser and the image by the time
// the constructor body runs, so a new Templates already holds a template set for the unturned
// head.
struct Templates
{
  FaceMeshPack::HeadMesh mesh = posekit::test::lipPlaneMesh();
  MouthTemplateInitialiser initialiser;
  std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> image =
      posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), nullptr);

  Templates() { initialiser.initialise(*image, posekit::test::lipHeadPose(), mesh, outerMouthPoints(), kTrackerIndices); }
  // Looks the set up afresh on each call, so it shows the current set after a further initialise.
  // It needs at least one successful initialise, since element 0 is read unchecked.
  const FaceTrackerPack::MouthTemplateSet& set() const { return initialiser.templateSets()[0]; }
  /// The mouth whose outer points are the template head points.
  MouthV2 trueMouth() const
  {
    return MouthV2(*posekit::test::syntheticMouthShapeModel(),
                   std::vector<dVector3>(set().headPoints().begin(), set().headPoints().end()));
  }
};

TEST(MouthTemplateInitialiser, TemplatesLieOnTheMeshUnderTheirProjectedMouthPoints)
{
  Templates t;
  EXPECT_EQ(t.initialiser.numMouthTemplates(), 8);
  const auto& set = t.set();
  ASSERT_EQ(set.headPoints().size(), 8u);
  ASSERT_EQ(set.normals().size(), 8u);
  EXPECT_EQ(set.image().size(), t.image->size());
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(set.headPoints()[i][2], posekit::test::lipPlaneZ(), 1e-12) << i;
    // Going back through the stored pose and image must land on the stored centre, which ties head
    // point, pose and centre together.
    const dVector2 back = set.image().p_from_w(set.pose().transformPoint(set.headPoints()[i]));
    EXPECT_NEAR(back[0], set.centres()[i][0], 1e-6) << i;
    EXPECT_NEAR(back[1], set.centres()[i][1], 1e-6) << i;
    // The plane's normal runs along z; its sign is left open.
    EXPECT_NEAR(std::fabs(set.normals()[i][2]), 1.0, 1e-12) << i;
  }
  // The centre is the projection of the mouth point itself, not of the mesh point found from it,
  // hence the much tighter tolerance here.
  const dVector2 projected =
      t.image->p_from_w(posekit::test::lipHeadPose().transformPoint(outerMouthPoints()[2]));
  EXPECT_NEAR(set.centres()[2][0], projected[0], 1e-12);
  EXPECT_NEAR(set.centres()[2][1], projected[1], 1e-12);
}

TEST(MouthTemplateInitialiser, SecondInitialisationReplacesTheOnlySet)
{
  Templates t;
  const auto pose = posekit::test::lipHeadPose(0.2);
  const auto image = posekit::test::drawnLipsImage(pose, nullptr);
  // Three indices instead of eight, out of order, and a different pose: the count of 3 and the new
  // pose below show that nothing of the first set is left.
  t.initialiser.initialise(*image, pose, t.mesh, outerMouthPoints(), {2, 6, 0});
  ASSERT_EQ(t.initialiser.templateSets().size(), 1u);
  EXPECT_EQ(t.initialiser.numMouthTemplates(), 3);
  EXPECT_EQ(t.set().pose(), pose);
  EXPECT_EQ(*t.set().image().rowPointer(100), *image->rowPointer(100));
  EXPECT_EQ(MouthTemplateInitialiser().numMouthTemplates(), 0);
}

TEST(MouthTemplateInitialiser, RayMissingTheMeshGivesTheHeadOrigin)
{
  Templates t;
  std::vector<dVector3> points = outerMouthPoints();
  points[3] = dVector3(0.2, -0.07, -0.03); // beside the mesh
  t.initialiser.initialise(*t.image, posekit::test::lipHeadPose(), t.mesh, points, kTrackerIndices);
  // A missed ray raises no error. The entry stays in the list as the origin, so the other
  // templates keep their indices.
  EXPECT_EQ(t.set().headPoints()[3], dVector3(0.0, 0.0, 0.0));
  EXPECT_NE(t.set().headPoints()[2], dVector3(0.0, 0.0, 0.0));
}

TEST(MouthTemplateInitialiser, IndexOutsideTheMouthPointsIsARangeError)
{
  Templates t;
  // 8 is one past the last mouth point and -1 lies before the first. The bad index sits at
  // position 5, behind five good ones.
  for (const int bad : {8, -1}) {
    std::vector<int> indices = kTrackerIndices;
    indices[5] = bad;
    try {
      // The pose differs from the constructor's, so the check after the catch can tell whether the
      // old set was replaced.
      t.initialiser.initialise(*t.image, posekit::test::lipHeadPose(0.3), t.mesh, outerMouthPoints(), indices);
      ADD_FAILURE() << bad << ": nothing thrown";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    EXPECT_EQ(t.set().pose(), posekit::test::lipHeadPose()) << "the old set stays";
  }
}

TEST(MouthTemplateCorrelator, DefaultSearchRectanglesAreThirtyTwoWideAndThirtyTwoOrSixtyNineHigh)
{
  Templates t;
  MouthTemplateCorrelator correlator;
  std::vector<MouthTemplateCorrelator::SurfacePtr> surfaces;
  correlator.correlateMouthTemplates(t.initialiser, t.set().pose(), *t.image, kScales, kFactors,
                                     kNoOffsets, t.trueMouth(), surfaces, true);
  ASSERT_EQ(surfaces.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    // For height 32 the range is (15, 15) and the surface 16 by 16; for 69 it is (15, 69 - 32 + 15
    // = 52) and the surface 16 by 53, since a 17 pixel template fits in 69 - 17 + 1 = 53
    // positions.
    const int height = i < 5 ? 32 : 69;
    EXPECT_EQ(correlator.searchRanges()[i], ov::vector::iVector2(15, height - 32 + 15)) << i;
    // The surface holds one value per template position inside the rectangle.
    EXPECT_EQ(surfaces[i]->size(), ov::vector::iVector2(32 - 17 + 1, height - 17 + 1)) << i;
  }
}

/// Where surface i peaks, and where it is sampled for the lens point l.
struct PeakAndSample
{
  ov::vector::iVector2 peak;
  dVector2 sample;
};

// Searches the whole surface for its largest value. Ties go to the first one in row order, and the
// peak stays at (0, 0) if no value exceeds the starting -2, as on an empty surface.
PeakAndSample peakAndSample(const MouthTemplateCorrelator::Surface& s, const dVector2& l)
{
  PeakAndSample r{{0, 0}, s.p_from_l(l)};
  float best = -2.0f;
  for (int y = 0; y < s.rows(); ++y)
    for (int x = 0; x < s.cols(); ++x) {
      const float v = reinterpret_cast<const float*>(s.rowPointer(y))[x];
      if (v > best) {
        best = v;
        r.peak = ov::vector::iVector2(x, y);
      }
    }
  return r;
}

TEST(MouthTemplateCorrelator, SurfacesPeakAtTheTrueMouthPointsUnderATurnedHead)
{
  Templates t;
  struct Case
  {
    double yaw;
    dVector3 shift;
  };
  for (const Case& c : {Case{0.0, {0.0, 0.0, 0.0}}, Case{0.15, {0.004, -0.003, 0.0}},
                        Case{-0.2, {-0.003, 0.002, 0.0}}}) {
    // The templates come from the unturned head, so the second and third cases need the warp to
    // the new pose before the patches match.
    const auto pose = posekit::test::lipHeadPose(c.yaw, c.shift);
    const auto image = posekit::test::drawnLipsImage(pose, nullptr);
    MouthTemplateCorrelator correlator;
    std::vector<MouthTemplateCorrelator::SurfacePtr> surfaces;
    correlator.correlateMouthTemplates(t.initialiser, pose, *image, kScales, kFactors, kNoOffsets,
                                       t.trueMouth(), surfaces, false);
    for (std::size_t i = 0; i < 8; ++i) {
      // This must stop the test, because an empty surface would report a peak at (0, 0) and make
      // the comparison below meaningless.
      ASSERT_FALSE(surfaces[i]->rect().isEmpty()) << "yaw " << c.yaw << " template " << i;
      // The true position goes from head to world to lens coordinates. The surface has its own
      // chain from lens to pixels, so the sample can be compared with the peak directly.
      const dVector2 l = image->transformChain().l_from_w(pose.transformPoint(t.set().headPoints()[i]));
      const PeakAndSample ps = peakAndSample(*surfaces[i], l);
      EXPECT_LE(std::fabs(ps.sample[0] - ps.peak[0]), 1.0) << "yaw " << c.yaw << " template " << i;
      EXPECT_LE(std::fabs(ps.sample[1] - ps.peak[1]), 1.0) << "yaw " << c.yaw << " template " << i;
    }
  }
}

TEST(MouthTemplateCorrelator, FailedTemplateOrRectangleEmptiesOnlyItsSurface)
{
  Templates t;
  struct Case
  {
    const char* what;
    std::size_t broken;
    std::vector<dVector3> offsets = kNoOffsets;
    std::vector<double> factors = kFactors;
  };
  std::vector<Case> cases(3);
  // Assigning a braced pair replaces the whole Case, so offsets and factors return to their
  // neutral defaults before one entry is changed.
  cases[0] = {"search rectangle beside the image", 3};
  cases[0].offsets[3] = dVector3(0.3, 0.0, 0.0);
  cases[1] = {"search rectangle over the image's edge", 6};
  cases[1].offsets[6] = dVector3(0.0, -0.2, 0.0);
  cases[2] = {"template of no pixels", 1};
  cases[2].factors[1] = 0.0;
  for (const Case& c : cases) {
    MouthTemplateCorrelator correlator;
    std::vector<MouthTemplateCorrelator::SurfacePtr> surfaces;
    correlator.correlateMouthTemplates(t.initialiser, t.set().pose(), *t.image, kScales, c.factors,
                                       c.offsets, t.trueMouth(), surfaces, false);
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(surfaces[i]->rect().isEmpty(), i == c.broken) << c.what << ", template " << i;
  }
}

TEST(MouthTemplateCorrelator, GeometryErrorLeavesThatWarpedTemplateEmpty)
{
  Templates t;
  MouthTemplateCorrelator correlator;
  std::vector<dVector3> normals = t.set().normals();
  // A zero normal defines no plane, so the warp fails for template 4 alone. The list is a copy,
  // and the set itself stays intact.
  normals[4] = dVector3(0.0, 0.0, 0.0); // no plane to warp on
  std::vector<std::shared_ptr<MouthTemplateCorrelator::Image>> warped;
  const auto pose = posekit::test::lipHeadPose(0.1);
  correlator.warpTemplates(t.set().image(), *t.image, t.set().pose(), pose, t.set().headPoints(),
                           normals, kFactors, warped, false);
  ASSERT_EQ(warped.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(warped[i]->size(), i == 4 ? ov::vector::iVector2(0, 0) : ov::vector::iVector2(17, 17)) << i;
  // A warped template's chain takes its head point to the template centre (8, 8).
  const dVector2 centre = warped[2]->p_from_w(t.set().pose().transformPoint(t.set().headPoints()[2]));
  EXPECT_NEAR(centre[0], 8.0, 1e-6);
  EXPECT_NEAR(centre[1], 8.0, 1e-6);
  // ... and its centre pixel shows what the template image shows there.
  for (const std::size_t i : {0u, 2u, 6u}) {
    const dVector2 D = t.set().image().p_from_w(t.set().pose().transformPoint(t.set().headPoints()[i]));
    const int x = static_cast<int>(std::floor(D[0]));
    const int y = static_cast<int>(std::floor(D[1]));
    const double a = D[0] - x;
    const double b = D[1] - y;
    const auto at = [&](int u, int v) { return double(t.set().image().rowPointer(v)[u]); };
    // Bilinear mix of the four pixels around D, with whole coordinates at pixel centres. For D =
    // (10.25, 20.5), a is 0.25 and b is 0.5, so pixel (10, 20) weighs 0.75 * 0.5 = 0.375 and pixel
    // (11, 20) weighs 0.125.
    const double expected = (at(x, y) * (1 - a) + at(x + 1, y) * a) * (1 - b) +
                            (at(x, y + 1) * (1 - a) + at(x + 1, y + 1) * a) * b;
    EXPECT_NEAR(warped[i]->rowPointer(8)[8], expected, 1.0) << i;
  }
  std::vector<MouthTemplateCorrelator::SurfacePtr> surfaces;
  // The empty template 4 is passed on as it is: it has to yield an empty surface and not upset its
  // neighbours.
  correlator.correlateTemplates(*t.image, warped, pose, t.set().headPoints(), kNoOffsets, kScales,
                                surfaces, false);
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(surfaces[i]->rect().isEmpty(), i == 4) << i;
}

TEST(MouthTemplateCorrelator, SizePreconditionsFailWithTheirTexts)
{
  Templates t;
  MouthTemplateCorrelator correlator;
  std::vector<MouthTemplateCorrelator::SurfacePtr> surfaces;
  // Seven null pointers. The expected texts require the sizes to be checked before an entry is
  // used.
  std::vector<std::shared_ptr<MouthTemplateCorrelator::Image>> warped(7);
  const std::vector<dVector3>& points = t.set().headPoints();
  const std::vector<double> seven(7, 1.0);
  const std::vector<dVector3> seven_offsets(7, dVector3(0.0, 0.0, 0.0));
  struct Case
  {
    std::function<void()> call;
    const char* message;
  };
  // The order matters, because the calls share warped: the failing warpTemplates must leave it at
  // seven entries for the two calls after it. The last call passes seven points to get past the
  // check against warped and reach the one against the eight offsets.
  const Case cases[] = {
      {[&] { correlator.correlateMouthTemplates(t.initialiser, t.set().pose(), *t.image, seven, kFactors, kNoOffsets, t.trueMouth(), surfaces, false); },
       "Precondition failure: mouth_template_initialiser.numMouthTemplates() == (int)search_region_scales.size()"},
      {[&] { correlator.correlateMouthTemplates(t.initialiser, t.set().pose(), *t.image, kScales, kFactors, seven_offsets, t.trueMouth(), surfaces, false); },
       "Precondition failure: mouth_template_initialiser.numMouthTemplates() == (int)h_template_offsets.size()"},
      {[&] { correlator.warpTemplates(*t.image, *t.image, t.set().pose(), t.set().pose(), points, seven_offsets, kFactors, warped, false); },
       "Precondition failure: h_points.size() == h_normals.size()"},
      {[&] { correlator.correlateTemplates(*t.image, warped, t.set().pose(), points, kNoOffsets, kScales, surfaces, false); },
       "Precondition failure: h_points.size() == warped_templates.size()"},
      {[&] { correlator.correlateTemplates(*t.image, warped, t.set().pose(), seven_offsets, kNoOffsets, kScales, surfaces, false); },
       "Precondition failure: h_points.size() == h_template_offsets.size()"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fatalOf(c.call).message, c.message);
  // Without a template set nothing happens.
  std::vector<MouthTemplateCorrelator::SurfacePtr> untouched(2);
  // None of the lists matches a count of 0, so returning without a fatal error shows that the
  // empty initialiser is handled before the size checks. The surfaces keep their old length too.
  correlator.correlateMouthTemplates(MouthTemplateInitialiser(), t.set().pose(), *t.image, seven, kFactors,
                                     kNoOffsets, t.trueMouth(), untouched, false);
  EXPECT_EQ(untouched.size(), 2u);
}

} // namespace mouth_template_test
