// The eyelid-gap states: the gap of a drawn eye, the thresholds' edges, the eyes that give no
// gap, and the committed annotations' counts, whose held-out eyes hold no closed one.

#include "LidGapLabels.h"

#include <gtest/gtest.h>

#include <string>

namespace posekit::eyelabels {
namespace {

using landmarkdata::parseAnnotations;

// One source labelling the eight lid and corner vertices; `rows` are the image lines.
landmarkdata::AnnotationSet oneSource(const std::string& rows, const std::string& split)
{
  const std::string text = "pk-annotations 1\nsource cap12_edit.mp4\nsha256 " +
                           std::string(64, 'a') +
                           "\nsize 400 300\nannotator test\n"
                           "points 8 33 133 145 159 263 362 374 386\nimages 3\n" +
                           rows;
  landmarkdata::AnnotationSet set;
  set.files.push_back(parseAnnotations(text, "test"));
  set.split = landmarkdata::parseSplit("pk-split 1\n" + split, "split");
  return set;
}

// Eye 0 from (100, 100) to (140, 100), eye 1 from (180, 100) to (220, 100), both 40 wide;
// lids 145/159 and 374/386 at the given heights apart.
std::string eyeRow(int id, double gap0, double gap1)
{
  auto n = [](double v) { return std::to_string(v); };
  return std::to_string(id) + " 0.99 100 100 140 100 120 " + n(100 + gap0 / 2) + " 120 " +
         n(100 - gap0 / 2) + " 220 100 180 100 200 " + n(100 + gap1 / 2) + " 200 " +
         n(100 - gap1 / 2) + "\n";
}

TEST(LidGapLabels, gapsOverTheEyeWidthAndTheirStates)
{
  const auto set = oneSource(eyeRow(0, 12.0, 4.0) + "1 none\n" + eyeRow(2, 10.8, 10.4),
                             "heldout cap12_edit.mp4 2 2\n");
  const auto& file = set.files[0];
  EXPECT_NEAR(*lidGap(file, file.images[0], 0), 0.30, 1e-9);
  EXPECT_NEAR(*lidGap(file, file.images[0], 1), 0.10, 1e-9);
  EXPECT_FALSE(lidGap(file, file.images[1], 0)) << "an unlabelled image has no gap";

  // Each threshold belongs to its own state.
  const LidGapThresholds t;
  EXPECT_EQ(eyeState(t.open, t), EyeState::Open);
  EXPECT_EQ(eyeState(t.closed, t), EyeState::Closed);
  EXPECT_EQ(eyeState(0.5 * (t.open + t.closed), t), EyeState::Between);

  const auto counts = countEyeStates(set, t);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].training.open, 1);
  EXPECT_EQ(counts[0].training.closed, 1);
  EXPECT_EQ(counts[0].heldOut.open, 0);
  EXPECT_EQ(counts[0].heldOut.between, 2) << "gaps 0.27 and 0.26 lie between";
  EXPECT_FALSE(heldOutCanMeasure(counts));
}

TEST(LidGapLabels, coincidingCornersGiveNoGap)
{
  const auto set = oneSource("0 0.99 100 100 100 100 120 102 120 98 220 100 180 100 200 104 "
                             "200 96\n1 none\n2 none\n",
                             "");
  const auto& file = set.files[0];
  EXPECT_FALSE(lidGap(file, file.images[0], 0));
  EXPECT_NEAR(*lidGap(file, file.images[0], 1), 0.2, 1e-9);
}

// The committed clips: one person, whose mesh eyes close only in training frames.
TEST(LidGapLabels, theCommittedHeldOutEyesHoldNoClosedOne)
{
  const auto set = landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
  const auto counts = countEyeStates(set, LidGapThresholds{});
  StateCounts training, held_out;
  for (const SourceCounts& c : counts) {
    training.open += c.training.open;
    training.closed += c.training.closed;
    held_out.open += c.heldOut.open;
    held_out.closed += c.heldOut.closed;
  }
  EXPECT_GT(training.closed, 0);
  EXPECT_GT(held_out.open, 800);
  EXPECT_EQ(held_out.closed, 0);
  EXPECT_FALSE(heldOutCanMeasure(counts));
}

} // namespace
} // namespace posekit::eyelabels
