// The motion detector's working on synthetic frames: a static scene with a
// pinhole lens chain in which chosen patches brighten, its comparison level
// made by halving as a frame's pyramid makes it.

#include "posekit/facedetection/detail/MotionDetectorCore.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facedetection/tests/MotionSequence.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace motion_detector_core_test {

using ov::geom::iRect2D;
using ov::image::ConstImagePtr;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::timer::PreciseTimeValue;
using ov::vector::iVector2;
using ov_ks_fsv2::motiondetector::MotionDetectorV1Settings;
using ov_ks_fsv2::motiondetector::detail::MotionDetectorCore;
using posekit::test::halvedImage;
using ov::facedetection::test::preconditionOf;
using ov::facedetection::test::preconditionFailed;
using posekit::test::sceneFrame;
using Rects = std::vector<iRect2D>;

/// Patch (j, i) of a 24 x 24 grid at `offset`.
iRect2D patch(int j, int i, iVector2 offset = iVector2(0, 0))
{
  return iRect2D(24 * j + offset[0], 24 * i + offset[1], 24, 24);
}

/// Feeds frames to a detector, 40 ms apart unless told otherwise, and keeps what the last
/// search gave and which levels it asked for.
class Sequence
{
public:
  explicit Sequence(int cols = 240, int rows = 192) : _cols(cols), _rows(rows) {}

  /// A frame whose listed patches are bright.
  bool frame(const Rects& bright = {}) { return at(_next_ms, bright); }

  bool at(std::int64_t ms, const Rects& bright, int cols = 0, int rows = 0)
  {
    _next_ms = ms + 40;
    std::shared_ptr<const Image<GRAY_8U>> source =
        sceneFrame(cols > 0 ? cols : _cols, rows > 0 ? rows : _rows, bright);
    levels.clear();
    const auto images = [&](const iVector2& level) {
      levels.push_back(level);
      return ConstImagePtr<GRAY_8U>(halvedImage(source, level[0]));
    };
    return detector.search(PreciseTimeValue::fromMilliseconds(ms), source->size(), images, rois,
                           moved);
  }

  /// The whole frame is the one region.
  bool whole() const { return rois == Rects{iRect2D(0, 0, _cols, _rows)}; }

  MotionDetectorCore detector;
  Rects rois;
  Rects moved;
  std::vector<iVector2> levels;

private:
  int _cols;
  int _rows;
  std::int64_t _next_ms = 1000;
};

TEST(MotionDetectorCore, PatchGrid)
{
  struct Row
  {
    int cols, rows;
    iVector2 patch_size;
    iVector2 grid, offset;
    int level;
  } rows[] = {
      {650, 490, {24, 24}, {27, 20}, {1, 5}, 2},
      {240, 192, {24, 24}, {10, 8}, {0, 0}, 2},
      {100, 60, {10, 10}, {10, 6}, {0, 0}, 1},
      {101, 63, {9, 40}, {11, 1}, {1, 11}, 0},
      {200, 150, {48, 48}, {4, 3}, {4, 3}, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.cols << " x " << r.rows);
    Sequence s(r.cols, r.rows);
    MotionDetectorV1Settings settings;
    settings.min_patch_size = r.patch_size;
    s.detector.setSettings(settings);
    EXPECT_TRUE(s.frame());
    EXPECT_TRUE(s.whole());
    EXPECT_EQ(s.detector.gridSize(), r.grid);
    EXPECT_EQ(s.detector.gridOffset(), r.offset);
    EXPECT_EQ(s.detector.pyramidLevel(), iVector2(r.level, r.level));
    EXPECT_EQ(s.levels, (std::vector<iVector2>{iVector2(0, 0), iVector2(r.level, r.level)}));
  }
}

TEST(MotionDetectorCore, FirstFrameAfterConstructionOrClearIsWhole)
{
  Sequence s;
  EXPECT_TRUE(s.frame());
  EXPECT_TRUE(s.whole());
  EXPECT_TRUE(s.moved.empty());
  for (int k = 0; k < 3; ++k)
    s.frame();
  EXPECT_FALSE(s.frame());
  s.detector.clear();
  EXPECT_EQ(s.detector.cachedFrames(), 0u);
  EXPECT_TRUE(s.frame({patch(3, 3)}));
  EXPECT_TRUE(s.whole());
}

// At 25 frames per second frames 1 to 3 have no cached frame 0.1 s older; frame 4 is compared
// with frame 1 and frame 5 with frame 2. Each frame brightens its own patch, far from the
// others, so the regions name the two frames compared.
TEST(MotionDetectorCore, ComparesWithTheNewestFrameOldEnough)
{
  const iRect2D bright[] = {patch(0, 0), patch(0, 7), patch(5, 3), patch(9, 7), patch(9, 0)};
  Sequence s;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_TRUE(s.frame({bright[k]}));
    EXPECT_TRUE(s.whole());
  }
  EXPECT_TRUE(s.frame({bright[3]}));
  EXPECT_EQ(s.rois, (Rects{bright[0], bright[3]}));
  EXPECT_EQ(s.moved, (Rects{bright[0], bright[3]}));
  EXPECT_TRUE(s.frame({bright[4]}));
  EXPECT_EQ(s.rois, (Rects{bright[4], bright[1]}));
}

