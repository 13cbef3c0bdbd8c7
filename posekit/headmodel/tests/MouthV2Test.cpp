/*
 * Checks how a mouth's 14 PCA points and 14 head points are derived from each other, through a 3x3
 * matrix for x and y and a curved surface for depth. The tests enter from both sides: from a head
 * shape, where the constructor finds the surface and the PCA shape, and from a PCA shape with a
 * matrix and surface given or fitted to reference corners. Small fixtures supply the shapes and a
 * three-mode model, and failed conditions are observed through the text of the exception.
 */
#include "posekit/headmodel/MouthV2.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace mouth_v2_test {

using HeadModelPack::MouthV2;
using ov::vector::dVector2;
using ov::vector::dVector3;
using Model = HeadModelPack::LinearShapeModel<dVector2>;

constexpr double kMaxDouble = std::numeric_limits<double>::max();

/// A 14-point PCA shape with open lips. The default matrix turns both axes over: corner 0
/// at positive PCA x lands at negative head x, the upper lip at negative PCA y above the lower.
std::vector<dVector2> openPcaShape()
{
  // The order matters: 0 to 7 run round the outer lip with corners 0 and 4, 8 to 10 along the
  // upper inner lip, 11 to 13 back along the lower one. Inner point 8 + k therefore faces 13 - k.
  return {{0.32, 0.0},   {0.16, -0.12},  {0.0, -0.15},  {-0.16, -0.12}, {-0.32, 0.0},
          {-0.16, 0.14}, {0.0, 0.18},    {0.16, 0.14},  {0.12, -0.04},  {0.0, -0.05},
          {-0.12, -0.04}, {-0.12, 0.05}, {0.0, 0.06},   {0.12, 0.05}};
}

Model shapeModel()
{
  // Each mode moves one point: corner 0 along x, then points 2 and 6 along y.
  std::vector<std::vector<dVector2>> bases(3, std::vector<dVector2>(14, dVector2(0.0, 0.0)));
  bases[0][0] = dVector2(1.0, 0.0);
  bases[1][2] = dVector2(0.0, 1.0);
  bases[2][6] = dVector2(0.0, 1.0);
  return Model(openPcaShape(), bases);
}

std::string fatalMessageOf(const std::function<void()>& call)
{
  // Another exception type passes through and fails the test. The text returned when nothing is
  // thrown equals no expected message, so a missing failure shows as a mismatch.
  try {
    call();
  } catch (const Debug::FatalProgramError& e) {
    return e.message();
  }
  return "(nothing thrown)";
}

void expectNear(const dVector3& a, const dVector3& b, double tolerance = 1e-12)
{
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_NEAR(a[k], b[k], tolerance) << "component " << k;
}

/// An 8-point outer lip in the head frame, as a head model would give it.
std::vector<dVector3> outerHeadShape()
{
  return {{-0.025, -0.066, -0.02}, {-0.012, -0.058, -0.03}, {0.0, -0.056, -0.032},
          {0.012, -0.058, -0.03},  {0.025, -0.066, -0.02},  {0.012, -0.076, -0.03},
          {0.0, -0.079, -0.032},   {-0.012, -0.076, -0.03}};
}

TEST(MouthV2, HeadShapeOfEightPointsClosesTheInnerLipsOnTheOuterMidpoints)
{
  const MouthV2 mouth(shapeModel(), outerHeadShape());
  const std::vector<dVector3>& h = mouth.hShape();
  ASSERT_EQ(h.size(), 14u);
  const std::vector<dVector3> outer = outerHeadShape();
  // Facing upper and lower outer points. Points 1 and 7 give (-0.012, -0.067, -0.03), which both
  // inner points 8 and 13 must take.
  const unsigned pairs[3][2] = {{1, 7}, {2, 6}, {3, 5}};
  for (unsigned k = 0; k < 3; ++k) {
    const dVector3 mid = (outer[pairs[k][0]] + outer[pairs[k][1]]) * 0.5;
    expectNear(h[8 + k], mid);
    expectNear(h[13 - k], mid);
  }
  EXPECT_EQ(mouth.hNormals().size(), 14u);
  EXPECT_EQ(mouth.pcaShape().size(), 14u);
  EXPECT_EQ(mouth.coefficients().size(), 3u);
  EXPECT_EQ(mouth.score(), kMaxDouble);
  // The PCA shape maps back onto the head x, y through the default matrix.
  std::vector<dVector3> back;
  // Depth is not compared below, because the surface need not pass through the given points. At
  // point 2 the surface formula gives about -0.02 - 0.01 / 2.747 = -0.0236, while the head shape
  // has -0.032.
  MouthV2::pca_shape_2_h_shape(mouth.pcaShape(), mouth.pca_2_hxy(), mouth.surface(), back);
  for (unsigned i = 0; i < 14; ++i) {
    EXPECT_NEAR(back[i][0], h[i][0], 1e-12);
    EXPECT_NEAR(back[i][1], h[i][1], 1e-12);
  }
}

