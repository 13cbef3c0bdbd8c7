// The engine overlay processor and its overlayer on frames of one camera: the state
// text, what a tracked face gets in which layer, the landmark switches, the colours by
// face, the face models, the eye curves and the jaw, mesh fitting failures, and the
// layers painted into a picture.

#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/EngineOverlayer.h"

#include "posekit/engines/tests/outputs/OverlayFrames.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/HeadModelDataUtils.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/videopipe/Overlay3DCoordinateFrame.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayPolygon.h"
#include "posekit/videopipe/OverlayPolyline.h"
#include "posekit/videopipe/OverlayText.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <set>

namespace engine_overlay_test {

using engines_test::addFace;
using engines_test::cameraFrame;
using engines_test::facingPose;
using engines_test::landmarkPositions;
using ov::engine::EngineOverlayer;
using ov::engine::FaceMaskMeshPoints;
using ov::vector::dVector3;
using ov::vector::fVector2;

// Opaque colours in Qt's 0xAARRGGBB order, the form in which QColor::rgba() and QImage::pixel()
// return them, so they compare directly.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kYellow = 0xFFFFFF00;

// Makes processVideoData callable from the tests, so they can hand over one frame at a time and
// look at its layers straight after, without a running pipe.
class TestedProcessor : public ov::engine::EngineOverlayProcessor
{
public:
  using EngineOverlayProcessor::EngineOverlayProcessor;
  using EngineOverlayProcessor::processVideoData;
};

// One processor serves a whole test and remembers faces from frame to frame. Several tests rely on
// that memory, so the order in which they pass frames is part of what they check.
class EngineOverlayTest : public ::testing::Test
{
protected:
  videoLib::OverlayData& layer(const std::shared_ptr<VideoPipePack::VideoData>& item, int n)
  {
    // The frames have one camera, number 0; n is the overlay layer. The reference is to the item's
    // own layer, so a test can also put something into it before processing.
    return item->sharedItem(0, n);
  }
  const ov::image::ImageBase& image(const std::shared_ptr<VideoPipePack::VideoData>& item)
  {
    return *item->videoFrame(0).sourceImage().sourceImage();
  }
  const videoLib::OverlayText& stateText(const std::shared_ptr<VideoPipePack::VideoData>& item)
  {
    // A wrong count is reported but does not stop the test. The cast to a reference then throws
    // std::bad_cast if the object is no text.
    EXPECT_EQ(layer(item, 2).size(), 1u);
    return dynamic_cast<const videoLib::OverlayText&>(*layer(item, 2).objectAt(0));
  }
  /// The lens-image point of a head point of the face at the pose.
  fVector2 projected(const std::shared_ptr<VideoPipePack::VideoData>& item,
                     const ov::projgeom::Euclidean3D<double>& pose, const dVector3& h)
  {
    // The pose takes the head point into the world first, then the image's transform chain takes
    // it into the lens image, the coordinates overlays are placed in. The result is narrowed to
    // float like the overlay points it is compared with.
    const ov::vector::dVector2 l = image(item).transformChain().l_from_w(pose.transformPoint(h));
    return fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
  }

