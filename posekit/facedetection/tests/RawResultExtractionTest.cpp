/*
 * Checks how nonzero bytes of a response map become detection results placed in the camera frame,
 * and how the results of several scans are joined. The helpers build a small map with its own
 * camera, a frame camera related to it by a simple scale and shift, and a detection window.
 * Extraction then runs on them, and position, corners, translation, rotation and face count are
 * compared with values worked out by hand. The last test covers the other half, where each scan's
 * labels are moved past those of the scans before it.
 */
#include "posekit/facedetection/RawResultExtraction.h"

#include "posekit/facedetection/FrameResult.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/learning/tests/CascadeTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace raw_result_extraction_test {

using namespace ov_ks_fsv2::facedetector;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::image::coords::ImageTransformChain;
using ov::image::coords::LensParameters;
using ov::learning::test::grayImage;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

// The response map's camera: a pinhole of focal length 100 centred at (40, 30).
ImageTransformChain mapChain()
{
  return ImageTransformChain(LensParameters(100, 100, 40, 30, 0, 0, 80, 60));
}
// The frame's camera sees the same directions at twice the map's scale, shifted by (3, -2):
// map pixel (c, r) lies at frame pixel (2c + 3, 2r - 2).
ImageTransformChain frameChain()
{
  return ImageTransformChain(LensParameters(200, 200, 83, 58, 0, 0, 160, 120));
}
// From the two cameras: 200 * (c - 40) / 100 + 83 = 2c + 3, and 200 * (r - 30) / 100 + 58 = 2r -
// 2. Map pixel (5, 1) therefore lands at (13, 0).
dVector2 inFrame(double c, double r)
{
  return dVector2(2 * c + 3, 2 * r - 2);
}

// A response map of cols x rows with the given bytes at (column, row), zero elsewhere.
Image<GRAY_8U> responseMap(int cols, int rows, const std::map<std::pair<int, int>, int>& bytes)
{
  Image<GRAY_8U> map = grayImage(cols, rows, [&](int x, int y) -> std::uint8_t {
    const auto it = bytes.find({x, y});
    return it == bytes.end() ? 0 : static_cast<std::uint8_t>(it->second);
  });
  // The map must carry its own chain, since extraction is handed only the frame's and needs both
  // to place a pixel in the frame.
  map.setImageTransformChain(mapChain());
  return map;
}

DetectionWindow window(int w, int h, dVector2 anchor = dVector2(0.5, 0.5))
{
  DetectionWindow window;
  window.window_size = iVector2(w, h);
  window.anchor = anchor;
  return window;
}