TEST(MouthV2, HeadShapeConstructorRefusesOtherSizes)
{
  // Accepted sizes are 8 and 14; these lie below, between and above them. The expected text
  // repeats the checked expression, so rewording the condition breaks the test.
  for (const std::size_t size : {0u, 7u, 12u, 15u}) {
    const std::vector<dVector3> h(size, dVector3(0.01, -0.06, -0.03));
    EXPECT_EQ(fatalMessageOf([&] { MouthV2 mouth(shapeModel(), h); }),
              "Precondition failure: h_shape.size() == numOuterPoints() || h_shape.size() == "
              "numOuterPoints() + numInnerPoints()")
        << size << " points";
  }
}

TEST(MouthV2, HeadShapeConstructorPutsTheSurfaceThroughTheCorners)
{
  const MouthV2 mouth(shapeModel(), outerHeadShape());
  const dVector3 c0 = outerHeadShape()[0];
  const dVector3 c4 = outerHeadShape()[4];
  // The surface is fitted at the corners' mean position: here x = 0 and y = -0.066, so the term in
  // x vanishes and y0 alone has to bring the depth to -0.02.
  const double x = 0.5 * (c0[0] + c4[0]);
  const double y = 0.5 * (c0[1] + c4[1]);
  const MouthV2::Surface& s = mouth.surface();
  EXPECT_DOUBLE_EQ(s.tan_angle, std::tan(1.2217304763960306));
  EXPECT_NEAR(25 * x * x - 0.035587 - (y - s.y0) / s.tan_angle, 0.5 * (c0[2] + c4[2]), 1e-12);
}

TEST(MouthV2, InvertedInnerPairClosesAllThreeAtTheirMidpoints)
{
  std::vector<dVector2> open_pca = openPcaShape();
  std::vector<dVector3> open;
  MouthV2::pca_shape_2_h_shape(open_pca, MouthV2::defaultTransform(), MouthV2().surface(), open);
  for (unsigned k = 0; k < 3; ++k)
    ASSERT_GT(open[8 + k][1], open[13 - k][1]) << "the fixture's lips must be open";
  // Taken before the swap, yet valid after it: exchanging the two points leaves their midpoint
  // where it was.
  const dVector3 open_mid9 = (open[9] + open[12]) * 0.5;
  // Point 12 (lower middle inner) mapped above point 9 (upper middle inner); the other two
  // pairs stay open.
  std::vector<dVector2> pca = open_pca;
  std::swap(pca[9], pca[12]);
  std::vector<dVector3> h;
  MouthV2::pca_shape_2_h_shape(pca, MouthV2::defaultTransform(), MouthV2().surface(), h);
  ASSERT_EQ(h.size(), 14u);
  // Compared exactly, since both points of a closed pair must hold the same value, not just nearly
  // the same.
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_EQ(h[8 + k][0], h[13 - k][0]);
    EXPECT_EQ(h[8 + k][1], h[13 - k][1]);
    EXPECT_EQ(h[8 + k][2], h[13 - k][2]);
  }
  // The open pairs (8, 13) and (10, 11) close at their own midpoints.
  expectNear(h[8], (open[8] + open[13]) * 0.5);
  expectNear(h[10], (open[10] + open[11]) * 0.5);
  expectNear(h[9], open_mid9);
  // An open shape stays as computed.
  EXPECT_NE(open[8][1], open[13][1]);
}

TEST(MouthV2, PcaShapeOfFewerThanFourteenPointsFails)
{
  std::vector<dVector3> h;
  std::vector<dVector2> pca = openPcaShape();
  // One point short. The message names h_shape, the output, and is a condition rather than a
  // precondition; the constructor taking a PCA shape fails with the same text.
  pca.resize(13);
  EXPECT_EQ(fatalMessageOf([&] {
              MouthV2::pca_shape_2_h_shape(pca, MouthV2::defaultTransform(), MouthV2().surface(), h);
            }),
            "Condition failure: h_shape.size() >= 14");
  EXPECT_EQ(fatalMessageOf([&] {
              MouthV2 mouth({}, pca, MouthV2::defaultTransform(), MouthV2().surface());
            }),
            "Condition failure: h_shape.size() >= 14");
}