  testing_support::FakeVideoPipe pipe;
  TestedProcessor processor{pipe};
};

TEST_F(EngineOverlayTest, TheStateTextNamesTheTrackersStateAtTheTopRight)
{
  struct Case
  {
    std::int32_t state;
    const char* text;
    QRgb colour;
  };
  // Searching is yellow and tracking green; the other states are red, including 0, which has no
  // text of its own.
  const Case cases[] = {{-1, "HT: Invalid", kRed}, {1, "HT: BControl", kRed}, {2, "HT: Init", kRed},
                        {3, "HT: Search", kYellow}, {4, "HT: Track", kGreen}, {0, "", kRed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const auto item = cameraFrame(1, c.state);
    processor.processVideoData(item);
    const videoLib::OverlayText& text = stateText(item);
    EXPECT_EQ(text.text(), c.text);
    EXPECT_EQ(text.colour().rgba(), c.colour);
    // Overlay positions are lens-image coordinates, so the pixel (630, 25) has to be converted
    // before it is compared.
    const ov::vector::dVector2 at = image(item).l_from_p(ov::vector::dVector2(630, 25));
    EXPECT_FLOAT_EQ(text.style().position.x(), static_cast<float>(at.x()));
    EXPECT_FLOAT_EQ(text.style().position.y(), static_cast<float>(at.y()));
    EXPECT_EQ(text.style().horizontalAlignment, 1);
    EXPECT_EQ(text.style().verticalAlignment, 0);
    EXPECT_EQ(text.style().fontSize, 0);
    EXPECT_FALSE(text.style().background);
  }

  // Once two faces are kept every state is yellow.
  const auto two = cameraFrame(2);
  addFace(*two->engineOutputData(), 1, facingPose(-0.1));
  addFace(*two->engineOutputData(), 2, facingPose(0.1));
  processor.processVideoData(two);
  // This frame has no face and state 4, which gave green above. Yellow can therefore only come
  // from the two faces remembered from the frame before.
  const auto next = cameraFrame(3, 4);
  processor.processVideoData(next);
  EXPECT_EQ(stateText(next).colour().rgba(), kYellow);
}

TEST_F(EngineOverlayTest, ATrackedFaceGetsItsFrameMaskAndLandmarksAndAnUntrackedOneOnlyTheText)
{
  const auto tracked = cameraFrame(1);
  addFace(*tracked->engineOutputData(), 1, facingPose());
  // A cross put in beforehand stands for leftovers in the layer; processing has to remove it
  // before it draws the mask.
  layer(tracked, 3).addCross(fVector2(1, 1), kRed, 1);
  processor.processVideoData(tracked);
  EXPECT_EQ(layer(tracked, 5).size(), 1u);
  EXPECT_GT(layer(tracked, 3).size(), 1u);
  // The cast gives null for anything but a cross, so the first object is no longer the leftover.
  EXPECT_EQ(dynamic_cast<const videoLib::OverlayCross*>(layer(tracked, 3).objectAt(0)), nullptr)
      << "layer 3 is cleared first";
  // One object for each landmark, since the lip and brow switches are left at their defaults.
  EXPECT_EQ(layer(tracked, 6).size(), landmarkPositions().size());

  // Without output records only layer 3 is cleared.
  const auto bare = engines_test::withoutRecord(cameraFrame(3));
  layer(bare, 3).addCross(fVector2(1, 1), kRed, 1);
  processor.processVideoData(bare);
  // Layer 3 lost the cross planted above; the others had nothing in them and got nothing, not even
  // the state text.
  for (const int n : {2, 3, 5, 6})
    EXPECT_EQ(layer(bare, n).size(), 0u) << n;

  const auto untracked = cameraFrame(2);
  // The face has a pose and landmarks but is marked as not tracked, and that alone must keep it
  // from being drawn.
  addFace(*untracked->engineOutputData(), 1, facingPose(), false);
  processor.processVideoData(untracked);
  EXPECT_EQ(stateText(untracked).text(), "HT: Track");
  EXPECT_EQ(layer(untracked, 5).size(), 0u);
  EXPECT_EQ(layer(untracked, 3).size(), 0u);
  EXPECT_EQ(layer(untracked, 6).size(), 0u);
}

TEST_F(EngineOverlayTest, LandmarksAreBlueSquaresAndTheSwitchesLeaveOutLipsAndBrowsButNotTheCore)
{
  struct Case
  {
    bool lips;
    bool brows;
    // How many squares fewer than there are landmarks: 14 without lips, 6 without brows, 14 + 6 =
    // 20 without both.
    std::size_t left_out;
  };
  // 14 lip landmarks besides 4 and 5 (which are core), 6 brow landmarks.
  for (const Case& c : {Case{true, true, 0}, Case{false, true, 14}, Case{true, false, 6}, Case{false, false, 20}}) {
    SCOPED_TRACE(std::to_string(c.lips) + std::to_string(c.brows));
    processor.showLips().set(c.lips);
    processor.showEyebrows().set(c.brows);
    const auto item = cameraFrame(1);
    const auto pose = facingPose();
    addFace(*item->engineOutputData(), 1, pose);
    processor.processVideoData(item);

    // Square centres in hundredths, rounded to whole numbers: floating-point values from two
    // calculations would rarely match exactly as keys of a set.
    std::set<std::pair<int, int>> centres;
    for (std::size_t n = 0; n < layer(item, 6).size(); ++n) {
      const auto& square = dynamic_cast<const videoLib::OverlayPolygon&>(*layer(item, 6).objectAt(n));
      ASSERT_EQ(square.points().size(), 4u);
      EXPECT_TRUE(square.filled());
      EXPECT_EQ(square.colour().rgba(), kBlue);
      // Corners 0 and 2 lie diagonally opposite and differ by 1 in x and y, so the centre is
      // corner 0 plus 0.5 in each direction.
      const fVector2 c0 = square.points()[0];
      EXPECT_FLOAT_EQ(square.points()[2].x() - c0.x(), 1.0f);
      EXPECT_FLOAT_EQ(square.points()[2].y() - c0.y(), 1.0f);
      centres.emplace(static_cast<int>(std::lround((c0.x() + 0.5f) * 100)), static_cast<int>(std::lround((c0.y() + 0.5f) * 100)));
    }
    EXPECT_EQ(layer(item, 6).size(), landmarkPositions().size() - c.left_out);
    // Landmarks 4 and 5 belong to the lips and yet must stay when the lips are switched off, so
    // the core is looked for in all four cases.
    for (const std::int32_t core : {0, 1, 2, 3, 4, 5, 6, 7}) {
      const fVector2 at = projected(item, pose, landmarkPositions().at(core));
      // The centre is worked out anew from the pose and the landmark's position, so this checks
      // the place of the square and not just its presence.
      EXPECT_TRUE(centres.count({static_cast<int>(std::lround(at.x() * 100)), static_cast<int>(std::lround(at.y() * 100))}))
          << "core landmark " << core;
    }
  }
}

TEST_F(EngineOverlayTest, TheCoordinateFrameTakesTheFacesColoursAndItsLabel)
{
  const auto item = cameraFrame(1);
  // Seven faces side by side, from -0.15 to 0.15 in steps of 0.05, with ids 10 to 16. The ids do
  // not start at 0, so the colours below follow a face's place and not its id.
  for (int i = 0; i < 7; ++i)
    addFace(*item->engineOutputData(), 10 + i, facingPose(-0.15 + 0.05 * i));
  const auto first = item->engineOutputData()->faceSetOutputData(0);
  first->subObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID)->setGlasses(1);
  // Blinking is held two levels down, in the closure record inside the eye record, and the label
  // has to find it there.
  first->addNewSubObject<ov::eod::EyeOutputData>(ov::eod::EyeOutputData::OBJECT_ID)
      ->addNewSubObject<ov::eod::EyeClosureOutputData>(ov::eod::EyeClosureOutputData::OBJECT_ID)
      ->setBlinking(true);
  // Glasses set to 0 differs from glasses never set: this face is labelled "no glasses", the third
  // one nothing.
  item->engineOutputData()
      ->faceSetOutputData(1)
      ->subObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID)
      ->setGlasses(0);
  processor.processVideoData(item);

