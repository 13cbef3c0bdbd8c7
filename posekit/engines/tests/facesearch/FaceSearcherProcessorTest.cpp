// The face searcher processor: its brightness measure, the settings that reach a recording
// searcher and when, the frames the searcher refuses, and the real version-2 searcher with
// the face detector's test bundle on drawn faces.

#include "posekit/engines/FaceSearcherProcessor.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/engines/tests/facesearch/FaceSearchTestSupport.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/engines/tests/support/EngineTestFrames.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/imagetransform/CentreBrightness.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace face_searcher_processor_test {

using ov::engine::FaceSearcherProcessor;
using ov::engine::FaceSearcherProxySettings;
using ov::engine::FaceSearcherV2ProxySettings;
using namespace facesearch_testing;

// Type numbers by which sub-objects are counted and fetched: a face set hangs directly under the
// frame's output data, and the head and face records hang under the face set.
constexpr std::uint8_t kFaceSet = 94;
constexpr std::uint8_t kHead = 16;
constexpr std::uint8_t kFace = 93;

using Image = std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>;

using engines_testing::imageFrame;

// Draws 10 inside the rectangle and 250 outside. The right and bottom edges are exclusive, so 0,
// 0, 64, 48 fills a 64 x 48 picture with 10, while 0, 0, 0, 0 holds no pixel and leaves it all
// 250.
Image regionImage(int cols, int rows, int x0, int y0, int x1, int y1)
{
  return ov::facedetection::test::drawnImage(cols, rows, [=](int x, int y) -> std::uint8_t {
    return x >= x0 && x < x1 && y >= y0 && y < y1 ? 10 : 250;
  });
}

// The output data is dereferenced without a check, so it has to be present even on frames in which
// nothing was found or which the searcher refused.
int faceSets(const VideoPipePack::VideoData& data)
{
  return data.engineOutputData()->numSubObjects(kFaceSet);
}

/// A processor over a recording searcher, active, with the engine's groups handed over as
/// the engine does; the model registry points at the coefficient test bundles.
struct RecordingSetup
{
  // Declared first, so the folder is set before the processor and settings are built and is given
  // up only after they are destroyed.
  BundleFolder folder{coefficientTestBundleFolder()};
  // Shared between the test and the searchers that are built: the test reads the calls from it and
  // places in it the results the searcher is to return.
  std::shared_ptr<SearcherLog> log = std::make_shared<SearcherLog>();
  testing_support::FakeVideoPipe pipe;
  FaceSearcherProcessor processor{pipe, recordingSearchers(log)};
  std::shared_ptr<FaceSearcherProxySettings> settings = std::make_shared<FaceSearcherProxySettings>();
  std::shared_ptr<FaceSearcherV2ProxySettings> v2_settings = std::make_shared<FaceSearcherV2ProxySettings>();
  Image image = ov::facedetection::test::drawnImage(64, 48, [](int, int) -> std::uint8_t { return 90; });
  // Tests set this directly to make the numbering jump or go back.
  std::uint32_t next_number = 1;

  // The groups are handed over before the processor is activated. Clearing the calls afterwards
  // means that a test sees only what its own frames cause.
  RecordingSetup()
  {
    processor.setFaceSearcherSettings(settings);
    processor.setFaceSearcherV2Settings(v2_settings);
    processor.active().set(true);
    log->calls.clear();
  }
  std::shared_ptr<VideoPipePack::VideoData> frame(const std::shared_ptr<const ov::image::ImageBase>& picture)
  {
    // The number is used and then raised: after setting it to 10, two frames carry 10 and 11. A
    // refused frame uses up its number too.
    return processor.process(imageFrame(picture, next_number++));
  }
  std::shared_ptr<VideoPipePack::VideoData> frame() { return frame(image); }
  // Swapping empties the log, so each call returns only what was recorded since the one before.
  std::vector<std::string> takeCalls()
  {
    std::vector<std::string> calls;
    calls.swap(log->calls);
    return calls;
  }
};

