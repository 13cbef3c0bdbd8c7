// The level-0 detector's single-frame searches over drawn frames: the per-roll
// pyramids, the regions and the full-frame scan, and the scan around known
// faces.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/DetectionImage.h"
#include "posekit/facedetection/FrameSearchSteps.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/SearchGrid.h"
#include "posekit/facedetection/tests/DetectorResultsComparison.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/facedetection/tests/support/FaceDetectorTestAccess.h"
#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/foundation/ParallelFor.h"

#include <boost/math/policies/error_handling.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <set>
#include <vector>

namespace face_detector_frame_search_test {

using namespace ov_ks_fsv2::facedetector;
using namespace ov::facedetection::test;
using ov::geom::iRect2D;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::projgeom::dEuclidean3D;
using ov::string::String;
using ov::timer::PreciseTimeValue;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;
using Access = FaceDetectorTestAccess;
using FramePtr = FaceDetector::FramePtr;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr int kCols = 320;
constexpr int kRows = 240;

// The image may be null, which gives a frame without a picture; the test of degenerate frames
// relies on that.
std::vector<FramePtr> framesOf(const std::shared_ptr<Image<GRAY_8U>>& image, double seconds = 1.0,
                               std::uint32_t number = 1)
{
  return {videoFrame(number, PreciseTimeValue(seconds), image)};
}

// Tests draw their faces at entries of this list, so the z of a raw result can be compared with a
// face's depth for exact equality.
std::vector<double> frameDepths()
{
  return schematicFaceDepths(kCols, kRows);
}

/// Constraints that search upright faces only.
ov::facesearch::FaceSearcherConstraints rollConstraint(double roll_deg)
{
  ov::facesearch::FaceSearcherConstraints constraints;
  // Both ends of the range are the same, so a single roll is searched: the given one, in degrees,
  // which is upright only for 0.
  constraints.c_roll_deg = ov::facesearch::dRange(roll_deg, roll_deg);
  return constraints;
}

/// A detector of the schematic face bundle.
struct Detector
{
  // Must stay ahead of the detector, which is built from the bundle list while the folder exists.
  DetectorTestBundleFolder folder;
  FaceDetector detector{String(kSchematicFaceBundleList)};
};

// Asks both the flag and the pyramid itself, because the two can disagree: the test of a failed
// job sets an image on a pyramid without the flag. With no pyramids at all the answer is true.
bool pyramidsReleased(FaceDetector& detector)
{
  for (const auto& entry : Access::pyramids(detector))
    if (entry->has_source_image || entry->pyramid.hasSourceImage())
      return false;
  return true;
}

/// The raw results within `widths` face widths (a quarter by default) of `face`.
std::size_t resultsNear(const FrameResult& frame_result, const SchematicFace& face,
                        double widths = 0.25)
{
  // The tolerance grows with the face as drawn: a face 24 pixels wide takes in results up to 6
  // pixels from its centre by default, and up to 24 with widths = 1.
  const dVector2 c = faceCentrePixel(face, kCols, kRows);
  const double tolerance = faceWidthPixels(face) * widths;
  std::size_t n = 0;
  for (const RawResult& r : frame_result.raw_results)
    if (std::hypot(r.x - c.x(), r.y - c.y()) <= tolerance)
      ++n;
  return n;
}

TEST(SchematicFaceCascade, FiresOnTheFaceAtWindowScaleAndNotOnBackgrounds)
{
  const ov::learning::cascade::ImageClassificationCascade cascade =
      ov::learning::test::loadCascade(schematicFaceCascade());
  // A face 24 pixels wide: z such that 0.15 × 500 / z = 24.
  const SchematicFace face{dVector3(0.0, 0.0, 0.15 * 500 / 24), 0.0};
  for (auto background : {flatBackground, noiseBackground, stripesBackground}) {
    Image<GRAY_8U> response;
    std::uint32_t count = 0;
    const auto with_face = schematicFaceImage(64, 48, {face}, background);
    ASSERT_TRUE(classifyDetectionImage(cascade, *with_face, response, count));
    EXPECT_EQ(count, 1u);
    // The face is centred on the camera axis, which meets the 64 x 48 image at its middle, (32,
    // 24).
    EXPECT_NE(response.pixelAt(32, 24).get(), 0) << "the window centred on the face";

    const auto without = drawnImage(kCols, kRows, background);
    // response and count still hold the values of the picture with the face, so a count of 0 also
    // shows that the call sets it anew.
    ASSERT_TRUE(classifyDetectionImage(cascade, *without, response, count));
    EXPECT_EQ(count, 0u);
  }
}

TEST(FaceDetectorFrameSearch, RegionsAreUnitedOnlyWhereTheyShareAPixel)
{
  struct Case
  {
    const char* name;
    std::vector<iRect2D> regions;
    std::vector<iRect2D> merged;
  };
  const iRect2D a(0, 0, 10, 10);
  const iRect2D b(12, 0, 5, 5);  // overlaps only the union of a and c
  const iRect2D c(5, 5, 10, 10); // overlaps a
  // In the order a, c, b, the first two unite to (0, 0, 15, 15), which shares columns 12 to 14
  // with b, so the result is 17 wide. In the order a, b, c, b meets a while a still ends at column
  // 9, and it is not tried again after a has grown. The order of the input therefore matters.
  const Case cases[] = {
      {"touching along an edge",
       {iRect2D(0, 0, 10, 10), iRect2D(10, 0, 10, 10)},
       {iRect2D(0, 0, 10, 10), iRect2D(10, 0, 10, 10)}},
      {"A, C, B: B joins the grown A", {a, c, b}, {iRect2D(0, 0, 17, 15)}},
      {"A, B, C: B stays apart", {a, b, c}, {iRect2D(0, 0, 15, 15), b}},
      {"none", {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<iRect2D> regions = k.regions;
    mergeRegions(regions);
    EXPECT_EQ(regions, k.merged);
  }
}

TEST(FaceDetectorFrameSearch, FaceLabelCountsTheNeighboursInsideTheMap)
{
  Image<GRAY_8U> map(iVector2(4, 3));
  // Rows: 0 0 2 2 / 0 1 1 2 / 3 1 1 2
  const std::uint8_t bytes[3][4] = {{0, 0, 2, 2}, {0, 1, 1, 2}, {3, 1, 1, 2}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      map.pixelAt(x, y).set(bytes[y][x]);
  struct Case
  {
    const char* name;
    dVector2 centre;
    std::uint8_t label;
  };
  // The centre is rounded to a pixel and the most frequent label among it and its neighbours wins,
  // counting only pixels inside the map. At (1, 1) the nine pixels are four 1s, three 0s, one 2
  // and one 3. (0.5, 0.5) tells the rounding apart: (0, 0) would see three 0s and one 1 and answer
  // 0.
  const Case cases[] = {
      {"inside: four 1s of nine", dVector2(1.0, 1.0), 1},
      {"halves away from zero: (1, 1), not (0, 0)", dVector2(0.5, 0.5), 1},
      {"top-right corner, four pixels: 2 2 / 1 2", dVector2(3.0, 0.0), 2},
      {"bottom-right corner: 1 2 / 1 2, the smaller of a tie", dVector2(3.0, 2.0), 1},
      {"left of the map: the column 0 0 3", dVector2(-1.0, 1.0), 0},
      {"beyond the bottom-right corner: (3, 2) alone", dVector2(4.0, 3.0), 2},
      {"nothing inside", dVector2(-2.0, 1.0), 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(faceLabelUnder(map, k.centre), k.label) << k.name;
  // 1e12 does not fit an int, so the rounding has to throw instead of handing on a meaningless
  // pixel position.
  EXPECT_THROW(faceLabelUnder(map, dVector2(1e12, 0.0)), boost::math::rounding_error);
}

TEST(FaceDetectorFrameSearch, PyramidsTurnTheFrameFromThreeDegreesOn)
{
  Detector d;
  const SchematicFace face{dVector3(0.2, 0.1, 1.0), 0.0};
  const auto image = schematicFaceImage(kCols, kRows, {face}, stripesBackground);
  const std::vector<FramePtr> frames = framesOf(image);
  // The second roll is -3 degrees written out in radians. Together with +3 and ±2.9 it pins the
  // limit on both sides: 3 degrees itself is turned, anything closer to upright is not.
  const std::vector<double> rolls{3 * kDeg, -0.05235987755982989, 2.9 * kDeg, -2.9 * kDeg, 0.0,
                                  30 * kDeg};
  const std::vector<bool> turned{true, true, false, false, false, true};
  // buildPyramid picks the pyramid by the index of the roll, so there has to be one for each roll
  // before the first call.
  reservePyramids(static_cast<std::uint32_t>(rolls.size()), Access::pyramids(d.detector));
  const auto gray = frames[0]->image().imageY800(iVector2(0, 0));
  // The left eye's centre, a camera point on the face plane.
  const double eye_offset = (6.0 - 12.0) / 24.0 * kSchematicFaceSize;
  const double eye_row = (9.0 - 12.0) / 24.0 * kSchematicFaceSize;
  for (std::size_t i = 0; i < rolls.size(); ++i) {
    SCOPED_TRACE(rolls[i] / kDeg);
    const auto& pyramid = d.detector.buildPyramid(frames[0], rolls, static_cast<std::uint32_t>(i));
    const auto source = pyramid.sourceImage();
    // Rolls below the limit use the frame's grey image itself, not a copy; the comparison is of
    // the image object, not of its pixels.
    EXPECT_EQ(source == gray, !turned[i]);
    EXPECT_EQ(source->size(), image->size());
    // Every pixel still shows its camera direction: the eye lands on the eye.
    const dVector3 eye(face.centre.x() + eye_offset, face.centre.y() + eye_row, face.centre.z());
    // The image's own transform chain has to include the turn. If pixels and chain disagreed, this
    // point would miss the eye, which is the dark spot the check below looks for.
    const dVector2 p = source->transformChain().p_from_c(eye);
    const Image<GRAY_8U>& turned_image = static_cast<const Image<GRAY_8U>&>(*source);
    EXPECT_LE(
        turned_image
            .pixelAt(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())))
            .get(),
        40);
    // Asked again, the roll's pyramid comes back with its image.
    EXPECT_EQ(&d.detector.buildPyramid(frames[0], rolls, static_cast<std::uint32_t>(i)), &pyramid);
    EXPECT_EQ(pyramid.sourceImage(), source);
  }
  // The turn moves the pixels: the eye of a 30° turn is elsewhere in its image.
  const dVector3 eye(face.centre.x() + eye_offset, face.centre.y() + eye_row, face.centre.z());
  // The eye check in the loop would also pass for an image that was never turned, with an unturned
  // chain. Comparing the two positions shows that roll 5, the 30 degree one, really moved the
  // picture.
  const dVector2 upright = gray->transformChain().p_from_c(eye);
  const dVector2 moved =
      Access::pyramids(d.detector)[5]->pyramid.sourceImage()->transformChain().p_from_c(eye);
  EXPECT_GT(std::hypot(moved.x() - upright.x(), moved.y() - upright.y()), 5.0);

  clearPyramids(Access::pyramids(d.detector));
  // Six rolls make 0 to 5 the valid indices, so 6 is the first one outside.
  EXPECT_THROW(d.detector.buildPyramid(frames[0], rolls, 6), std::exception)
      << "a roll index beyond the pyramids";
}

TEST(FaceDetectorFrameSearch, JobsOfOneRollShareOneSourceImage)
{
  Detector d;
  const auto image = schematicFaceImage(kCols, kRows, {}, noiseBackground);
  const std::vector<FramePtr> frames = framesOf(image);
  const std::vector<double> rolls{-45 * kDeg, 45 * kDeg};
  reservePyramids(2, Access::pyramids(d.detector));
  // Sixteen jobs on four threads alternate between two rolls, so several ask for the same pyramid
  // at about the same time. Both rolls are well past 3 degrees, so each needs a turned image of
  // its own, and it must be made once and then shared.
  std::vector<const void*> sources(16);
#pragma omp parallel for num_threads(4) schedule(dynamic, 1)
  for (int i = 0; i < 16; ++i)
    sources[i] = d.detector.buildPyramid(frames[0], rolls, i % 2).sourceImage().get();
  const std::set<const void*> distinct(sources.begin(), sources.end());
  EXPECT_EQ(distinct.size(), 2u);
  // Two distinct addresses alone would not show that they belong to the right rolls. Each job is
  // therefore compared with the first job of its own roll, 0 or 1.
  for (int i = 2; i < 16; ++i)
    EXPECT_EQ(sources[i], sources[i % 2]);
}

TEST(FaceDetectorFrameSearch, FindsDrawnFacesAtTheirPositionsFromTheLargestDepthDown)
{
  Detector d;
  const std::vector<double> depths = frameDepths();
  // The faces are placed by index 7 and 9, so the test stops here if the list no longer has the
  // expected length.
  ASSERT_EQ(depths.size(), 11u);
  const SchematicFace near{dVector3(-0.12, 0.03, depths[7]), 0.0};
  const SchematicFace far{dVector3(0.2, -0.05, depths[9]), 0.0};
  const auto image = schematicFaceImage(kCols, kRows, {near, far}, stripesBackground);
  d.detector.setConstraints(rollConstraint(0.0));
  FrameResult frame_result;
  frame_result.search_areas.resize(1); // kept: search areas are only appended to
  d.detector.searchFrame(framesOf(image, 2.5), frame_result);

  EXPECT_EQ(frame_result.time, PreciseTimeValue(2.5));
  EXPECT_EQ(frame_result.search_areas.size(), 1u) << "the whole frame records no area";
  ASSERT_FALSE(frame_result.raw_results.empty());
  EXPECT_GE(resultsNear(frame_result, near), 3u);
  EXPECT_GE(resultsNear(frame_result, far), 3u);
  // The background away from the faces holds none (where a window overlaps a face and the
  // stripes, the small cascade may be fooled).
  EXPECT_EQ(resultsNear(frame_result, near, 1.0) + resultsNear(frame_result, far, 1.0),
            frame_result.raw_results.size());
  for (std::size_t i = 0; i < frame_result.raw_results.size(); ++i) {
    const RawResult& r = frame_result.raw_results[i];
    EXPECT_EQ(r.roll, 0.0);
    // Labels start at 1 and must stay within the number of groups of the whole frame, even though
    // the results come from several jobs.
    EXPECT_GE(r.response_label, 1);
    EXPECT_LE(r.response_label, frame_result.number_of_groups);
    if (i > 0) {
      EXPECT_LE(r.z, frame_result.raw_results[i - 1].z) << "jobs run from the largest depth";
    }
  }
  // Each face is found at its own depth (or a neighbour of it).
  std::set<double> zs;
  for (const RawResult& r : frame_result.raw_results)
    zs.insert(r.z);
  // Exact lookup of doubles works here because the faces were drawn at values taken from the same
  // depth list that the search uses.
  EXPECT_TRUE(zs.count(depths[7]) == 1 && zs.count(depths[9]) == 1);
  EXPECT_TRUE(pyramidsReleased(d.detector));
}

TEST(FaceDetectorFrameSearch, ARolledFaceIsFoundAtItsRollOnly)
{
  Detector d;
  const std::vector<double> depths = frameDepths();
  const SchematicFace face{dVector3(0.0, 0.0, depths[8]), 30 * kDeg};
  const auto image = schematicFaceImage(kCols, kRows, {face}, noiseBackground);
  // The same detector runs all three rolls, so new constraints must take full effect each time.
  // -30 shows that the sign of the roll counts, and 0 that an upright search does not pick up a
  // face turned this far.
  for (double roll_deg : {30.0, -30.0, 0.0}) {
    SCOPED_TRACE(roll_deg);
    d.detector.setConstraints(rollConstraint(roll_deg));
    FrameResult frame_result;
    d.detector.searchFrame(framesOf(image), frame_result);
    if (roll_deg != 30.0) {
      EXPECT_TRUE(frame_result.raw_results.empty());
      continue;
    }
    ASSERT_GE(resultsNear(frame_result, face), 3u);
    EXPECT_EQ(resultsNear(frame_result, face), frame_result.raw_results.size());
    for (const RawResult& r : frame_result.raw_results) {
      EXPECT_DOUBLE_EQ(r.roll, 30 * 0.017453292519943295);
      // The rotation must tell the same roll as the roll field once the window's reference
      // rotation is taken out. It passes through quaternion arithmetic, so a small tolerance is
      // needed.
      EXPECT_NEAR(faceRoll(r.rotation, d.detector.detectionWindow().reference_rotation), 30 * kDeg,
                  1e-9);
    }
  }
}

TEST(FaceDetectorFrameSearch, DegenerateFramesGiveEmptyResults)
{
  Detector d;
  struct Case
  {
    const char* name;
    std::shared_ptr<Image<GRAY_8U>> image;
  };
  // The first picture has exactly the smallest size. The next two each fall short of it by one
  // pixel in one direction, 23 instead of 24 columns and 19 instead of 20 rows, while the other
  // direction is ample.
  const Case cases[] = {
      {"the smallest frame, 24 x 20", drawnImage(24, 20, noiseBackground)},
      {"narrower", drawnImage(23, 40, noiseBackground)},
      {"lower", drawnImage(40, 19, noiseBackground)},
      {"constant grey", drawnImage(kCols, kRows, flatBackground)},
      {"no image", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FrameResult frame_result;
    // Leftovers from an earlier use: three raw results and seven groups. The search has to clear
    // them and set the time even when there is nothing to scan or no image at all.
    frame_result.raw_results.resize(3);
    frame_result.number_of_groups = 7;
    d.detector.searchFrame(framesOf(k.image, 4.0), frame_result);
    EXPECT_EQ(frame_result.time, PreciseTimeValue(4.0));
    EXPECT_TRUE(frame_result.raw_results.empty());
    EXPECT_TRUE(frame_result.search_areas.empty());
    EXPECT_EQ(frame_result.number_of_groups, 0);
  }
  FrameResult frame_result;
  EXPECT_EQ(preconditionOf([&] { d.detector.searchFrame({}, frame_result); }),
            preconditionFailed("!frames.empty() && frames.front()"));
}

TEST(FaceDetectorFrameSearch, WithTheMotionDetectorOnlyMovingRegionsAndKnownFacesAreSearched)
{
  Detector d;
  FaceDetector::Settings settings = d.detector.settings();
  settings.search_update_motion_detection = true;
  d.detector.setSettings(settings);
  d.detector.setConstraints(rollConstraint(0.0));
  const std::vector<double> depths = frameDepths();
  const SchematicFace face{dVector3(0.1, 0.0, depths[8]), 0.0};
  const auto image = schematicFaceImage(kCols, kRows, {face}, noiseBackground);

  // The first frame has nothing to compare with: the motion region is the whole frame, searched
  // as it is, without regions around faces.
  pushFaceHistory({}, Access::faceResultHistory(d.detector));
  FrameResult first;
  d.detector.searchFrame(framesOf(image, 1.0, 1), first);
  EXPECT_TRUE(first.search_areas.empty());
  EXPECT_GE(resultsNear(first, face), 3u);

  // The same picture again: once the detector has frames to compare with, nothing moved, and
  // with no face known nothing is searched.
  FrameResult still;
  std::uint32_t number = 2;
  // Shows frames 2 to 5 and stops at the first that gives no raw results. number is then that
  // frame's number, and it is raised once more before the next search, so frame numbers and times
  // keep increasing.
  for (; number < 6; ++number) {
    d.detector.searchFrame(framesOf(image, number, number), still);
    if (still.raw_results.empty())
      break;
  }
  EXPECT_LT(number, 6u);
  EXPECT_TRUE(still.search_areas.empty());
  EXPECT_EQ(still.number_of_groups, 0);

  // A face of the history brings its region back, and the face in it is found.
  FaceResult known;
  // The region comes from the pose, so it is placed exactly on the drawn face. The picture itself
  // still does not move, which leaves the history as the only reason to search.
  known.pose =
      dEuclidean3D(rollRotation(0.0, d.detector.detectionWindow().reference_rotation), face.centre);
  known.face_count = 1;
  pushFaceHistory({known}, Access::faceResultHistory(d.detector));
  FrameResult around;
  ++number;
  d.detector.searchFrame(framesOf(image, number, number), around);
  // With one roll and one known face, a level adds at most one area. Fewer areas than depths
  // therefore means that some levels were left out.
  EXPECT_FALSE(around.search_areas.empty());
  EXPECT_LT(around.search_areas.size(), depths.size())
      << "the levels on which the region holds no window are skipped";
  EXPECT_GE(resultsNear(around, face), 3u);
  EXPECT_EQ(resultsNear(around, face), around.raw_results.size());
  const dVector2 c = faceCentrePixel(face, kCols, kRows);
  // Corners 0 and 2 lie on the left and right sides of an area, so these checks say that the face
  // centre is strictly between them.
  for (const auto& area : around.search_areas) {
    EXPECT_LT(area[0].x(), c.x());
    EXPECT_GT(area[2].x(), c.x());
  }
}

/// A face result that does not move, where a full-frame search of `image` (at the face's roll)
/// finds `face`: the mean of the raw results near it at its depth, as the motion models fit
/// them, with the face count.
FaceResult knownFace(FaceDetector& detector, const std::shared_ptr<Image<GRAY_8U>>& image,
                     const SchematicFace& face, std::uint32_t face_count)
{
  // The face stores its roll in radians while the constraint takes degrees.
  detector.setConstraints(rollConstraint(face.roll / kDeg));
  FrameResult found;
  detector.searchFrame(framesOf(image), found);
  // Leaves default constraints behind, whatever the caller had set. A test that wants its own must
  // set them after the last call of this function.
  detector.setConstraints({});
  const dVector2 c = faceCentrePixel(face, kCols, kRows);
  dVector2 pixel(0.0, 0.0);
  dVector3 centre(0.0, 0.0, 0.0);
  int n = 0;
  for (const RawResult& r : found.raw_results) {
    // The depth must match exactly, so hits of the same face at neighbouring depths do not shift
    // the mean.
    if (r.z == face.centre.z() &&
        std::hypot(r.x - c.x(), r.y - c.y()) < faceWidthPixels(face) / 4) {
      pixel = pixel + dVector2(r.x, r.y);
      centre = centre + r.translation;
      ++n;
    }
  }
  EXPECT_GT(n, 0) << "the face is found";
  // A failed expectation above does not end the function, so the divisor is kept at 1 or more to
  // avoid dividing by zero when nothing was found.
  pixel = pixel * (1.0 / std::max(n, 1));
  centre = centre * (1.0 / std::max(n, 1));
  FaceResult known;
  const auto& reference = detector.detectionWindow().reference_rotation;
  known.pose = dEuclidean3D(rollRotation(face.roll, reference), centre);
  known.face_count = face_count;
  // The same time as the default of framesOf. The second and third coefficients below are all 0,
  // so the model predicts the same place for a later frame, such as one at 2 seconds.
  known.motion_model.t0 = PreciseTimeValue(1.0);
  known.motion_model.reference_rotation = reference;
  known.motion_model.x = {pixel.x(), 0.0, 0.0};
  known.motion_model.y = {pixel.y(), 0.0, 0.0};
  // The model holds the logarithm of the depth, so the mean depth goes in as its logarithm and not
  // as metres.
  known.motion_model.log_z = {std::log(centre.z()), 0.0, 0.0};
  known.motion_model.roll = {face.roll, 0.0, 0.0};
  return known;
}

TEST(FaceDetectorFrameSearch, AroundKnownFacesRawResultsJoinTheirFace)
{
  Detector d;
  const std::vector<double> depths = frameDepths();
  const SchematicFace left{dVector3(-0.15, 0.0, depths[8]), 0.0};
  const SchematicFace right{dVector3(0.15, 0.02, depths[8]), 0.0};
  const auto image = schematicFaceImage(kCols, kRows, {left, right}, noiseBackground);
  const std::vector<FaceResult> faces{knownFace(d.detector, image, left, 7),
                                      knownFace(d.detector, image, right, 9)};
  FrameResult frame_result;
  // One leftover list with an index that fits nothing here. The search must return exactly one
  // list per face and drop the old entry.
  std::vector<std::vector<RawResultIndex>> indices{{RawResultIndex{3, 3}}};
  d.detector.searchFrame(framesOf(image, 2.0), faces, frame_result, indices);

  ASSERT_EQ(indices.size(), 2u);
  // Three grid rolls and three grid depths around each face: several jobs add to its list.
  EXPECT_FALSE(frame_result.search_areas.empty());
  EXPECT_EQ(frame_result.search_areas.size() % 2, 0u);
  std::size_t listed = 0;
  for (std::size_t f = 0; f < 2; ++f) {
    const SchematicFace& face = f == 0 ? left : right;
    std::set<std::pair<double, double>> scans;
    for (const RawResultIndex& index : indices[f]) {
      EXPECT_EQ(index.frame_index, 0u);
      const RawResult& r = frame_result.raw_results[index.raw_result_index];
      // Collects the distinct pairs of depth and roll among a face's results. Two or more of them
      // show that the list was gathered over several scans and not just taken from one.
      scans.emplace(r.z, r.roll);
      const dVector2 c = faceCentrePixel(face, kCols, kRows);
      EXPECT_LT(std::hypot(r.x - c.x(), r.y - c.y()), faceWidthPixels(face) / 4);
    }
    EXPECT_GE(scans.size(), 2u) << "face " << f;
    listed += indices[f].size();
  }
  // The lists together are as long as the raw results, so a response that went to neither face
  // would be noticed.
  EXPECT_EQ(listed, frame_result.raw_results.size());
  // The responses under a predicted centre carry the face's count.
  std::size_t counted = 0;
  for (const RawResult& r : frame_result.raw_results) {
    // A raw result may belong to a face's list and still have count 0. Only those whose response
    // region lies under a predicted centre take over 7 or 9.
    EXPECT_TRUE(r.face_count == 0 || r.face_count == 7 || r.face_count == 9);
    counted += r.face_count != 0;
  }
  EXPECT_GT(counted, 0u);
  EXPECT_TRUE(pyramidsReleased(d.detector));
}

TEST(FaceDetectorFrameSearch, FacesPredictedAtOnePoseAllGoToTheFirst)
{
  Detector d;
  const std::vector<double> depths = frameDepths();
  const SchematicFace face{dVector3(0.0, 0.0, depths[8]), 0.0};
  const auto image = schematicFaceImage(kCols, kRows, {face}, noiseBackground);
  const FaceResult known = knownFace(d.detector, image, face, 4);
  // Identical apart from the count, so both faces are equally close to every response. The tie
  // goes to the one that comes first in the input, and the second gets an empty list but still has
  // its place in indices.
  FaceResult same = known;
  same.face_count = 5;
  const std::vector<FaceResult> faces{known, same};
  FrameResult frame_result;
  std::vector<std::vector<RawResultIndex>> indices;
  d.detector.searchFrame(framesOf(image, 2.0), faces, frame_result, indices);
  ASSERT_EQ(indices.size(), 2u);
  EXPECT_FALSE(indices[0].empty());
  EXPECT_TRUE(indices[1].empty());
  EXPECT_EQ(indices[0].size(), frame_result.raw_results.size());
  for (const RawResult& r : frame_result.raw_results)
    EXPECT_NE(r.face_count, 5u);
}

TEST(FaceDetectorFrameSearch, ResultsDoNotDependOnTheThreadCount)
{
  const ov::thread::EveryLoopShared shared;
  Detector d;
  const std::vector<double> depths = frameDepths();
  const SchematicFace a{dVector3(-0.15, 0.0, depths[8]), 20 * kDeg};
  const SchematicFace b{dVector3(0.15, 0.02, depths[9]), 0.0};
  const auto image = schematicFaceImage(kCols, kRows, {a, b}, noiseBackground);
  ov::facesearch::FaceSearcherConstraints constraints;
  // The range has to include both drawn rolls, 20 and 0 degrees, so that the full search has work
  // in several pyramids for the threads to share.
  constraints.c_roll_deg = ov::facesearch::dRange(-30.0, 30.0);
  d.detector.setConstraints(constraints);
  const std::vector<FaceResult> faces{knownFace(d.detector, image, a, 1),
                                      knownFace(d.detector, image, b, 2)};
  // Set a second time because knownFace has put the defaults back.
  d.detector.setConstraints(constraints);
  const int saved = ov_ks_fsv2::omp_threads_face_detector_search.requested();
  // Runs both kinds of search on the same detector and pictures. The results go into separate
  // objects for each thread count, so they can be compared afterwards.
  auto run = [&](int threads, FrameResult& full, FrameResult& around,
                 std::vector<std::vector<RawResultIndex>>& indices) {
    ov_ks_fsv2::omp_threads_face_detector_search.setRequested(threads);
    d.detector.searchFrame(framesOf(image), full);
    d.detector.searchFrame(framesOf(image), faces, around, indices);
  };
  FrameResult full1, around1, full4, around4;
  std::vector<std::vector<RawResultIndex>> indices1, indices4;
  run(1, full1, around1, indices1);
  run(4, full4, around4, indices4);
  // The thread count is shared by the whole process. It is restored before the ASSERT lines, which
  // leave the test at once on failure and would otherwise pass the value 4 on to later tests.
  ov_ks_fsv2::omp_threads_face_detector_search.setRequested(saved);
  ASSERT_FALSE(full1.raw_results.empty());
  ASSERT_FALSE(around1.raw_results.empty());
  EXPECT_TRUE(sameFrameResults(full1, full4));
  EXPECT_TRUE(sameFrameResults(around1, around4));
  // The indices point into raw_results, so equal lists also require the raw results to come out in
  // the same order for one thread and for four.
  EXPECT_EQ(indices1, indices4);
}

// Where every set of detection buffers, and every roll's rotated frame, keeps its pixels.
std::set<const unsigned char*> bufferMemory(FaceDetector& detector)
{
  // Call this between searches, when no set is lent out, and after a search has made the rotated
  // frames, since source_image is dereferenced for each pyramid.
  std::set<const unsigned char*> memory;
  for (const auto& entry : Access::pyramids(detector))
    memory.insert(entry->source_image->plane(0u).scanline0());
  detail::DetectionBufferPool& pool = Access::detectionBuffers(detector);
  std::vector<detail::DetectionBufferPool::Lease> leases;
  // The leases are kept until the function returns. Giving one back before borrowing the next
  // could hand out the same set twice and leave another unseen.
  while (leases.size() < pool.size())
    leases.push_back(pool.borrow());
  for (const auto& b : leases)
    for (const ov::image::ImageBase* image : std::initializer_list<const ov::image::ImageBase*>{
             &b->level, &b->region, &b->result, &b->integral, &b->squared_32, &b->squared_64,
             &b->variance})
      memory.insert(image->plane(0u).scanline0());
  return memory;
}

TEST(FaceDetectorFrameSearch, FramesOfOneSizeReuseTheDetectionImagesWithoutTheirPixelsLeaking)
{
  // warm searches another picture before the one that is compared, while fresh sees only the
  // latter. A difference between them can then come only from what warm has kept.
  Detector warm;
  Detector fresh;
  const std::vector<double> depths = frameDepths();
  const SchematicFace a{dVector3(-0.15, 0.0, depths[8]), 20 * kDeg};
  const SchematicFace b{dVector3(0.1, 0.02, depths[9]), 0.0};
  const auto first = schematicFaceImage(kCols, kRows, {a}, noiseBackground);
  // The second picture differs in face, roll and background but not in size, so the buffers fit
  // while old pixels would change the result.
  const auto second = schematicFaceImage(kCols, kRows, {b}, stripesBackground);
  const int saved = ov_ks_fsv2::omp_threads_face_detector_search.requested();
  // One thread: one set, which the first job, the largest level, sizes for all the others.
  ov_ks_fsv2::omp_threads_face_detector_search.setRequested(1);
  // A third detector looks for the known face, so that warm and fresh have not run any search
  // before the ones compared here.
  Detector finder;
  const std::vector<FaceResult> faces{knownFace(finder.detector, second, b, 1)};
  ov::facesearch::FaceSearcherConstraints constraints;
  constraints.c_roll_deg = ov::facesearch::dRange(-30.0, 30.0);
  warm.detector.setConstraints(constraints);
  fresh.detector.setConstraints(constraints);

  // Once both searches have run, each has what it needs.
  FrameResult result;
  std::vector<std::vector<RawResultIndex>> indices;
  warm.detector.searchFrame(framesOf(first), result);
  warm.detector.searchFrame(framesOf(first), faces, result, indices);
  EXPECT_EQ(Access::detectionBuffers(warm.detector).size(), 1u);
  const std::set<const unsigned char*> memory = bufferMemory(warm.detector);
  FrameResult warm_full, warm_around;
  warm.detector.searchFrame(framesOf(second, 2.0), warm_full);
  warm.detector.searchFrame(framesOf(second, 2.0), faces, warm_around, indices);
  // The same set of addresses means that no image was allocated anew and no set or rotated frame
  // was added during the second pair of searches.
  EXPECT_EQ(bufferMemory(warm.detector), memory);

  // What the kept buffers held before changes nothing.
  FrameResult fresh_full, fresh_around;
  fresh.detector.searchFrame(framesOf(second, 2.0), fresh_full);
  std::vector<std::vector<RawResultIndex>> fresh_indices;
  fresh.detector.searchFrame(framesOf(second, 2.0), faces, fresh_around, fresh_indices);
  ASSERT_FALSE(fresh_full.raw_results.empty());
  ASSERT_FALSE(fresh_around.raw_results.empty());
  EXPECT_TRUE(sameFrameResults(warm_full, fresh_full));
  EXPECT_TRUE(sameFrameResults(warm_around, fresh_around));
  EXPECT_EQ(indices, fresh_indices);

  // Never more sets than jobs run at once.
  ov_ks_fsv2::omp_threads_face_detector_search.setRequested(3);
  warm.detector.searchFrame(framesOf(first, 3.0), result);
  warm.detector.searchFrame(framesOf(second, 4.0), result);
  ov_ks_fsv2::omp_threads_face_detector_search.setRequested(saved);
  // An upper limit and not an exact number, because how many jobs overlap, and so how many sets
  // are lent out at once, depends on timing.
  EXPECT_LE(Access::detectionBuffers(warm.detector).size(), 3u);
}

TEST(FaceDetectorFrameSearch, AFailedJobAddsNothingAndReleasesEveryPyramid)
{
  Detector d;
  const std::vector<double> depths = frameDepths();
  const SchematicFace face{dVector3(0.0, 0.0, depths[8]), 0.0};
  const auto image = schematicFaceImage(kCols, kRows, {face}, noiseBackground);
  ov::facesearch::FaceSearcherConstraints constraints;
  // The range gives two rolls, -15 and 0, in this order, which is why two pyramids are reserved
  // below and index 0 is the one of -15.
  constraints.c_roll_deg = ov::facesearch::dRange(-15.0, 0.0);
  d.detector.setConstraints(constraints);
  // The pyramid of roll -15° holds an image it does not know of: its jobs fail their check,
  // while those of roll 0 build theirs.
  reservePyramids(2, Access::pyramids(d.detector));
  Access::pyramids(d.detector)[0]->pyramid.setSourceImage(image);
  FrameResult frame_result;
  EXPECT_EQ(checkconditionOf([&] { d.detector.searchFrame(framesOf(image), frame_result); }),
            checkconditionFailed("cached_pyramid.has_source_image == pyramid.hasSourceImage()"));
  // The drawn face is upright, so the jobs of roll 0 could have found it. The failure of the
  // others must still keep partial results out of the frame result.
  EXPECT_TRUE(frame_result.raw_results.empty());
  EXPECT_EQ(frame_result.number_of_groups, 0);
  // No pyramid keeps this frame for the next one.
  EXPECT_TRUE(pyramidsReleased(d.detector));
  // The same detector must work again straight away: finding the face shows that the failed search
  // left neither a stale image nor a wrong flag behind.
  d.detector.searchFrame(framesOf(image, 2.0), frame_result);
  EXPECT_GE(resultsNear(frame_result, face), 3u);
}

} // namespace face_detector_frame_search_test