TEST(MouthV2, DefaultMatrixMapsPcaOriginToTheHeadMouthCentre)
{
  // With all points at the origin, only the matrix's translation is left in x and y.
  std::vector<dVector3> h;
  MouthV2::pca_shape_2_h_shape(std::vector<dVector2>(14, dVector2(0.0, 0.0)),
                               MouthV2::defaultTransform(), MouthV2().surface(), h);
  EXPECT_NEAR(h[0][0], 0.0006, 1e-15);
  EXPECT_NEAR(h[0][1], -0.066, 1e-15);
  const MouthV2 mouth;
  EXPECT_EQ(mouth.score(), kMaxDouble);
  EXPECT_DOUBLE_EQ(mouth.surface().tan_angle, std::tan(1.2217304763960306));
  EXPECT_EQ(mouth.surface().y0, 0.0);
  EXPECT_TRUE(mouth.hShape().empty());
}

TEST(MouthV2, TransformFitsTheReferenceMouthCorners)
{
  // The last two references are the mouth corners, to be met by PCA points 0 and 4. Two point
  // pairs fix the four values of a 2D similarity (scale, angle, shift), so both corners fit to
  // rounding.
  const std::vector<dVector3> refs{{-0.03, 0.03, 0.0},    {-0.01, 0.03, 0.0},   {0.01, 0.03, 0.0},
                                   {0.03, 0.03, 0.0},     {-0.024, -0.07, -0.015},
                                   {0.026, -0.068, -0.019}};
  ov::matrix::dMatrix3x3 M;
  MouthV2::Surface surface;
  MouthV2::computeTransform_pca_2_hxy(openPcaShape(), refs, M, surface);
  const MouthV2 mouth({}, openPcaShape(), M, surface);
  const std::vector<dVector3>& h = mouth.hShape();
  EXPECT_NEAR(h[0][0], refs[4][0], 1e-15);
  EXPECT_NEAR(h[0][1], refs[4][1], 1e-15);
  EXPECT_NEAR(h[4][0], refs[5][0], 1e-15);
  EXPECT_NEAR(h[4][1], refs[5][1], 1e-15);
  // At the corners' mean height, above corner 0's x, the surface has the corners' mean depth.
  const double y = 0.5 * (refs[4][1] + refs[5][1]);
  // The x used is corner 0's, -0.024, not the corners' mean as in the head shape constructor. The
  // term in x is then 25 * 0.000576 = 0.0144 and must be made up for by y0.
  const double x = h[0][0];
  EXPECT_NEAR(25 * x * x - 0.035587 - (y - surface.y0) / surface.tan_angle,
              0.5 * (refs[4][2] + refs[5][2]), 1e-15);
  // A last row of 0, 0, 1 keeps the map affine, so no division is needed after it.
  EXPECT_EQ(M(2, 0), 0.0);
  EXPECT_EQ(M(2, 1), 0.0);
  EXPECT_EQ(M(2, 2), 1.0);
}

TEST(MouthV2, TransformOfCoincidentCornersIsACheckFailure)
{
  std::vector<dVector2> pca = openPcaShape();
  pca[4] = pca[0];
  const std::vector<dVector3> refs(6, dVector3(0.01, -0.07, -0.02));
  ov::matrix::dMatrix3x3 M;
  MouthV2::Surface surface;
  // This failure has its own exception type, which fatalMessageOf would not catch. Corners at zero
  // distance define no scale or angle, so the similarity cannot be computed.
  try {
    MouthV2::computeTransform_pca_2_hxy(pca, refs, M, surface);
    FAIL() << "nothing thrown";
  } catch (const ov::debug::detail::CheckconditionException& e) {
    EXPECT_NE(std::string(e.what()).find("Checkcondition failed: computeSimilarity2D2Points("
                                         "pca_mouth_corners, hxy_mouth_corners, sRt)"),
              std::string::npos)
        << e.what();
  }
}

TEST(MouthV2, NormalsFaceMinusZAndFollowTheSideOfX)
{
  struct Case
  {
    double x;
    dVector3 normal;
  };
  // The surface's slope along x is the derivative of 25x², 50x, and the normal is (50x, 0, -1)
  // over its length. At x = 0.02 the slope is 1, giving a = 1 / sqrt(2), about 0.707.
  const double a = 50 * 0.02 / std::sqrt(1 + 1.0);
  const Case cases[] = {
      {0.0, {0.0, 0.0, -1.0}},        // the limit of the formula at x = 0
      {0.02, {a, 0.0, -a}},           // slope 1 at x = 0.02
      {-0.02, {-a, 0.0, -a}},
      {-0.001, {-0.05 / std::sqrt(1.0025), 0.0, -1.0 / std::sqrt(1.0025)}},
  };
  for (const Case& c : cases) {
    // Coinciding points put all 14 points at one x, so each normal must equal the case's. Their y
    // part is exactly 0 although the surface also slopes along y.
    std::vector<dVector3> h(8, dVector3(c.x, -0.07, -0.03));
    const MouthV2 mouth(shapeModel(), h);
    for (const dVector3& n : mouth.hNormals()) {
      expectNear(n, c.normal);
      EXPECT_EQ(n[1], 0.0);
      EXPECT_LT(n[2], 0.0);
    }
  }
}

