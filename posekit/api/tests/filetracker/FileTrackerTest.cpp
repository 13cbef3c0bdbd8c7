// Offline file tracking, what a run leaves behind and what a creation refuses: the
// log files, the recording of the window, the flags and the output folder, the
// arguments, and a run started away from the main thread.

#include "ClientPictures.h"
#include "FileTrackerTesting.h"

#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace file_tracker_test {

using namespace filetracker_test;

// Runs offline trackings of short generated movies and checks what each leaves on disk, on screen
// and in the log. A test bundles its settings in TrackerArguments, then either calls track(),
// which blocks until the movie has played, or pairs create() with a wait and ovFileTrackerDestroy.
// Output files are looked at only after the run has ended. Refusals are told apart by return code
// and by the text that LogCapture caught. The fixture's TearDown aborts leftover trackers and
// closes their windows, so a test that stops at a failed ASSERT does not disturb the next one.
int lineCount(const fs::path& file)
{
  // A file that cannot be opened leaves the stream failed, so the loop ends at once and the count
  // is 0. A last line without a newline still counts.
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines;
}

TEST_F(FileTrackerTest, LogFilesHoldEveryFrameAndTheFaceRecordsOnlyWithLipsOrEyebrows)
{
  // Each case pairs the flags with whether FaceV2.fll must exist, so its absence is tested as
  // firmly as its presence.
  struct Case
  {
    uint32_t flags;
    bool faceLog;
  };
  for (const Case& c : {Case{OV_API_FILE_TRACK_FLAG_LOG_FILES, false},
                        Case{OV_API_FILE_TRACK_FLAG_LOG_FILES | OV_API_FILE_TRACK_FLAG_TRACK_LIPS, true}}) {
    SCOPED_TRACE(c.flags);
    const fs::path out = api_test::scratchFolder("logs");
    // Neither "nested" nor "out" is made here, so the run has to create both levels itself.
    const TrackerArguments run(movie("take.avi"), out / "nested" / "out", c.flags);
    // The one-call form: 0 once the movie has played through, and no tracker left.
    ASSERT_EQ(run.track(), OV_API_RC_OK);
    const fs::path logs = out / "nested" / "out" / "Logfiles";
    EXPECT_TRUE(fs::is_regular_file(logs / "HeadV2.fll"));
    EXPECT_GT(fs::file_size(logs / "HeadV2.fll"), 0u);
    EXPECT_EQ(fs::exists(logs / "FaceV2.fll"), c.faceLog);
    // The default test movie has 30 frames, so the log must hold 31 lines. A lost or doubled frame
    // changes the count.
    EXPECT_EQ(lineCount(logs / "eod.txt"), 1 + 30) << "a header line and one line per frame";
    EXPECT_TRUE(trackerWindows().empty()) << "no window without flags 4 or 8";
  }
}

TEST_F(FileTrackerTest, TheRecordingIsNamedAfterTheMovieWithoutItsLastSuffix)
{
  const fs::path out = api_test::scratchFolder("recording");
  // Both runs write into one folder, so the recordings must differ by movie name. Only ".avi" is
  // dropped: "take.two.avi" gives "take.two(Tracked).wmv".
  for (const char* name : {"take.avi", "take.two.avi"}) {
    SCOPED_TRACE(name);
    const TrackerArguments run(movie(name), out, OV_API_FILE_TRACK_FLAG_RECORD_DISPLAY);
    ovFileTrackerHandle handle = nullptr;
    ASSERT_EQ(run.create(&handle), OV_API_RC_OK);
    EXPECT_TRUE(trackerWindows().empty()) << "recorded, not shown";
    EXPECT_TRUE(waitsToCompletion(handle));
    EXPECT_EQ(ovFileTrackerDestroy(&handle), OV_API_RC_OK);
  }
  EXPECT_TRUE(fs::is_regular_file(out / "take(Tracked).wmv"));
  EXPECT_TRUE(fs::is_regular_file(out / "take.two(Tracked).wmv")) << "a name with two dots keeps the first";
  EXPECT_FALSE(fs::exists(out / "take.wmv"));
  // The window is never shown, and it is recorded all the same: every frame of the movie.
  EXPECT_EQ(api_test::decodedVideoFrames((out / "take(Tracked).wmv").string()), 30);
}