  ASSERT_EQ(layer(item, 5).size(), 7u);
  // Layer 5 holds one coordinate frame per face, in the order in which the faces were added.
  auto frame = [&](std::size_t n) -> const videoLib::Overlay3DCoordinateFrame& {
    return dynamic_cast<const videoLib::Overlay3DCoordinateFrame&>(*layer(item, 5).objectAt(n));
  };
  auto colours = [&](std::size_t n) {
    std::set<QRgb> found;
    // A set, because the order of the frame's parts does not matter here.
    for (const auto& part : frame(n).items())
      found.insert(part->colour().rgba());
    return found;
  };
  auto label = [&](std::size_t n) {
    std::string text;
    // The label is one of the frame's parts; without a text part the result stays empty.
    for (const auto& part : frame(n).items())
      if (const auto* t = dynamic_cast<const videoLib::OverlayText*>(part.get()))
        text = t->text();
    return text;
  };
  EXPECT_EQ(colours(0), (std::set<QRgb>{kRed, kGreen, kBlue}));
  // The frame as a whole has a colour of its own besides those of its parts: red for the first
  // face, green for the second.
  EXPECT_EQ(frame(0).colour().rgba(), kRed);
  EXPECT_EQ(frame(1).colour().rgba(), kGreen);
  EXPECT_EQ(colours(6), colours(0)) << "the seventh face takes the first one's colours";
  EXPECT_EQ(frame(6).colour().rgba(), kRed);
  EXPECT_EQ(label(0), "glasses\nblinking");
  EXPECT_EQ(label(1), "no glasses");
  EXPECT_EQ(label(2), "");
}

