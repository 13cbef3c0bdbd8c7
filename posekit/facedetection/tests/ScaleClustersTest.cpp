#include "posekit/facedetection/ScaleClusters.h"

#include "posekit/facedetection/FrameResult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace scale_clusters_test {

using namespace ov_ks_fsv2::facedetector;

// One frame result per row of depths; the group lists every raw result, frame by frame.
struct Fixture
{
  std::vector<FrameResult> frame_results;
  FaceGroup group;

  explicit Fixture(const std::vector<std::vector<double>>& depths_by_frame)
  {
    for (const std::vector<double>& depths : depths_by_frame) {
      FrameResult frame_result;
      for (const double z : depths) {
        RawResult raw;
        raw.z = z;
        frame_result.raw_results.push_back(raw);
      }
      const auto frame = static_cast<std::uint32_t>(frame_results.size());
      for (std::uint32_t i = 0; i < depths.size(); ++i)
        group.push_back({frame, i});
      frame_results.push_back(std::move(frame_result));
    }
  }

  std::vector<double> depthsOf(const FaceGroup& members) const
  {
    std::vector<double> depths;
    for (const RawResultIndex& index : members)
      depths.push_back(frame_results[index.frame_index].raw_results[index.raw_result_index].z);
    return depths;
  }
};

TEST(ScaleClustersTest, TheFitKeepsThePartCoveringTheMostImage)
{
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* what;
    std::vector<std::vector<double>> depths;
    double scale_gap;
    std::vector<double> kept;
  } cases[] = {
      // A face's windows over neighbouring grid depths (steps of 1.1) stay one part.
      {"grid steps", {{0.6, 0.66, 0.726}, {0.7986, 0.6}}, 1.25, {0.6, 0.66, 0.726, 0.7986, 0.6}},
      // Two windows on the whole face beside six on its eyes at a third of its scale: the
      // eyes' windows cover 6/9 of one face window's area.
      {"face and eyes", {{2.4, 0.8, 2.4, 2.5}, {0.85, 2.4, 2.6, 2.4}}, 1.25, {0.8, 0.85}},
      {"face and eyes, position only", {{2.4, 0.8, 2.4}, {0.85}}, 0.0, {2.4, 0.8, 2.4, 0.85}},
      // Twenty far windows outweigh one near window four times their area.
      {"many far windows",
       {{0.5, 1.0, 1.0, 1.0, 1.0, 1.0}, std::vector<double>(15, 1.0)},
       1.25,
       std::vector<double>(20, 1.0)},
      // Equal areas: the nearer part.
      {"tie", {{1.0, 0.5, 1.0, 1.0, 1.0}}, 1.25, {0.5}},
      // A gap just at the ratio does not part the group.
      {"at the ratio", {{1.0, 1.25}}, 1.25, {1.0, 1.25}},
      {"one raw result", {{0.7}}, 1.25, {0.7}},
      // The fit refuses a group with a depth that is no finite positive number itself.
      {"NaN depth", {{0.8, kNaN, 2.4, 2.4}}, 1.25, {0.8, kNaN, 2.4, 2.4}},
      {"zero depth", {{0.8, 0.0, 2.4, 2.4}}, 1.25, {0.8, 0.0, 2.4, 2.4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fixture f(c.depths);
    const FaceGroup kept = scaleClusterForFit(f.frame_results, f.group, c.scale_gap);
    const std::vector<double> depths = f.depthsOf(kept);
    ASSERT_EQ(depths.size(), c.kept.size());
    for (std::size_t i = 0; i < depths.size(); ++i) {
      if (!std::isnan(c.kept[i])) {
        EXPECT_EQ(depths[i], c.kept[i]) << "member " << i;
      }
    }
  }
}

TEST(ScaleClustersTest, TheKeptPartIsInGroupOrder)
{
  const Fixture f({{2.4, 0.9, 2.4}, {0.8, 2.5}, {0.85}});
  FaceGroup shuffled = {f.group[5], f.group[0], f.group[3], f.group[1], f.group[4], f.group[2]};
  EXPECT_EQ(scaleClusterForFit(f.frame_results, shuffled, 1.25),
            (FaceGroup{f.group[5], f.group[3], f.group[1]}));
}

} // namespace scale_clusters_test
