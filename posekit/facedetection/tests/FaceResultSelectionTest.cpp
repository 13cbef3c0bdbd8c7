/*
 * Tests the order in which face results are ranked, and the filter that picks from a result map
 * those seen in the current frame with enough confidence. Results are built by result(), whose
 * trail times decide when a face was last seen.
 */
#include "posekit/facedetection/FaceResultSelection.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace face_result_selection_test {

using namespace ov_ks_fsv2::facedetector;
using ov::timer::PreciseTimeValue;

FaceResult result(std::uint32_t face_count, std::uint32_t raw_result_count, double confidence = 1.0,
                  const std::vector<int>& trail_ms = {})
{
  FaceResult r;
  r.face_count = face_count;
  r.raw_result_count = raw_result_count;
  r.confidence = confidence;
  for (const int ms : trail_ms)
    r.trail.emplace_back(ov::projgeom::dEuclidean3D(), PreciseTimeValue::fromMilliseconds(ms));
  return r;
}

TEST(FaceResultSelectionTest, MoreRawResultsFirstThenTheSmallerFaceCount)
{
  std::vector<FaceResult> results = {result(7, 10), result(2, 10), result(9, 30), result(1, 4),
                                     result(4000000000u, 10)};
  // Count 9 leads with 30 raw results, then the three with 10 follow by face count. The count
  // 4000000000 does not fit a signed 32-bit integer, so it sorts last of the three only if
  // compared unsigned.
  std::sort(results.begin(), results.end(), faceResultPrecedes);
  std::vector<std::uint32_t> order;
  for (const auto& r : results)
    order.push_back(r.face_count);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{9, 2, 7, 4000000000u, 1}));
  // std::sort needs a strict order, in which a result does not precede its equal.
  EXPECT_FALSE(faceResultPrecedes(result(2, 10), result(2, 10)));
}

TEST(FaceResultSelectionTest, OnlyConfidentResultsOfTheCurrentFrameAreKept)
{
  FaceResultMap map;
  map[1] = {result(1, 5, 0.9, {40, 80}), {}};
  map[2] = {result(2, 5, 0.9, {0, 40}), {}}; // last seen a frame ago
  map[3] = {result(3, 5, 0.2, {80}), {}};    // not confident enough for 0.5
  map[4] = {result(4, 5, 0.5, {0, 80}), {}}; // exactly confident enough
  map[5] = {result(5, 5, 0.0, {80}), {}};
  const auto faceCounts = [&](float min_confidence) {
    // The entry already in the output must survive, as results are appended.
    std::vector<FaceResult> out = {result(99, 1)};
    currentFaceResults(map, PreciseTimeValue::fromMilliseconds(80), min_confidence, out);
    std::vector<std::uint32_t> counts;
    for (const auto& r : out)
      counts.push_back(r.face_count);
    return counts;
  };
  EXPECT_EQ(faceCounts(0.5f), (std::vector<std::uint32_t>{99, 1, 4}));
  // A minimum of 0 lets in even confidence 0, but result 2 stays out because its trail ends at 40
  // ms and not at 80.
  EXPECT_EQ(faceCounts(0.0f), (std::vector<std::uint32_t>{99, 1, 3, 4, 5}));
}

} // namespace face_result_selection_test
