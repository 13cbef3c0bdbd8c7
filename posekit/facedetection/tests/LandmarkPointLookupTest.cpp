/*
 * Runs one table of id lists through collectLandmarkPoints twice, with a LandmarkMap and with a
 * std::map of dVector3, and expects the same result and points from both.
 */
#include "posekit/facedetection/LandmarkPointLookup.h"

#include <gtest/gtest.h>

#include <map>

namespace landmark_point_lookup_test {

using ov::facesearchv2::collectLandmarkPoints;
using ov::vector::dVector3;

struct LookupCase
{
  std::vector<std::int32_t> ids;
  // Ids missing from the maps are skipped without a gap, so {3, 9, 4} gives {3, 4}; a repeated id
  // gives its point twice.
  std::vector<std::int32_t> expected_ids;
  bool all_found;
};

// Both map types hold landmarks 3 and 4; the float map's positions are exact in float.
TEST(LandmarkPointLookupTest, BothMapTypesGiveTheFoundPositionsInIdOrder)
{
  ov::eod::LandmarkMap records;
  // The trailing 9s occur in no expected point, so picking up a wrong field fails the comparison.
  records[3] = ov::eod::FaceLandmark{3, 0.5f, -0.25f, 2.0f, 9.0f, 9.0f};
  records[4] = ov::eod::FaceLandmark{4, 1.5f, 0.125f, -1.0f, 9.0f, 9.0f};
  const std::map<std::int32_t, dVector3> points{{3, dVector3(0.5, -0.25, 2.0)},
                                                {4, dVector3(1.5, 0.125, -1.0)}};

  const std::vector<LookupCase> cases = {
      {{}, {}, true},
      {{3, 9, 4}, {3, 4}, false},
      {{4, 3}, {4, 3}, true},
      {{4, 4}, {4, 4}, true},
      {{9}, {}, false},
  };
  for (const LookupCase& c : cases) {
    std::vector<dVector3> expected;
    // at() throws for an unknown id, so expected_ids may name only 3 and 4.
    for (std::int32_t id : c.expected_ids)
      expected.push_back(points.at(id));
    // Stale output is replaced.
    std::vector<dVector3> from_records(2, dVector3(7.0, 7.0, 7.0));
    // For {} and {9} the expected list is empty, so these old points must go even when nothing is
    // found.
    std::vector<dVector3> from_points(1, dVector3(7.0, 7.0, 7.0));
    EXPECT_EQ(collectLandmarkPoints(records, c.ids, from_records), c.all_found);
    EXPECT_EQ(collectLandmarkPoints(points, c.ids, from_points), c.all_found);
    EXPECT_EQ(from_records, expected);
    EXPECT_EQ(from_points, expected);
  }
}

} // namespace landmark_point_lookup_test