TEST_F(FileTrackerTest, AShownRecordedWindowRecordsTheTrackedFrames)
{
  const fs::path out = api_test::scratchFolder("shown-recording");
  const TrackerArguments run(movie("take.avi"), out, OV_API_FILE_TRACK_FLAG_SHOW_DISPLAY | OV_API_FILE_TRACK_FLAG_RECORD_DISPLAY);
  ovFileTrackerHandle handle = nullptr;
  ASSERT_EQ(run.create(&handle), OV_API_RC_OK);
  ASSERT_EQ(trackerWindows().size(), 1);
  EXPECT_EQ(trackerWindows().front()->size(), QSize(320, 240)) << "the movie's size, fixed";
  // Waiting on the main thread paints the window, and so records it.
  EXPECT_TRUE(waitsToCompletion(handle));
  // The last frames show their numbers (24 to 29) in binary across the top quarter: block 3
  // (bit 4) light, block 2 (bit 5) dark.
  const QImage shown = api_test::keepPictureOf(*trackerWindows().front(), ".last");
  // The sampled columns 100 and 140 fall in blocks 2 and 3 of eight blocks 40 pixels wide, and row
  // 30 is inside the top quarter of 240 rows. Frame 24 is 00011000 in binary and frame 29 is
  // 00011101, so each of the last six frames gives the same two blocks. The margin of 60 grey
  // levels leaves room for scaling and colour conversion.
  EXPECT_GT(qGray(shown.pixel(140, 30)), qGray(shown.pixel(100, 30)) + 60);
  EXPECT_EQ(ovFileTrackerDestroy(&handle), OV_API_RC_OK);
  // The window's closing is checked only after Qt's events have been processed. The picture above
  // had to be taken before the destroy, while the window was still there.
  ovAPIProcessEvents();
  EXPECT_TRUE(trackerWindows().empty()) << "a recorded window closes with its tracker";
  // Asks only that some frames were recorded, unlike the hidden window's recording, which must
  // hold all 30.
  EXPECT_GT(api_test::decodedVideoFrames((out / "take(Tracked).wmv").string()), 0);
}

TEST_F(FileTrackerTest, FlagsAboveSixtyFourAndFilesInPlaceOfTheFolderAreRefused)
{
  api_test::LogCapture log;
  const fs::path out = api_test::scratchFolder("flags");
  ovFileTrackerHandle handle = nullptr;
  {
    // 64 carries nothing: no log files, no window.
    const TrackerArguments run(movie("take.avi"), out / "sixty-four", 64);
    ASSERT_EQ(run.create(&handle), OV_API_RC_OK);
    EXPECT_TRUE(trackerWindows().empty());
    EXPECT_TRUE(waitsToCompletion(handle));
    EXPECT_EQ(ovFileTrackerDestroy(&handle), OV_API_RC_OK);
    EXPECT_TRUE(fs::is_directory(out / "sixty-four"));
    EXPECT_FALSE(fs::exists(out / "sixty-four" / "Logfiles"));
  }
  {
    const TrackerArguments run(movie("take.avi"), out / "sixty-five", 65);
    // 65 is the first value past the largest accepted one, so this and the case above pin the
    // limit from both sides.
    EXPECT_EQ(run.create(&handle), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("Invalid flag value passed."));
    EXPECT_TRUE(fs::is_directory(out / "sixty-five")) << "the folder is made before the flags are read";
  }
  {
    // The temporary stream closes at the end of this statement, so the file is already on disk
    // when the creation meets it.
    std::ofstream(out / "a-file") << "in the way";
    const TrackerArguments run(movie("take.avi"), out / "a-file", 0);
    EXPECT_EQ(run.create(&handle), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("The file exists and is not a folder: " + (out / "a-file").string()));
  }
  // The destroy in the first block reset the handle to null, so this shows that neither refused
  // creation wrote to it.
  EXPECT_EQ(handle, nullptr);
}