TEST_F(EngineOverlayTest, ANinthFaceTakesOverTheModelOfTheFaceSeenLeastRecently)
{
  // Eight faces, one to a frame, fill the list of models without pushing one out.
  for (std::int32_t id = 1; id <= 8; ++id) {
    const auto item = cameraFrame(static_cast<std::uint32_t>(id));
    addFace(*item->engineOutputData(), id, facingPose());
    processor.processVideoData(item);
  }
  // Face 1 seen again: face 2 is now the least recent.
  const auto again = cameraFrame(9);
  addFace(*again->engineOutputData(), 1, facingPose());
  processor.processVideoData(again);
  const auto ninth = cameraFrame(10);
  addFace(*ninth->engineOutputData(), 9, facingPose());
  processor.processVideoData(ninth);

  std::vector<std::int32_t> ids;
  for (const auto& model : processor.overlayer().faceModels())
    ids.push_back(model.faceId);
  // The list runs from the most recently seen face to the least. After eight frames it is 8 to 1;
  // seeing face 1 again gives 1, 8, 7, 6, 5, 4, 3, 2. Face 9 then displaces the last, face 2, and
  // goes to the front. Had age alone counted, face 1 would have been dropped.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{9, 1, 8, 7, 6, 5, 4, 3}));
  EXPECT_TRUE(processor.overlayer().faceModels().front().mesh) << "fitted afresh";
}

// The eye curve without a processor or frame: a mesh fitted to the sample landmarks, and faces
// that hold just the landmarks a test gives them, so that a missing one can be tried.
class EyeCurveTest : public ::testing::Test
{
protected:
  EyeCurveTest() { HeadModel::HeadModelDataUtils::loadAndFitMeshToReferencePoints(fitting(), mesh); }

  static std::vector<dVector3> fitting()
  {
    std::vector<dVector3> points;
    // Landmarks 0 to 5 in the order of their ids, the same six that the test of the failed fit
    // makes useless.
    for (std::int32_t id = 0; id < 6; ++id)
      points.push_back(landmarkPositions().at(id));
    return points;
  }

  /// A face of the landmarks: the corners 0 and 1 at one height, lids as given.
  static ov::eod::FaceOutputDataV2 face(const std::map<std::int32_t, dVector3>& landmarks)
  {
    ov::eod::FaceOutputDataV2 f;
    // Positions are narrowed to float here, which is why the curve is compared with a tolerance
    // although the test's own numbers are doubles.
    for (const auto& [id, p] : landmarks)
      f.setLandmark({id, static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()), 0, 0});
    return f;
  }

  FaceMeshPack::HeadMesh mesh;
  EngineOverlayer overlayer;
  // Landmark ids in drawing order: outer corner 0, upper lid 601, inner corner 1, lower lid 602
  // and back to 0, which closes the curve.
  const std::array<std::int32_t, 5> contour{0, 601, 1, 602, 0};
};

TEST_F(EyeCurveTest, TheCurveRunsFromTheOuterCornerOverTheUpperLidAndBackUnderTheLowerOne)
{
  const dVector3 outer(0.045, 0.0, 0.01);
  const dVector3 inner(0.015, 0.0, 0.004);
  EngineOverlayer::Points curve;
  // Both corners are at height 0 and the lids at 0.004 above and below, so the two halves of the
  // curve must mirror each other.
  ASSERT_TRUE(overlayer.eyeCurve(face({{0, outer}, {1, inner}, {601, dVector3(0.03, 0.004, 0)}, {602, dVector3(0.03, -0.004, 0)}}),
                                 contour, mesh, curve));
  // Ten steps lead from the outer corner at index 0 to the inner one at 10, and ten more back to
  // the outer one at 20, which makes 21 points.
  ASSERT_EQ(curve.size(), 21u);
  // Landmarks are single precision.
  EXPECT_NEAR(curve[0].x(), outer.x(), 1e-8);
  EXPECT_NEAR(curve[0].y(), 0.0, 1e-8);
  EXPECT_NEAR(curve[0].z(), outer.z(), 1e-8);
  // The inner corner is moved 0.01 towards the middle of the face.
  EXPECT_NEAR(curve[10].x(), inner.x() - 0.01, 1e-8);
  EXPECT_NEAR(curve[10].y(), 0.0, 1e-8);
  for (int k = 1; k < 10; ++k) {
    // Point k on the upper half and point 20 - k on the lower one share their x, for example 3 and
    // 17; their heights are opposite.
    EXPECT_GT(curve[static_cast<std::size_t>(k)].y(), 0.0) << k;
    EXPECT_NEAR(curve[static_cast<std::size_t>(20 - k)].y(), -curve[static_cast<std::size_t>(k)].y(), 1e-8) << k;
    EXPECT_EQ(curve[static_cast<std::size_t>(20 - k)].x(), curve[static_cast<std::size_t>(k)].x());
  }
  EXPECT_FALSE(overlayer.eyeCurve(face({{0, outer}, {601, inner}}), contour, mesh, curve)) << "no inner corner";
}

