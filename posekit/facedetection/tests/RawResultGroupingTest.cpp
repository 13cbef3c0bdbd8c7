#include "posekit/facedetection/RawResultGrouping.h"

#include "posekit/facedetection/FrameResult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace raw_result_grouping_test {

using namespace ov_ks_fsv2::facedetector;

// A segmentation that answers with fixed labels and remembers what it was asked.
struct FakeSegmentation
{
  std::vector<int> labels;
  float epsilon = 0.0f;
  std::vector<int> prior_labels;
  unsigned rows = 0;

  RawResultSegmentation function()
  {
    return [this](const ov::matrix::fMatrix& data, const std::vector<int>& prior, float e) {
      epsilon = e;
      prior_labels = prior;
      rows = data.rows();
      return labels;
    };
  }
};

ov::matrix::fMatrix positions(unsigned n)
{
  ov::matrix::fMatrix data(n, 2);
  for (unsigned i = 0; i < n; ++i) {
    data(i, 0) = static_cast<float>(i);
    data(i, 1) = 0.0f;
  }
  return data;
}

TEST(RawResultGroupingTest, ToleranceScalesWithTheImageSide)
{
  FakeSegmentation fake;
  fake.labels = {0, 0};
  MemberLists lists;
  clusterRawResults(ov::vector::iVector2(640, 480), 0.01, positions(2), {3, 4}, fake.function(),
                    lists);
  EXPECT_EQ(fake.epsilon, static_cast<float>(std::sqrt(640.0 * 0.01 * 0.01 * 480.0)));
  EXPECT_NEAR(fake.epsilon, 5.54, 0.005);
  EXPECT_EQ(fake.prior_labels, (std::vector<int>{3, 4}));
  EXPECT_EQ(fake.rows, 2u);
  const float small = fake.epsilon;
  clusterRawResults(ov::vector::iVector2(1280, 960), 0.01, positions(2), {3, 4}, fake.function(),
                    lists);
  EXPECT_FLOAT_EQ(fake.epsilon, 2 * small);
}

TEST(RawResultGroupingTest, ClustersAreNumberedBySizeWithTheirRowsInOrder)
{
  FakeSegmentation fake;
  // Label 5 has three rows, labels 2 and 8 two each, label 0 one.
  fake.labels = {8, 5, 2, 5, 0, 8, 2, 5};
  MemberLists lists = {{7, {1}}}; // replaced, not added to
  clusterRawResults(ov::vector::iVector2(64, 48), 0.01, positions(8), std::vector<int>(8, -1),
                    fake.function(), lists);
  const MemberLists expected = {{0, {1, 3, 7}}, {1, {2, 6}}, {2, {0, 5}}, {3, {4}}};
  EXPECT_EQ(lists, expected);
}

// Frames of raw results and, for each, its index; rows follow the order given.
struct Fixture
{
  std::vector<FrameResult> frames;
  std::vector<RawResultIndex> indices;

  // frame_of_row[i] is the frame of row i.
  explicit Fixture(const std::vector<std::uint32_t>& frame_of_row)
  {
    for (const std::uint32_t f : frame_of_row) {
      if (frames.size() <= f)
        frames.resize(f + 1);
      indices.push_back({f, static_cast<std::uint32_t>(frames[f].raw_results.size())});
      frames[f].raw_results.emplace_back();
    }
  }
  int labelOfRow(std::size_t row) const
  {
    return frames[indices[row].frame_index].raw_results[indices[row].raw_result_index].label;
  }
};

TEST(RawResultGroupingTest, AClusterBecomesAFaceWhenOneFrameHoldsEnoughOfIt)
{
  // Rows 0-8: nine raw results, three in each of frames 0, 1, 2 (dropped).
  // Rows 9-14: six, five of them in frame 1 (kept).
  // Rows 15-18: four in frame 2, fewer than five members (dropped).
  // Rows 19-23: five in frame 0 (kept: exactly the least number).
  Fixture f({0, 0, 0, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0});
  MemberLists lists;
  auto rows = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> r;
    for (std::uint32_t i = from; i <= to; ++i)
      r.push_back(i);
    return r;
  };
  lists[0] = rows(0, 8);
  lists[1] = rows(9, 14);
  lists[2] = rows(15, 18);
  lists[3] = rows(19, 23);
  FaceGroups groups = {{9, {}}};
  collectFaceGroups(f.indices, lists, 5, f.frames, groups);

  ASSERT_EQ(groups.size(), 2u);
  ASSERT_TRUE(groups.contains(1));
  ASSERT_TRUE(groups.contains(3));
  EXPECT_EQ(groups[1], FaceGroup(f.indices.begin() + 9, f.indices.begin() + 15));
  EXPECT_EQ(groups[3], FaceGroup(f.indices.begin() + 19, f.indices.end()));
  // Every raw result carries its cluster's number, dropped or not.
  for (std::size_t row = 0; row < f.indices.size(); ++row) {
    const int expected = row < 9 ? 0 : row < 15 ? 1 : row < 19 ? 2 : 3;
    EXPECT_EQ(f.labelOfRow(row), expected) << "row " << row;
  }
}

TEST(RawResultGroupingTest, MembersFollowTheClustersOrderNotTheRows)
{
  Fixture f({0, 0, 0});
  MemberLists lists = {{0, {2, 0, 1}}};
  FaceGroups groups;
  collectFaceGroups(f.indices, lists, 1, f.frames, groups);
  EXPECT_EQ(groups.at(0), (FaceGroup{f.indices[2], f.indices[0], f.indices[1]}));
}

} // namespace raw_result_grouping_test