TEST_F(FileTrackerTest, AnEmptyOutputFolderIsTheWorkingFolder)
{
  const fs::path work = api_test::scratchFolder("working");
  // Remembered so that a /Logfiles folder that was there before the test is not blamed on this
  // run.
  const bool rootHadLogs = fs::exists("/Logfiles");
  // With a null buffer, getcwd allocates the string itself, which is why it is released with
  // std::free below.
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  const TrackerArguments run(movie("take.avi"), fs::path(),
                OV_API_FILE_TRACK_FLAG_LOG_FILES | OV_API_FILE_TRACK_FLAG_RECORD_DISPLAY);
  // The result is kept and checked only after the old folder is restored. The working folder
  // belongs to the whole process, and an ASSERT failing here would return early and leave later
  // tests in the scratch folder.
  const ovReturnCode tracked = run.track();
  ASSERT_EQ(chdir(previous), 0);
  std::free(previous);
  ASSERT_EQ(tracked, OV_API_RC_OK);
  EXPECT_TRUE(fs::is_regular_file(work / "Logfiles" / "eod.txt"));
  EXPECT_TRUE(fs::is_regular_file(work / "take(Tracked).wmv"));
  // An empty folder name simply joined with "/Logfiles" would point at the root, which is what
  // these two checks rule out.
  EXPECT_EQ(fs::exists("/Logfiles"), rootHadLogs) << "nothing at the root of the file system";
  EXPECT_FALSE(fs::exists("/take(Tracked).wmv"));
}

TEST_F(FileTrackerTest, TheArgumentsAreCheckedInOrderAndTheOutHandleOnlyWhenLive)
{
  api_test::LogCapture log;
  const fs::path out = api_test::scratchFolder("arguments");
  TrackerArguments run(movie("take.avi"), out, 0);
  EXPECT_EQ(ovFileTrackerCreate(nullptr, 0, run.movie.handle(), run.output.handle(), 0, nullptr, &run.fov, nullptr,
                                nullptr),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("NULL pointer passed."));

  ovFileTrackerHandle live = nullptr;
  ASSERT_EQ(run.create(&live), OV_API_RC_OK);
  // A second variable with the same value shows that the refusal depends on the handle's value,
  // not on which variable holds it.
  ovFileTrackerHandle copy = live;
  log.clear();
  EXPECT_EQ(run.create(&copy), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Invalid ovFileTrackerHandle."));
  EXPECT_EQ(copy, live);
  // Any other value, a stale one included, is overwritten.
  ovFileTrackerHandle stale = reinterpret_cast<ovFileTrackerHandle>(&run);
  // The value is the address of an unrelated object, so the creation must replace it without
  // treating it as a tracker.
  ASSERT_EQ(run.create(&stale), OV_API_RC_OK);
  EXPECT_NE(stale, reinterpret_cast<ovFileTrackerHandle>(&run));
  EXPECT_NE(stale, live);
  EXPECT_EQ(ovFileTrackerDestroy(&stale), OV_API_RC_OK);
  EXPECT_EQ(ovFileTrackerDestroy(&live), OV_API_RC_OK);

  ovFileTrackerHandle handle = nullptr;
  api_test::Str nothing;
  EXPECT_EQ(ovFileTrackerCreate(&handle, 0, nullptr, run.output.handle(), 0, nullptr, &run.fov, nullptr, nullptr),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("Invalid ovStringHandle."));
  // -1 and 2 lie just outside the valid modes 0 and 1. Clearing the log each time ties the
  // expected message to the current mode.
  for (ovFileTrackMode mode : {-1, 2}) {
    run.mode = mode;
    log.clear();
    EXPECT_EQ(run.create(&handle), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has(mode < 0 ? "Precondition failure: mode >= 0"
                                 : "Precondition failure: mode < OV_API_FILE_TRACK_NUM_MODES"));
  }
  run.mode = OV_API_FILE_TRACK_MODE_ALL_FRAMES;
  // A valid string naming a file that does not exist, unlike the null string handle above, so the
  // failure comes from opening the movie.
  api_test::Str missing((out / "missing.avi").string());
  EXPECT_EQ(ovFileTrackerCreate(&handle, 0, missing.handle(), run.output.handle(), 0, nullptr, &run.fov, nullptr,
                                nullptr),
            OV_API_RC_FILE_NOT_READABLE)
      << "the file camera's own code";
  EXPECT_TRUE(log.has("Could not construct file camera."));
  EXPECT_EQ(handle, nullptr);
}

TEST_F(FileTrackerTest, TheEyebrowShapeCountsOnlyWithEyebrowsAndTheFilterLevelUpToItsLargest)
{
  api_test::LogCapture log;
  const fs::path out = api_test::scratchFolder("levels");
  struct Case
  {
    uint32_t flags;
    int32_t dof;
    ovReturnCode expected;
  };
  // Without the eyebrow flag, 0 and 6 pass although both are outside 1 to 5. With it they are
  // refused, and 5, the upper end, is accepted.
  for (const Case& c : {Case{0, 0, OV_API_RC_OK}, Case{0, 6, OV_API_RC_OK},
                        Case{OV_API_FILE_TRACK_FLAG_TRACK_EYEBROWS, 0, OV_API_RC_INVALID_ARGUMENT},
                        Case{OV_API_FILE_TRACK_FLAG_TRACK_EYEBROWS, 6, OV_API_RC_INVALID_ARGUMENT},
                        Case{OV_API_FILE_TRACK_FLAG_TRACK_EYEBROWS, 5, OV_API_RC_OK}}) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.dof));
    TrackerArguments run(movie("take.avi"), out, c.flags);
    run.eyebrow_dof = &c.dof;
    ovFileTrackerHandle handle = nullptr;
    EXPECT_EQ(run.create(&handle), c.expected);
    // Only an accepted creation leaves a handle to destroy; after a refusal it is still null.
    if (handle) {
      EXPECT_EQ(ovFileTrackerDestroy(&handle), OV_API_RC_OK);
    }
  }
  // The log is not cleared between cases, so it holds both the message for 0 and the one for 6.
  EXPECT_TRUE(log.has("Precondition failure: *eyebrow_dof >= FaceTrackerPack::EyebrowTrackerSettings::STATE_CONFIG_1"));
  EXPECT_TRUE(log.has("Precondition failure: *eyebrow_dof <= FaceTrackerPack::EyebrowTrackerSettings::STATE_CONFIG_5"));

  // Level 2 is the largest accepted, with -1 and 3 just outside the range. The vector lives as
  // long as the loop, so the pointer to level stays valid during each creation.
  for (const auto& [level, expected] : std::vector<std::pair<int32_t, ovReturnCode>>{
           {-1, OV_API_RC_INVALID_ARGUMENT}, {2, OV_API_RC_OK}, {3, OV_API_RC_INVALID_ARGUMENT}}) {
    SCOPED_TRACE(level);
    TrackerArguments run(movie("take.avi"), out, 0);
    run.pose_filter_level = &level;
    ovFileTrackerHandle handle = nullptr;
    EXPECT_EQ(run.create(&handle), expected);
    if (handle) {
      EXPECT_EQ(ovFileTrackerDestroy(&handle), OV_API_RC_OK);
    }
  }
  EXPECT_TRUE(log.has("Precondition failure: *pose_filter_level >= 0"));
  EXPECT_TRUE(log.has("Precondition failure: *pose_filter_level <= head_tracker->controls().poseFilterLevel().maxInt()"));
}