TEST_F(EyeCurveTest, MissingLidsAreTheMeshsStandInsSpreadBySix)
{
  // With both corners at one height the curve's heights are the lids' spread times the
  // factor: stand-ins given as landmarks (factor 1.8) and missing lids (6.0) differ by 6/1.8.
  const dVector3 outer(0.045, 0.001, 0.01);
  // Both corners are at height 0.001, so that value is the base line from which the spread is
  // measured below.
  const dVector3 inner(0.015, 0.001, 0.004);
  const FaceMaskMeshPoints& points = FaceMaskMeshPoints::genericHeadMesh();
  // The mesh vertices that stand in for the upper and the lower lid when a face has no lid
  // landmarks.
  const dVector3 upper = mesh.vertex(points.lidSubstitutes[0]);
  const dVector3 lower = mesh.vertex(points.lidSubstitutes[1]);
  EngineOverlayer::Points given;
  EngineOverlayer::Points substituted;
  // Same corners and same lid positions both times. The one difference is whether the lids come as
  // landmarks or from the mesh, so only the factor can tell the curves apart.
  ASSERT_TRUE(overlayer.eyeCurve(face({{0, outer}, {1, inner}, {601, upper}, {602, lower}}), contour, mesh, given));
  ASSERT_TRUE(overlayer.eyeCurve(face({{0, outer}, {1, inner}}), contour, mesh, substituted));
  ASSERT_EQ(substituted.size(), 21u);
  for (std::size_t k = 0; k < 21; ++k) {
    EXPECT_EQ(substituted[k].x(), given[k].x());
    // Indexes 0, 10 and 20 are the corners. Their height is the base line itself, so the quotient
    // would be 0 / 0.
    if (k % 10 != 0) {
      // The given stand-ins went through single precision.
      EXPECT_NEAR((substituted[k].y() - 0.001) / (given[k].y() - 0.001), 6.0 / 1.8, 1e-5) << k;
    }
  }
}

TEST(EngineOverlayerGeometry, AParabolaThroughThreePointsOrFlatZeroWhenTheyAreTooClose)
{
  struct Case
  {
    // Three x positions on the test's curve and the coefficients expected back, highest power
    // first.
    double x0, x1, x2;
    std::array<double, 3> abc;
  };
  const auto y = [](const std::array<double, 3>& abc, double x) { return abc[0] * x * x + abc[1] * x + abc[2]; };
  // The size of the determinant is the product of the three distances in x: 0.01 * 0.01 * 0.02 =
  // 2e-6, but 0.001 * 0.001 * 0.002 = 2e-9. The limit for giving up lies between these two; equal
  // x values give 0.
  const Case cases[] = {
      {-1.0, 0.5, 2.0, {2.0, -1.0, 3.0}},      // well apart
      {0.0, 0.01, 0.02, {2.0, -1.0, 3.0}},     // determinant 2e-6: still solved
      {0.0, 0.001, 0.002, {0.0, 0.0, 0.0}},    // determinant 2e-9: singular
      {0.3, 0.3, 1.0, {0.0, 0.0, 0.0}},        // two equal x
  };
  // The points are taken from 2x² - x + 3. Three points with different x fix one parabola, so a
  // solved case must return exactly these coefficients.
  const std::array<double, 3> curve{2.0, -1.0, 3.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x1);
    const auto abc = EngineOverlayer::parabola(dVector3(c.x0, y(curve, c.x0), 0), dVector3(c.x1, y(curve, c.x1), 0),
                                               dVector3(c.x2, y(curve, c.x2), 0));
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(abc[i], c.abc[i], 1e-6) << i;
  }
}