TEST(MouthV2, TranslatedShapesAddTheHeadOffset)
{
  MouthV2 mouth(shapeModel(), outerHeadShape());
  mouth.setHOffset(dVector2(0.001, -0.002));
  // Set to large values so that it would show if it leaked into the head shapes, which must move
  // by the head offset alone.
  mouth.setPcaOffset(dVector2(3.0, 4.0));
  std::vector<dVector3> all;
  // Deliberately the wrong size: the call must resize it to eight.
  std::vector<dVector3> outer(3);
  mouth.translatedHShape(all);
  mouth.translatedOuterHShape(outer);
  ASSERT_EQ(all.size(), 14u);
  ASSERT_EQ(outer.size(), 8u);
  for (unsigned i = 0; i < 14; ++i) {
    expectNear(all[i], mouth.hShape()[i] + dVector3(0.001, -0.002, 0.0));
    if (i < 8)
      expectNear(outer[i], all[i]);
  }
  std::vector<dVector2> moved;
  mouth.translatePcaPoints({{1.0, 1.0}, {0.0, -1.0}}, moved);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1], dVector2(3.0, 3.0));
}

TEST(MouthV2, SetHShapeKeepsMatrixSurfaceScoreAndOffsets)
{
  ov::matrix::dMatrix3x3 M(-0.08, 0.0, 0.001, 0.0, -0.08, -0.07, 0.0, 0.0, 1.0);
  MouthV2 mouth({0.1, 0.2, 0.3}, openPcaShape(), M, MouthV2::Surface{1.5, -0.01});
  mouth.setScore(4.5);
  mouth.setPcaOffset(dVector2(1.0, 2.0));
  mouth.setHOffset(dVector2(0.003, 0.004));
  std::vector<dVector3> h = mouth.hShape();
  for (dVector3& p : h)
    p[1] -= 0.01;
  // Unlike the constructor from a head shape, this must not refit the surface or reset the score;
  // only the shapes and what follows from them may change.
  mouth.setHShape(shapeModel(), h);
  EXPECT_EQ(mouth.pca_2_hxy(), M);
  EXPECT_EQ(mouth.surface().tan_angle, 1.5);
  EXPECT_EQ(mouth.surface().y0, -0.01);
  EXPECT_EQ(mouth.score(), 4.5);
  EXPECT_EQ(mouth.pcaOffset(), dVector2(1.0, 2.0));
  EXPECT_EQ(mouth.hOffset(), dVector2(0.003, 0.004));
  EXPECT_EQ(mouth.hShape().size(), 14u);
  // The PCA shape follows the new points through the kept matrix: y down by 0.01 is PCA y
  // up by 0.01 / 0.08.
  EXPECT_NEAR(mouth.pcaShape()[2][1], openPcaShape()[2][1] + 0.125, 1e-12);
}

TEST(MouthV2, MouthFacingTheCameraHasSmallIncidenceAnglesInItsMiddle)
{
  ov::image::coords::ImageTransformChain chain(
      ov::image::coords::LensParameters(600, 600, 319.5, 239.5, 0, 0, 640, 480));
  // The head 0.5 m in front of the camera, its -z axis (the normals' side) towards it.
  const ov::projgeom::Euclidean3D<double> pose(ov::projgeom::RotationQuaternion<double>(),
                                               dVector3(0.0, 0.066, 0.5));
  const MouthV2 mouth(shapeModel(), outerHeadShape());
  std::vector<double> angles;
  mouth.incidenceAngles(chain, pose, angles);
  ASSERT_EQ(angles.size(), 14u);
  // These points have x = 0 and a normal along -z, so the angle comes from their height alone. The
  // largest is point 6: 0.013 below the camera axis at depth 0.468, about 0.028.
  for (const unsigned i : {2u, 6u, 9u, 12u})
    EXPECT_LT(angles[i], 0.05) << "point " << i;
  // Corner 0 (x = -0.025, on the camera's height, 0.48 m away) has its normal turned by
  // atan(50 · 0.025) towards -x, and the camera lies atan(0.025 / 0.48) towards +x.
  EXPECT_NEAR(angles[0], std::atan(1.25) + std::atan(0.025 / 0.48), 1e-9);
  std::vector<dVector2> projected;
  mouth.projectHShape(chain, pose, projected);
  EXPECT_NEAR(projected[2][0], 319.5, 1.0);
}

} // namespace mouth_v2_test
