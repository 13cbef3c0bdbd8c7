// The head tracking engine's face trackers on the sample movie with the models compiled into
// this build: with lip, eyebrow and eye-closure tracking switched on before the engine is
// initialised, the first 300 frames go through the whole pipe without a tracker error, the
// mouth and eyebrow processors stay enabled and write moving lip and eyebrow landmarks into the
// face records of tracked frames (the head tracker alone writes the head model's fixed ones).
// No eye closure model ships, so the eye-closure processor is disabled and passes the frames on.

#include "SampleMovieEngine.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace sample_movie_face_trackers_test {

/// The movie's first twelve seconds at 25 frames a second.
constexpr std::size_t kFrames = 300;

constexpr std::array<std::int32_t, 16> kLipIds{4, 100, 101, 102, 5, 103, 104, 105, 200, 201, 202, 203, 204, 205, 206, 207};
constexpr std::array<std::int32_t, 6> kBrowIds{300, 301, 302, 400, 401, 402};

struct FaceRecord
{
  std::uint32_t frame = 0;
  bool tracked = false;
  bool lips = false;
  bool brows = false;
  /// Head-frame distance of the mouth corners (landmarks 4 and 5), and the sum of the eyebrow
  /// points' head-frame heights: what the trackers change from frame to frame.
  double mouthWidth = 0;
  double browHeights = 0;
};

template <std::size_t N>
bool hasAll(const ov::eod::FaceOutputDataV2& face, const std::array<std::int32_t, N>& ids)
{
  return std::all_of(ids.begin(), ids.end(), [&](std::int32_t id) { return face.hasLandmark(id); });
}

FaceRecord recordOf(ov::eod::EngineOutputData& eod)
{
  FaceRecord record;
  record.frame = eod.frameNumber();
  if (const auto head = eod.headOutputData())
    record.tracked = head->trackState();
  const auto face = eod.faceOutputData();
  if (!face)
    return record;
  record.lips = hasAll(*face, kLipIds);
  record.brows = hasAll(*face, kBrowIds);
  float x0, y0, z0, x1, y1, z1;
  if (record.lips && face->faceCoordinate(4, x0, y0, z0) && face->faceCoordinate(5, x1, y1, z1))
    record.mouthWidth = std::hypot(x1 - x0, y1 - y0, z1 - z0);
  if (record.brows)
    for (const std::int32_t id : kBrowIds)
      if (face->faceCoordinate(id, x0, y0, z0))
        record.browHeights += y0;
  return record;
}

bool isTrackerProblem(const std::string& line)
{
  if (line.find("WARNING: Eye closure processor disabled - eye models could not be loaded") != std::string::npos)
    return false;
  for (const char* text : {"WARNING: Mouth processor", "WARNING: Eyebrow processor", "WARNING: Eye closure processor:",
                           "Condition failure", "Precondition failure"})
    if (line.find(text) != std::string::npos)
      return true;
  return false;
}

using SampleMovieFaceTrackers = engine_movie_test::SampleMovieTest;

TEST_F(SampleMovieFaceTrackers, LipsAndEyebrowsAreTrackedThroughTheFirst300Frames)
{
  testing_support::LogCapture log;
  auto engine = std::make_shared<ov::engine::HeadTrackerEngineV2>(false, camera);
  engine->engineControls().trackLips().set(true);
  engine->engineControls().trackEyebrows().set(true);
  engine->engineControls().trackEyeClosure().set(true);
  engine->init();
  engine_movie_test::setOfflineTracking(*engine);
  ASSERT_TRUE(engine->mouthProcessor() && engine->eyebrowProcessor() && engine->eyeClosureProcessor());
  ASSERT_TRUE(engine->mouthProcessor()->enabledByModel());
  ASSERT_TRUE(engine->eyebrowProcessor()->enabledByModel());
  EXPECT_FALSE(engine->eyeClosureProcessor()->enabledByModels()) << "an eye closure model ships: test it here";

  engine_movie_test::OutputRecorder<FaceRecord> recorder(recordOf);
  ASSERT_TRUE(recorder.run(*engine, kFrames, std::chrono::seconds(900)))
      << "fewer than " << kFrames << " frames in 900 s";
  const std::vector<FaceRecord> frames = recorder.records(kFrames);

  for (const std::string& line : log.lines())
    EXPECT_FALSE(isTrackerProblem(line)) << line;
  EXPECT_TRUE(engine->mouthProcessor()->enabled().value());
  EXPECT_TRUE(engine->eyebrowProcessor()->enabled().value());
  EXPECT_TRUE(engine->eyebrowProcessor()->isInitialised());

  std::size_t tracked = 0, with_lips = 0, with_brows = 0, untracked_with_landmarks = 0;
  std::set<double> widths, heights;
  double narrowest = 1e9, widest = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FaceRecord& f = frames[i];
    ASSERT_EQ(f.frame, i) << "every frame in order";
    if (!f.tracked) {
      untracked_with_landmarks += f.lips || f.brows ? 1 : 0;
      continue;
    }
    ++tracked;
    if (f.lips) {
      ++with_lips;
      widths.insert(f.mouthWidth);
      narrowest = std::min(narrowest, f.mouthWidth);
      widest = std::max(widest, f.mouthWidth);
    }
    if (f.brows) {
      ++with_brows;
      heights.insert(f.browHeights);
    }
  }
  std::printf("tracked %zu of %zu frames; lips in %zu, eyebrows in %zu of them; %zu distinct mouth widths "
              "(%.4f to %.4f), %zu distinct eyebrow heights\n",
              tracked, frames.size(), with_lips, with_brows, widths.size(), narrowest, widest, heights.size());
  EXPECT_GE(tracked, 0.8 * kFrames);
  EXPECT_GE(with_lips, 0.9 * tracked);
  EXPECT_GE(with_brows, 0.9 * tracked);
  EXPECT_EQ(untracked_with_landmarks, 0u) << "lips and eyebrows are written only while the head is tracked";
  // Tracked shapes, not a mean placed by the head: they change from frame to frame, and the
  // mouth stays as wide as a mouth (metres in the head frame).
  EXPECT_GE(widths.size(), with_lips / 2);
  EXPECT_GE(heights.size(), with_brows / 2);
  EXPECT_GT(narrowest, 0.03);
  EXPECT_LT(widest, 0.07);
  EXPECT_TRUE(log.contains("WARNING: Eye closure processor disabled - eye models could not be loaded"));
}

} // namespace sample_movie_face_trackers_test