TEST(EngineOverlayerGeometry, TheJawIsLoweredWhenTheMouthComesNearTheChin)
{
  // The chin is the point at index 3, the lowest one, at height -0.05. The outline is deliberately
  // uneven: it has one more point after the chin than before it.
  const EngineOverlayer::Points jaw{dVector3(0.07, 0.05, 0.0), dVector3(0.06, 0.03, 0.01), dVector3(0.05, 0.0, 0.02),
                                    dVector3(0.0, -0.05, 0.03), dVector3(-0.05, 0.0, 0.02), dVector3(-0.06, 0.03, 0.01),
                                    dVector3(-0.07, 0.05, 0.0), dVector3(-0.08, 0.06, 0.0)};
  // Lip 0.03 above the chin: nothing moves.
  EngineOverlayer::Points unchanged = jaw;
  // Compared exactly, so not even a rounding difference is allowed while the mouth is far enough
  // away.
  EngineOverlayer::lowerJaw(dVector3(0.0, -0.02, 0.0), unchanged);
  EXPECT_EQ(unchanged, jaw);

  // Lip 0.01 above the chin: b = 0.01, D = 0.1, c1 = 0.002, c2 = 0.005.
  EngineOverlayer::Points lowered = jaw;
  // The distance b is -0.04 - (-0.05) = 0.01, and D is the height from the first jaw point to the
  // chin, 0.05 - (-0.05) = 0.1.
  EngineOverlayer::lowerJaw(dVector3(0.0, -0.04, 0.0), lowered);
  // The shift goes by index: c1 for points 1 and 6, c2 for 2 to 5, nothing for the two ends. Point
  // 5 mirrors point 1 in position and still moves by c2.
  const double dy[8] = {0, -0.002, -0.005, -0.005, -0.005, -0.005, -0.002, 0};
  // In depth the points 1 to 6 move by c1 alike, including those lowered by c2.
  const double dz[8] = {0, 0.002, 0.002, 0.002, 0.002, 0.002, 0.002, 0};
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_NEAR(lowered[k].x(), jaw[k].x(), 1e-15) << k;
    EXPECT_NEAR(lowered[k].y(), jaw[k].y() + dy[k], 1e-15) << k;
    EXPECT_NEAR(lowered[k].z(), jaw[k].z() + dz[k], 1e-15) << k;
  }
}

TEST_F(EngineOverlayTest, AFailedFitIsLoggedOnceLeavesNoMaskAndIsTriedAgainWhenThePointsChange)
{
  testing_support::LogCapture log;
  // Counts the matching lines since the capture began, so the expected numbers add up over the
  // frames: 1, 1, 2, 2.
  auto fitFailures = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("EngineOverlayer::HODModel::updateReferencePoints") != std::string::npos;
    });
  };
  // Six fitting landmarks in one point: no mesh fits them.
  auto degenerate = [&](std::uint32_t number, float at) {
    // The face starts out complete and then has landmarks 0 to 5 overwritten, so just the fit is
    // spoilt and the other landmarks can still be drawn.
    const auto item = cameraFrame(number);
    const auto face_set = addFace(*item->engineOutputData(), 1, facingPose());
    const auto face = face_set->subObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID);
    for (std::int32_t id = 0; id < 6; ++id)
      face->setLandmark({id, at, at, at, 0, 0});
    processor.processVideoData(item);
    return item;
  };
  // All frames here show face 1, so they meet the same remembered model.
  const auto first = degenerate(1, 0.0f);
  EXPECT_EQ(fitFailures(), 1);
  EXPECT_EQ(layer(first, 3).size(), 0u);
  EXPECT_EQ(layer(first, 6).size(), landmarkPositions().size()) << "the rest is drawn";
  // A second attempt would have logged a second line. Without this rule a face that cannot be
  // fitted would be tried, and logged, on each frame.
  degenerate(2, 0.0f);
  EXPECT_EQ(fitFailures(), 1) << "not tried again on the same points";
  // The six landmarks still coincide, but in another place. Changed points are reason enough for a
  // new attempt, which fails again.
  degenerate(3, 0.01f);
  EXPECT_EQ(fitFailures(), 2);

  // Two failures do not spoil the model: usable points for the same face are fitted without a
  // further log line, and the mask comes back.
  const auto good = cameraFrame(4);
  addFace(*good->engineOutputData(), 1, facingPose());
  processor.processVideoData(good);
  EXPECT_EQ(fitFailures(), 2);
  EXPECT_GT(layer(good, 3).size(), 0u);
}