// One key and bundle name per level, joined by a semicolon. The default bundle has two levels and
// so two entries, while a selection of "a" or "b", with level 0 alone, has just one.
const std::string kDefaultSelection = "build facesearchv2_level0=default;facesearchv2_level1=default";

TEST(FaceSearcherProcessorBrightness, IsMeasuredOverTheCentreOfTheFirstLevelOfAtMost200Pixels)
{
  struct Case
  {
    int cols, rows;
    int level;
    ov::geom::iRect2D region; // on the measured level
  };
  // 640 halves to 320 and then 160, the first width not above 200, so the level is 2 and the
  // picture 160 x 120. The region starts at a quarter, (40, 30), and spans half, 80 x 60. With 150
  // rows a quarter is 37.5, which becomes 38, and half is 75.
  const std::vector<Case> cases = {
      {640, 480, 2, ov::geom::iRect2D(40, 30, 80, 60)},
      {200, 150, 0, ov::geom::iRect2D(50, 38, 100, 75)},
      {400, 300, 1, ov::geom::iRect2D(50, 38, 100, 75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    EXPECT_EQ(ov::image::centreBrightnessLevel(c.cols, c.rows), c.level);
    // Each level halves both sides, so level 2 means a factor of 4. Multiplying the region by it
    // gives its place in the full picture: columns 40 to 120 become 160 to 480.
    const int scale = 1 << c.level;
    EXPECT_EQ(ov::image::centreBrightnessRegion(c.cols / scale, c.rows / scale), c.region);
    // 10 on the region (in level-0 pixels), 250 around it.
    const ov::geom::iRect2D& r = c.region;
    testing_support::FakeVideoPipe pipe;
    FaceSearcherProcessor processor(pipe, recordingSearchers(std::make_shared<SearcherLog>()));
    processor.active().set(true);
    processor.process(imageFrame(regionImage(c.cols, c.rows, r.x() * scale, r.y() * scale,
                                       (r.x() + r.cols()) * scale, (r.y() + r.rows()) * scale),
                           1));
    // The reading is exactly 10 only if no pixel of the surrounding 250 enters the average, so a
    // region that is too large or shifted shows up here.
    const auto reading = processor.brightness(0);
    EXPECT_TRUE(reading.valid);
    EXPECT_FLOAT_EQ(reading.brightness, 10.0f);
  }
}

TEST(FaceSearcherProcessorBrightness, ReportsItsScaleAndTheLastValueAsInvalidWhileInactive)
{
  testing_support::FakeVideoPipe pipe;
  FaceSearcherProcessor processor(pipe, recordingSearchers(std::make_shared<SearcherLog>()));
  // The target is the middle of the scale from 0 to 255. Before any frame is measured the
  // brightness reads 128 but is marked invalid.
  EXPECT_EQ(processor.targetBrightness(0), 127.5f);
  EXPECT_EQ(processor.secondaryValue(1), 127.5f);
  EXPECT_EQ(processor.maxBrightness(0), 255.0f);
  EXPECT_EQ(processor.minBrightness(0), 0.0f);
  EXPECT_EQ(processor.brightness(0).brightness, 128.0f);
  EXPECT_FALSE(processor.brightness(0).valid);

  processor.active().set(true);
  // The first picture is all 10 and the one pushed while inactive all 250, so the final reading
  // tells which was measured last: it stays at 10 and is only marked invalid.
  processor.process(imageFrame(regionImage(64, 48, 0, 0, 64, 48), 1));
  processor.active().set(false);
  // An inactive processor passes frames on unmeasured.
  processor.process(imageFrame(regionImage(64, 48, 0, 0, 0, 0), 2));
  const auto reading = processor.brightness(0);
  EXPECT_FALSE(reading.valid);
  EXPECT_FLOAT_EQ(reading.brightness, 10.0f);
}

TEST(FaceSearcherProcessorSettings, TheFirstFrameBuildsTheSelectedSearcherAndHandsItEverySetting)
{
  RecordingSetup setup;
  setup.frame();
  // The order is part of the check: the searcher is built first, then gets its constraints,
  // options, hints and algorithm settings, and only then searches. The number after track is the
  // search level, here the default 1.
  EXPECT_EQ(setup.takeCalls(),
            (std::vector<std::string>{kDefaultSelection, "constraints", "options", "hints", "algorithm", "track 1"}));
  EXPECT_TRUE(setup.log->constraints.c_roll_deg.has_value());
  EXPECT_EQ(setup.log->options.max_faces, 10u);
  // Handing the settings over clears both changed flags, which is why the second frame below leads
  // to a search and nothing else.
  EXPECT_FALSE(setup.settings->settingsChanged());
  EXPECT_FALSE(setup.v2_settings->settingsChanged());

  setup.frame();
  EXPECT_EQ(setup.takeCalls(), (std::vector<std::string>{"track 1"}));
}

TEST(FaceSearcherProcessorSettings, ChangesReachTheSearcherAtTheNextFrameAndANewSelectionRebuildsIt)
{
  struct Case
  {
    std::string what;
    // The setup is passed in as an argument because each case gets a new one, made only after this
    // table.
    std::function<void(RecordingSetup&)> change;
    std::vector<std::string> calls;
  };
  // The calls show how far a change reaches. A setting of the general group sends constraints,
  // options and hints again; a version-2 setting sends only the algorithm settings; another
  // coefficient set builds a new searcher, which knows nothing yet and so needs all four.
  const std::vector<Case> cases = {
      {"search level", [](RecordingSetup& s) { s.settings->searchLevel().set(0); },
       {"constraints", "options", "hints", "track 0"}},
      {"version-2 setting", [](RecordingSetup& s) { s.v2_settings->strict().set(true); },
       {"algorithm", "track 1"}},
      {"coefficient set", [](RecordingSetup& s) { s.v2_settings->coefficientSet().set(0); },
       {"build facesearchv2_level0=a", "constraints", "options", "hints", "algorithm", "track 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSetup setup;
    setup.frame();
    // Drops the calls of the first frame, which builds the searcher, so that only the effect of
    // the change is compared.
    setup.takeCalls();
    c.change(setup);
    setup.frame();
    EXPECT_EQ(setup.takeCalls(), c.calls);
  }

  // The new searcher gets the current settings, not the defaults.
  RecordingSetup setup;
  setup.frame();
  setup.takeCalls();
  // Both changes are made before one frame, so the rebuilt searcher must get the 3 along with the
  // new selection; the default would be 10.
  setup.settings->maxFaces().set(3);
  setup.v2_settings->coefficientSet().set(1);
  setup.frame();
  EXPECT_EQ(setup.log->options.max_faces, 3u);
  EXPECT_EQ(setup.log->calls.front(), "build facesearchv2_level0=b");
}

TEST(FaceSearcherProcessorFrames, EveryFoundFaceAddsAClonedFaceSetRecordInTheSearchersOrder)
{
  RecordingSetup setup;
  // The two ids differ so that the loop below can tell the order: record 0 must carry 7 and record
  // 1 must carry 8.
  setup.log->results = {faceResult(7), faceResult(8)};
  const auto data = setup.frame();
  ASSERT_EQ(faceSets(*data), 2);
  for (int i = 0; i < 2; ++i) {
    const auto face_set = data->engineOutputData()->subObject<ov::eod::FaceSetOutputData>(kFaceSet, i);
    EXPECT_EQ(face_set->numSubObjects(kHead), 1);
    const auto face = face_set->subObject<ov::eod::FaceOutputDataV2>(kFace);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->faceId(), 7 + i);
    // The frame holds its own copy, so the pointer differs from the searcher's record and later
    // changes to that record do not reach data already passed on.
    EXPECT_NE(face_set, setup.log->results[i]->outputData);
  }
  // With the results emptied the next frame has no face set: nothing is carried over from the
  // frame before.
  setup.log->results.clear();
  EXPECT_EQ(faceSets(*setup.frame()), 0);
}

TEST(FaceSearcherProcessorFrames, AFrameTheSearcherRefusesIsLoggedAndTheFramesAfterItAreSearched)
{
  RecordingSetup setup;
  setup.log->results = {faceResult(1)};
  testing_support::LogCapture log;
  // The frames now carry 10 and 11, so the 5 set further down is older than the last one searched.
  setup.next_number = 10;
  EXPECT_EQ(faceSets(*setup.frame()), 1);
  EXPECT_EQ(faceSets(*setup.frame()), 1);
  // Numbers going back (an image-push client's own numbering) ...
  setup.next_number = 5;
  // Frame 5 is refused and not searched, but the searcher's memory is cleared. Frame 6 is
  // therefore accepted although it is still below 11.
  EXPECT_EQ(faceSets(*setup.frame()), 0);
  EXPECT_EQ(faceSets(*setup.frame()), 1);
  // ... and an image without lens parameters.
  auto bare = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(64, 48));
  // This picture carries number 7, so it is newer and is refused only for its missing lens
  // parameters. The memory is kept, and frame 8 simply follows on.
  EXPECT_EQ(faceSets(*setup.frame(bare)), 0);
  EXPECT_EQ(faceSets(*setup.frame()), 1);

  std::vector<std::string> warnings;
  for (const std::string& message : log.messages()) {
    // A search from the end limited to position 0 tests whether the message begins with the text,
    // so a warning quoted inside another message is not counted.
    if (message.rfind("WARNING: ", 0) == 0)
      warnings.push_back(message);
  }
  ASSERT_EQ(warnings.size(), 2u);
  // The warnings come in the order of the refusals, and each names the condition that failed,
  // which ties it to its frame.
  EXPECT_NE(warnings[0].find("videoFrameNewer(*video_frame)"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("hasLensParameters(*video_frame)"), std::string::npos) << warnings[1];
  // Only the frame that was not newer cleared the searcher's frame memory.
  const auto& calls = setup.log->calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear"), 1);
}

TEST(FaceSearcherProcessorFrames, TheWidestRollRangeTheSettingsAllowReachesTheSearcher)
{
  RecordingSetup setup;
  setup.frame();
  testing_support::LogCapture log;
  // The searcher takes 360 degrees at most: both bounds at the fixed ends give exactly 360.
  setup.settings->rollDeg().range.lower().set(-180.0f);
  // From -180 to 180 is a span of exactly 360 degrees. Both values are exact in float and in
  // double, so the constraints can be compared without a tolerance.
  setup.settings->rollDeg().range.upper().set(180.0f);
  setup.frame();
  EXPECT_EQ(setup.log->constraints.c_roll_deg->min, -180.0);
  EXPECT_EQ(setup.log->constraints.c_roll_deg->max, 180.0);
  EXPECT_FALSE(log.contains("constraints refused"));
}

TEST(FaceSearcherProcessorFrames, AfterThePipeStopsACameraNumberingFromZeroAgainIsSearched)
{
  RecordingSetup setup;
  setup.log->results = {faceResult(1)};
  // Frames 40 and 41 are searched first, so that a restart at 0 would count as going back if their
  // numbers were still remembered.
  setup.next_number = 40;
  setup.frame();
  setup.frame();
  // The pipe's thread stops: the processor goes inactive.
  setup.processor.active().set(false);
  // Going inactive and active again makes the processor forget the last number. Frames 0 and 1 are
  // then both searched and no warning is logged, unlike a backward jump while the processor stays
  // active.
  setup.processor.active().set(true);
  testing_support::LogCapture log;
  setup.next_number = 0;
  EXPECT_EQ(faceSets(*setup.frame()), 1);
  EXPECT_EQ(faceSets(*setup.frame()), 1);
  EXPECT_FALSE(log.contains("WARNING"));
}

// -- The real searcher.

using ov::facedetection::test::SchematicFace;

TEST(FaceSearcherProcessorSearch, TwoDrawnFacesGiveTwoFaceSetsInTheSearchersOrderAndNoFaceNone)
{
  using namespace ov::facedetection::test;
  constexpr int kCols = 320;
  constexpr int kRows = 240;
  DetectorTestBundleFolder folder;
  testing_support::FakeVideoPipe pipe;
  // No source of searchers is passed here, unlike in the tests above, so the processor builds the
  // real searcher from the selected bundle.
  FaceSearcherProcessor processor(pipe);
  auto settings = std::make_shared<FaceSearcherProxySettings>();
  auto v2_settings = std::make_shared<FaceSearcherV2ProxySettings>();
  const auto& entries = v2_settings->coefficientSet().entries();
  const auto face_entry = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "face"; });
  // Asserted before the entry is dereferenced below; a folder without the bundle ends the test
  // here.
  ASSERT_NE(face_entry, entries.end());
  v2_settings->coefficientSet().set(face_entry->value);
  settings->searchLevel().set(0);
  // Upright faces at any distance, as the searcher's own end-to-end search has them.
  settings->rollDeg().range.lower().set(0.0f);
  settings->rollDeg().range.upper().set(0.0f);
  settings->rollDeg().hint.set(false);
  settings->z().hint.set(false);
  settings->z().constraints.set(false);
  processor.setFaceSearcherSettings(settings);
  processor.setFaceSearcherV2Settings(v2_settings);
  processor.active().set(true);

  // The same frames go to a searcher of the same settings, for the order of its results.
  ov::facesearchv2::FaceSearcherV2 reference{ov::string::String(kSchematicFaceBundleList)};
  // The reference gets the same four groups as the processor's searcher, read after the changes
  // above. Settings changed later would not reach it, since it is handed them only once.
  reference.setConstraints(settings->constraints());
  reference.setResultOptions(settings->searchOptions());
  reference.setHints(settings->hints());
  reference.setVersionSpecificSettings(v2_settings->algorithmSettings());

  // Two faces a face's width apart, each at most 90 pixels wide.
  double depth = 0.0;
  // Takes the first depth in the list at which a face is at most 90 pixels wide: with a focal
  // length of 500 the width is size times 500 divided by depth. The 0.0 marks that none has been
  // found yet.
  for (double d : schematicFaceDepths(kCols, kRows))
    if (depth == 0.0 && kSchematicFaceSize * 500.0 / d <= 90.0)
      depth = d;
  ASSERT_GT(depth, 0.0);
  // The centres lie one face size to each side of the axis, so two sizes apart, which leaves a gap
  // of one width. At 90 pixels the outer edges are 135 from the middle, 270 in all, and fit into
  // 320 columns.
  const std::vector<SchematicFace> faces = {{ov::vector::dVector3(-kSchematicFaceSize, 0.0, depth), 0.0},
                                            {ov::vector::dVector3(kSchematicFaceSize, 0.0, depth), 0.0}};
  std::shared_ptr<VideoPipePack::VideoData> data;
  ov::facesearch::FaceSearcherResults expected;
  for (std::uint32_t n = 1; n <= 4; ++n) {
    const auto image = schematicFaceImage(kCols, kRows, faces, noiseBackground);
    data = processor.process(imageFrame(image, n));
    // The reference searches the very frame the processor has just handled, at the same level 0,
    // so both searchers see the same sequence. Only the results after the fourth frame are
    // compared.
    reference.track(0, data->videoFramePtr(0), expected);
  }
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(faceSets(*data), 2);
  for (int i = 0; i < 2; ++i) {
    const auto face_set = data->engineOutputData()->subObject<ov::eod::FaceSetOutputData>(kFaceSet, i);
    const auto head = face_set->subObject<ov::eod::HeadOutputDataV2>(kHead);
    ASSERT_TRUE(head && face_set->subObject<ov::eod::FaceOutputDataV2>(kFace));
    // The positions are compared exactly, index by index: equal frames and settings must give
    // equal numbers, and swapped faces would differ in the sign of their sideways offset.
    EXPECT_EQ(head->pos(), expected[i]->headOutputData->pos()) << i;
  }

  // The numbers go on at 5 so that the frames count as newer. Only the result of the second empty
  // frame is checked, when the last picture with faces is no longer the one directly before it.
  const auto empty = schematicFaceImage(kCols, kRows, {}, noiseBackground);
  for (std::uint32_t n = 5; n <= 6; ++n)
    data = processor.process(imageFrame(empty, n));
  EXPECT_EQ(faceSets(*data), 0);
}

} // namespace face_searcher_processor_test