TEST_F(FileTrackerTest, AwayFromTheMainThreadTheRunGoesOnWithoutAWindow)
{
  api_test::LogCapture log;
  const fs::path out = api_test::scratchFolder("elsewhere");
  const TrackerArguments run(movie("take.avi"), out,
                OV_API_FILE_TRACK_FLAG_SHOW_DISPLAY | OV_API_FILE_TRACK_FLAG_RECORD_DISPLAY |
                    OV_API_FILE_TRACK_FLAG_LOG_FILES);
  // Starts as an error so that the check below passes only if the thread really stored a success.
  ovReturnCode tracked = OV_API_RC_UNKNOWN_ERROR;
  std::thread other([&] { tracked = run.track(); });
  // The join comes before the result is read, so the main thread sees the finished value without a
  // lock.
  other.join();
  EXPECT_EQ(tracked, OV_API_RC_OK);
  EXPECT_TRUE(log.has("WARNING: Cannot show display as function was not called from main thread."));
  EXPECT_TRUE(trackerWindows().empty());
  // The recording is made from the window, so without one the record flag produces no file, while
  // the log files are still written.
  EXPECT_FALSE(fs::exists(out / "take(Tracked).wmv"));
  EXPECT_EQ(lineCount(out / "Logfiles" / "eod.txt"), 1 + 30) << "the tracking itself ran";
}

} // namespace file_tracker_test