TEST_F(EngineOverlayTest, ThePaintedLayersShowTheStateTheLandmarksAndTheAxes)
{
  const auto item = cameraFrame(1);
  const auto pose = facingPose();
  addFace(*item->engineOutputData(), 1, pose);
  processor.showCoordinateFrame().set(true);
  processor.processVideoData(item);

  // As large as the camera image, so overlay pixels and image pixels agree. The black ground means
  // that a coloured pixel must come from a layer.
  QImage picture(engines_test::kCols, engines_test::kRows, QImage::Format_RGB32);
  picture.fill(Qt::black);
  const auto& chain = image(item).transformChain();
  // Later layers cover earlier ones, so the state text of layer 2 is painted last, and the
  // landmarks of layer 6 lie over the axes of layer 5.
  for (const int n : {3, 5, 6, 2})
    layer(item, n).paint(picture, chain, 1.0f);
  // Saves the picture when it is called. GoogleTest evaluates a streamed message only when its
  // check fails, so a passing run writes no file.
  const auto failed = [&] {
    picture.save(QStringLiteral(PK_TEST_BINARY_DIR "/engine_overlay.png"));
    return "picture in " PK_TEST_BINARY_DIR "/engine_overlay.png";
  };

  // "HT: Track" in green, right-aligned at x 630 from y 25 down.
  int green = 0;
  // The limits of 128 and 64 also accept the softer pixels at the edges of the letters. The box
  // has 72 * 20 = 1440 pixels, and a little over 20 of them are enough, so the check does not
  // depend on the font.
  for (int y = 25; y < 45; ++y)
    for (int x = 560; x < 632; ++x)
      green += qGreen(picture.pixel(x, y)) > 128 && qRed(picture.pixel(x, y)) < 64 && qBlue(picture.pixel(x, y)) < 64;
  EXPECT_GT(green, 20) << failed();
  // Right of the text everything must still be black. The check starts at 632 and not at 630,
  // which leaves two pixels of room for the last letter's edge.
  for (int y = 25; y < 45; ++y)
    for (int x = 632; x < 640; ++x)
      EXPECT_EQ(picture.pixel(x, y), 0xFF000000u) << x << "," << y;

  // Blue squares at the core landmarks' pixels.
  for (const std::int32_t id : {0, 3, 6, 7}) {
    const ov::vector::dVector2 p = image(item).p_from_w(pose.transformPoint(landmarkPositions().at(id)));
    bool blue = false;
    // Any pixel of the 3 by 3 block will do: the square is about one pixel in size, and its centre
    // is cut down to a whole pixel here.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        blue = blue || picture.pixel(static_cast<int>(p.x()) + dx, static_cast<int>(p.y()) + dy) == kBlue;
    EXPECT_TRUE(blue) << "landmark " << id << " " << failed();
  }

  // Each axis in its colour half way along it, drawn from the face's origin.
  const std::pair<dVector3, QRgb> axes[] = {{dVector3(0.0375, 0, 0), kRed}, {dVector3(0, 0.0375, 0), kGreen},
                                            {dVector3(0, 0, 0.0375), kBlue}};
  // Half way out the three axes are clear of each other; at the origin they meet, and one could
  // hide another.
  for (const auto& [half, colour] : axes) {
    const ov::vector::dVector2 p = image(item).p_from_w(pose.transformPoint(half));
    bool found = false;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        found = found || picture.pixel(static_cast<int>(p.x()) + dx, static_cast<int>(p.y()) + dy) == colour;
    // The exact colour is asked for, so a blended edge pixel does not count as the axis.
    EXPECT_TRUE(found) << QColor(colour).name().toStdString() << " " << failed();
  }
}

} // namespace engine_overlay_test