// A full cache of frames all younger than the period: the oldest is the reference.
TEST(MotionDetectorCore, FullCacheOfYoungFramesComparesWithTheOldest)
{
  Sequence s;
  MotionDetectorV1Settings settings;
  settings.max_number_of_cached_frames = 3;
  settings.min_frame_difference_period = PreciseTimeValue(1.0);
  s.detector.setSettings(settings);
  const iRect2D bright[] = {patch(0, 0), patch(0, 7), patch(5, 3), patch(9, 7), patch(9, 0)};
  for (int k = 0; k < 3; ++k) {
    s.frame({bright[k]});
    EXPECT_TRUE(s.whole());
  }
  s.frame({bright[3]});
  EXPECT_EQ(s.rois, (Rects{bright[0], bright[3]}));
  s.frame({bright[4]});
  EXPECT_EQ(s.rois, (Rects{bright[4], bright[1]}));
  EXPECT_EQ(s.detector.cachedFrames(), 3u);
}

TEST(MotionDetectorCore, StaticSceneHasNoRegion)
{
  Sequence s;
  for (int k = 0; k < 3; ++k)
    s.frame();
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(s.frame());
    EXPECT_TRUE(s.rois.empty());
    EXPECT_TRUE(s.moved.empty());
  }
}

// One moved patch gives exactly its rectangle, at every place of the grid, also on a grid
// with an offset and on comparison levels of odd sizes (650 x 490 gives 163 x 123 at level 2).
TEST(MotionDetectorCore, OneMovedPatchGivesItsRectangle)
{
  struct Row
  {
    int cols, rows;
    int j, i;
    iVector2 offset;
  } rows[] = {
      {240, 192, 0, 0, {0, 0}},  {240, 192, 9, 7, {0, 0}},   {240, 192, 4, 3, {0, 0}},
      {650, 490, 0, 0, {1, 5}},  {650, 490, 26, 19, {1, 5}}, {650, 490, 13, 7, {1, 5}},
      {650, 490, 26, 0, {1, 5}}, {650, 490, 0, 19, {1, 5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.cols << " x " << r.rows << ", patch " << r.j << ", "
                                    << r.i);
    Sequence s(r.cols, r.rows);
    for (int k = 0; k < 3; ++k)
      s.frame();
    const iRect2D moved = patch(r.j, r.i, r.offset);
    EXPECT_TRUE(s.frame({moved}));
    EXPECT_EQ(s.rois, Rects{moved});
    EXPECT_EQ(s.moved, Rects{moved});
  }
}

// Moved patches join by 8-connectivity, then regions that touch once grown by a patch, then
// regions that fill more than a quarter of their union.
TEST(MotionDetectorCore, RegionsMerge)
{
  struct Row
  {
    const char* what;
    Rects bright;
    Rects regions;
  } rows[] = {
      {"corners touch", {patch(2, 2), patch(3, 3)}, {iRect2D(48, 48, 48, 48)}},
      {"one patch between", {patch(0, 1), patch(2, 1)}, {iRect2D(0, 24, 72, 24)}},
      {"compact enough: 2 > 0.25 x 6", {patch(0, 1), patch(5, 1)}, {iRect2D(0, 24, 144, 24)}},
      {"not compact: 2 = 0.25 x 8", {patch(0, 1), patch(7, 1)}, {patch(0, 1), patch(7, 1)}},
      {"block and far patch", {patch(0, 0), patch(1, 0), patch(0, 1), patch(1, 1), patch(9, 7)},
       {iRect2D(0, 0, 48, 48), patch(9, 7)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Sequence s;
    for (int k = 0; k < 3; ++k)
      s.frame();
    EXPECT_TRUE(s.frame(r.bright));
    EXPECT_EQ(s.rois, r.regions);
    EXPECT_EQ(s.moved.size(), r.bright.size());
  }
}

TEST(MotionDetectorCore, MinimumUsedFramesEqualToTheCapacityWaitsForAFullCache)
{
  Sequence s;
  MotionDetectorV1Settings settings;
  settings.max_number_of_cached_frames = 4;
  settings.min_number_of_used_frames = 4;
  s.detector.setSettings(settings);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k + 1);
    s.frame({patch(k, 0)});
    EXPECT_TRUE(s.whole()); // frame 4 has frame 1 old enough, but only 3 cached frames
  }
  s.frame({patch(9, 7)});
  EXPECT_EQ(s.rois, (Rects{patch(1, 0), patch(9, 7)})); // against frame 2, 0.12 s older
}

TEST(MotionDetectorCore, SettingsPreconditionsInOrderChangeNothing)
{
  MotionDetectorCore detector;
  const MotionDetectorV1Settings defaults;
  struct Row
  {
    const char* expression;
    std::uint32_t max_frames, min_frames;
    iVector2 patch;
  } rows[] = {
      {"settings.max_number_of_cached_frames > 0", 0, 3, {0, 0}},
      {"settings.min_number_of_used_frames <= settings.max_number_of_cached_frames", 3, 4, {0, 0}},
      {"settings.min_patch_size[0] > 0", 3, 3, {0, 0}},
      {"settings.min_patch_size[0] > 0", 3, 3, {-24, 24}},
      {"settings.min_patch_size[1] > 0", 3, 3, {24, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    MotionDetectorV1Settings s;
    s.max_number_of_cached_frames = r.max_frames;
    s.min_number_of_used_frames = r.min_frames;
    s.min_patch_size = r.patch;
    s.difference_threshold = 99;
    EXPECT_EQ(preconditionOf([&] { detector.setSettings(s); }), preconditionFailed(r.expression));
    EXPECT_TRUE(detector.settings() == defaults);
  }
}

// A new patch size forgets the grid and the frames; any other change keeps them, and a smaller
// capacity keeps the newest frames.
TEST(MotionDetectorCore, SettingsChangesAndTheCache)
{
  Sequence s;
  for (int k = 0; k < 5; ++k)
    s.frame({patch(2 * k, 0)});
  ASSERT_EQ(s.detector.cachedFrames(), 5u);

  MotionDetectorV1Settings settings = s.detector.settings();
  settings.difference_threshold = 12;
  settings.max_number_of_cached_frames = 2; // keeps frames 4 and 5
  settings.min_frame_difference_period = PreciseTimeValue(1.0);
  s.detector.setSettings(settings);
  EXPECT_TRUE(s.detector.settings() == settings);
  EXPECT_EQ(s.detector.cachedFrames(), 2u);
  s.frame({patch(9, 7)});
  EXPECT_EQ(s.rois, (Rects{patch(6, 0), patch(9, 7)})); // full and young: the oldest, frame 4

  settings.min_patch_size = iVector2(20, 16);
  s.detector.setSettings(settings);
  EXPECT_EQ(s.detector.cachedFrames(), 0u);
  EXPECT_TRUE(s.frame());
  EXPECT_TRUE(s.whole());
  EXPECT_EQ(s.detector.gridSize(), iVector2(12, 12));
}

// A new source size rebuilds the grid and empties the cache, so that no comparison meets a
// frame of the old size; a source smaller than one patch is searched whole, never compared.
TEST(MotionDetectorCore, SourceSizeChanges)
{
  Sequence s;
  for (int k = 0; k < 4; ++k)
    s.frame();
  EXPECT_FALSE(s.frame());

  EXPECT_TRUE(s.at(2000, {}, 200, 160));
  EXPECT_EQ(s.rois, Rects{iRect2D(0, 0, 200, 160)});
  EXPECT_EQ(s.detector.gridSize(), iVector2(8, 6));
  EXPECT_EQ(s.detector.cachedFrames(), 1u);
  for (std::int64_t ms = 2040; ms < 2160; ms += 40)
    s.at(ms, {}, 200, 160);
  EXPECT_TRUE(s.at(2160, {patch(1, 1, iVector2(4, 8))}, 200, 160));
  EXPECT_EQ(s.rois, Rects{patch(1, 1, iVector2(4, 8))});

  for (std::int64_t ms = 3000; ms < 3400; ms += 40) {
    SCOPED_TRACE(ms);
    EXPECT_TRUE(s.at(ms, {}, 23, 30));
    EXPECT_EQ(s.rois, Rects{iRect2D(0, 0, 23, 30)});
    EXPECT_TRUE(s.levels.empty());
  }
  EXPECT_EQ(s.detector.cachedFrames(), 0u);
}

TEST(MotionDetectorCore, LogsItsDecisions)
{
  Sequence s;
  posekit::test::LogRecorder log(3);
  for (int k = 0; k < 3; ++k)
    s.frame();
  s.frame();
  s.frame({patch(0, 0), patch(9, 7)});
  const std::vector<std::string> expected = {
      "Cache not full ROI is (0, 0)  [240, 192]",
      "Cache not full ROI is (0, 0)  [240, 192]",
      "Cache not full ROI is (0, 0)  [240, 192]",
      "Using frame difference ROI list is EMPTY.",
      "Using frame difference ROI list is (0, 0)  [24, 24], (216, 168)  [24, 24].",
  };
  // Only the detector's lines: the first use of the processor's features logs them too.
  std::vector<std::string> texts;
  for (const auto& entry : log.entries())
    if (entry.function == "ov_ks_fsv2::motiondetector::detail::MotionDetectorCore::search") {
      EXPECT_EQ(entry.level, 3);
      texts.push_back(entry.text);
    }
  EXPECT_EQ(texts, expected);
}

} // namespace motion_detector_core_test