void expectNear(const dVector2& actual, const dVector2& expected)
{
  EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

// Runs one extraction into a fresh list. The default label byte 0 gives the results no face count,
// so tests that don't look at counts can leave it out.
std::vector<RawResult> extract(const Image<GRAY_8U>& map, const DetectionWindow& w, double z = 0.8,
                               double roll = 0.0, std::uint8_t label_byte = 0,
                               std::uint32_t face_count = 0)
{
  std::vector<RawResult> results;
  extractDetectionResult(map, frameChain(), w, z, roll, label_byte, face_count, results);
  return results;
}

TEST(RawResultExtractionTest, ZeroMapsAndResponsesInTheFirstRowOrColumnGiveNothing)
{
  // An empty map, the corner pixel, two responses in row 0 and two in column 0. Even a full 255
  // there yields no result.
  const std::map<std::pair<int, int>, int> cases[] = {
      {}, {{{0, 0}, 5}}, {{{5, 0}, 9}, {{7, 0}, 255}}, {{{0, 4}, 1}, {{0, 5}, 2}}};
  for (const auto& bytes : cases)
    EXPECT_TRUE(extract(responseMap(8, 6, bytes), window(3, 3)).empty());
  EXPECT_TRUE(extract(responseMap(0, 0, {}), window(3, 3)).empty());
}

TEST(RawResultExtractionTest, ResultsComeInRasterOrderPlacedInTheFrame)
{
  std::vector<RawResult> results{RawResult{}}; // what the list held stays first
  // The byte table is ordered by column first, so its own order starts with (2, 3), while the
  // results must go row by row and start with (5, 1). Label byte 3 with face count 12 marks just
  // the two responses whose byte is 3.
  extractDetectionResult(responseMap(8, 6, {{{6, 3}, 9}, {{5, 1}, 7}, {{2, 3}, 3}, {{7, 5}, 3}}),
                         frameChain(), window(3, 3), 0.8, 0.25, 3, 12, results);
  ASSERT_EQ(results.size(), 5u);
  const struct
  {
    int c, r, byte;
    std::uint32_t face_count;
  } expected[] = {{5, 1, 7, 0}, {2, 3, 3, 12}, {6, 3, 9, 0}, {7, 5, 3, 12}};
  for (std::size_t i = 0; i < 4; ++i) {
    // Skips the entry that was in the list before the call.
    const RawResult& result = results[i + 1];
    const auto& e = expected[i];
    SCOPED_TRACE(i);
    expectNear(dVector2(result.x, result.y), inFrame(e.c, e.r));
    EXPECT_EQ(result.response_label, e.byte);
    EXPECT_EQ(result.face_count, e.face_count);
    EXPECT_EQ(result.label, -1);
    EXPECT_EQ(result.z, 0.8);
    EXPECT_EQ(result.roll, 0.25);
    // The point at depth 0.8 on the ray of map pixel (c, r).
    EXPECT_NEAR(result.translation.x(), (e.c - 40) / 100.0 * 0.8, 1e-12);
    // For the first response, (5, 1), the point is (-0.28, -0.232, 0.8).
    EXPECT_NEAR(result.translation.y(), (e.r - 30) / 100.0 * 0.8, 1e-12);
    EXPECT_NEAR(result.translation.z(), 0.8, 1e-12);
  }
}

TEST(RawResultExtractionTest, LabelByteZeroGivesNoFaceCount)
{
  // The map's bytes 1 and 255 both differ from the label byte 0, so the count of 7 reaches neither
  // result.
  for (const RawResult& result :
       extract(responseMap(8, 6, {{{3, 3}, 1}, {{4, 4}, 255}}), window(3, 3), 0.8, 0.0, 0, 7))
    EXPECT_EQ(result.face_count, 0u);
}

TEST(RawResultExtractionTest, WindowCornersSpanTheWindowAroundItsAnchor)
{
  // Top-left Z = P - anchor * (w - 1, h - 1); the corners Z, Z + (w, 0), Z + (w, h), Z + (0, h).
  const struct
  {
    int w, h;
    dVector2 anchor;
    // Worked for the first case, a 5 x 3 window at (4, 2): left 2 and top 1 give map corners (2,
    // 1), (7, 1), (7, 4), (2, 4), which are (7, 0), (17, 0), (17, 6), (7, 6) in the frame. The
    // second case has its top at -0.5, above the map, and the corner is expected there unclipped.
    double left, top;
  } cases[] = {
      {5, 3, dVector2(0.5, 0.5), 4 - 2.0, 2 - 1.0}, // c - (w - 1)/2 .. c + (w + 1)/2
      {4, 6, dVector2(0.5, 0.5), 4 - 1.5, 2 - 2.5},
      {5, 3, dVector2(0.0, 1.0), 4.0, 2 - 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w * 10 + c.h);
    const auto results = extract(responseMap(8, 6, {{{4, 2}, 1}}), window(c.w, c.h, c.anchor));
    ASSERT_EQ(results.size(), 1u);
    const auto& corners = results[0].window_corners;
    expectNear(corners[0], inFrame(c.left, c.top));
    expectNear(corners[1], inFrame(c.left + c.w, c.top));
    expectNear(corners[2], inFrame(c.left + c.w, c.top + c.h));
    expectNear(corners[3], inFrame(c.left, c.top + c.h));
  }
}

TEST(RawResultExtractionTest, RotationIsTheRollTimesTheConjugateReferenceCanonical)
{
  // Reference: 60 degrees about x, given with w < 0: it is taken canonically.
  const double a = M_PI / 6;
  DetectionWindow w = window(3, 3);
  w.reference_rotation = ov::projgeom::dRotationQuaternion(-std::cos(a), -std::sin(a), 0.0, 0.0);
  // A roll of 4.0 has a negative cos(roll / 2), so only there does the product come out with w < 0
  // and need its sign turned.
  for (const double roll : {0.0, 0.7, -2.5, 4.0}) {
    SCOPED_TRACE(roll);
    const auto results = extract(responseMap(8, 6, {{{3, 3}, 1}}), w, 0.8, roll);
    ASSERT_EQ(results.size(), 1u);
    // (cr, 0, 0, sr) x (ca, -sa, 0, 0), Hamilton product.
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    double q[4] = {cr * std::cos(a), -cr * std::sin(a), -sr * std::sin(a), sr * std::cos(a)};
    // A quaternion and its negative are the same rotation; the result is expected in the form with
    // w >= 0, so the expected value is brought to that form before comparing elements.
    if (q[0] < 0)
      for (double& v : q)
        v = -v;
    const auto& r = results[0].rotation;
    EXPECT_NEAR(r.w(), q[0], 1e-12);
    EXPECT_NEAR(r.x(), q[1], 1e-12);
    EXPECT_NEAR(r.y(), q[2], 1e-12);
    EXPECT_NEAR(r.z(), q[3], 1e-12);
  }
}

RawResult labelled(int response_label)
{
  RawResult result;
  result.response_label = response_label;
  return result;
}

TEST(RawResultExtractionTest, AppendingOffsetsTheLabelsAndAdvancesTheCount)
{
  FrameResult frame;
  int offset = 0;
  // The offset is added to each label and then grows by the scan's label count, not by its number
  // of results: three results with two labels move it from 0 to 2.
  appendRawResults(2, offset, {labelled(1), labelled(2), labelled(1)}, frame);
  appendRawResults(0, offset, {labelled(1)}, frame); // a scan without labels adds nothing
  // A scan that found nothing still uses up its label, moving the offset from 2 to 3. The next
  // scan's labels 3 and 1 thus become 6 and 4, and its three labels bring the offset to 6.
  appendRawResults(1, offset, {}, frame);
  appendRawResults(3, offset, {labelled(3), labelled(1)}, frame);
  EXPECT_EQ(offset, 6);
  std::vector<int> labels;
  for (const RawResult& result : frame.raw_results)
    labels.push_back(result.response_label);
  EXPECT_EQ(labels, (std::vector<int>{1, 2, 1, 6, 4}));
}

} // namespace raw_result_extraction_test
