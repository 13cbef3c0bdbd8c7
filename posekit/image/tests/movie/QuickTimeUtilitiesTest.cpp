// The movie layer's shared pieces: time conversions, error texts, the
// start-up with its main-thread rule and availability flag, and openMovie's
// refusals and those of writing a changed movie atom back.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace quick_time_utilities_test {

using namespace ov::image::io::movie;
using ov::string::String;
using posekit::test::failureOf;
using posekit::test::preconditionText;

// Serves as an input that must overflow and as the value that an overflowing result is cut to.
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// The result is media * 10,000,000 / scale rounded up. For 1 at 600 that is 16,666.67, hence
// 16,667; for -1 the next integer above is -16,666. The product for 2^50 is about 1.1e22, far
// beyond 64 bits, although the quotient fits.
TEST(QuickTimeTimes, MediaTimeToTicksRoundsUpInSignedArithmetic)
{
  const struct
  {
    std::int64_t media;
    int scale;
    std::int64_t ticks;
  } cases[] = {
      {1, 600, 16'667},
      {600, 600, 10'000'000},
      {0, 600, 0},
      {1, 10'000'000, 1},
      {1, 30'000'000, 1},
      {-1, 600, -16'666}, // the ceiling, not a wrapped unsigned value
      {-600, 600, -10'000'000},
      // t x 10^7 beyond 64 bits: still exact through the wide product.
      {std::int64_t{1} << 50, 1 << 20, (std::int64_t{1} << 30) * 10'000'000},
      {kMax64, 1, kMax64}, // saturates
  };
  for (const auto& c : cases)
    EXPECT_EQ(mediaTimeToHundredNanoseconds(c.media, c.scale), c.ticks)
        << c.media << " at " << c.scale;
  // A scale of 0 is stopped by the precondition before it can become a divisor.
  EXPECT_EQ(failureOf([] { mediaTimeToHundredNanoseconds(1, 0); }).message,
            preconditionText("time_scale > 0"));
}

// The way back rounds to nearest, so the 16,667 that one unit at 600 was rounded up to gives 1
// again. Negative times become 0, and the top is the largest signed 32-bit value: 2,147,483,648
// seconds at scale 1 is one too many.
TEST(QuickTimeTimes, TicksToMediaTimeRoundsHalvesToEvenAndClamps)
{
  const struct
  {
    std::int64_t ticks;
    int scale;
    std::int64_t media;
  } cases[] = {
      {16'667, 600, 1},
      {10'000'000, 600, 600},
      {-1, 600, 0},
      {-10'000'000, 600, 0},
      {25'000'000, 1, 2},   // 2.5 to even
      {35'000'000, 1, 4},   // 3.5 to even
      {std::int64_t{2'147'483'648} * 10'000'000, 1, 2'147'483'647},
      {kMax64, 600, 2'147'483'647},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hundredNanosecondsToMediaTime(c.ticks, c.scale), c.media)
        << c.ticks << " at " << c.scale;
  // A thirtieth of a second is 333,333.33 ticks. Seconds are not rounded up as media times are,
  // which would give 333,334.
  EXPECT_EQ(secondsToHundredNanoseconds(1.0 / 30.0), 333'333);
  EXPECT_EQ(hundredNanosecondsToSeconds(25'000'000), 2.5);
}

// A code without a text of its own is shown with its number. That includes 0, which gets no
// special text for success.
TEST(QuickTimeErrors, TextsOfTheCodes)
{
  const struct
  {
    int code;
    const char* text;
  } cases[] = {
      {-2048, "File is not a QuickTime movie."},
      {-2014, "invalidDuration"},
      {-108, "Memory could not be allocated"},
      {-50, "Error in user parameter list"},
      {-47, "File is busy (delete)"},
      {-43, "File not found"},
      {-9999, "Unknown error (-9999)"},
      {0, "Unknown error (0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quickTimeErrorText(c.code).toStdString(), c.text);
}

// The start-up state belongs to the process, so the refusal before the first start can be seen
// only if no earlier test has started the framework.
TEST(QuickTimeStartup, EveryStartCountsAndOpeningNeedsOne)
{
  if (isQuickTimeInitialized())
    GTEST_SKIP() << "needs a process of its own, as CTest runs it";
  // The named file need not exist: the precondition comes before any look at the file.
  EXPECT_EQ(failureOf([] { openMovie("any.mov"); }).message,
            preconditionText("isQuickTimeInitialized()"));
  // Both functions add to the same count, and the second call counts although the framework is
  // already started.
  initializeQuickTimeMainThread();
  initialize();
  EXPECT_EQ(initializationCount(), 2);
  EXPECT_TRUE(isInitialized());
}

// The order matters: first the attempt from a foreign thread, then the check that it left nothing
// behind, and only then the registration of the main thread that lets the next attempt succeed.
TEST(QuickTimeStartup, TheAttemptBelongsToTheMainThread)
{
  if (isQuickTimeInitialized())
    GTEST_SKIP() << "needs a process of its own, as CTest runs it";
  // Off the main thread: the legacy fatal error, nothing started, nothing stored.
  std::string message;
  bool fatal = false;
  // The exception is caught inside the thread, since one that left it would end the process. The
  // results are read only after join, so they need no lock.
  std::thread([&] {
    try {
      isMovieFrameworkAvailable();
    } catch (const Debug::FatalProgramError& e) {
      fatal = true;
      message = e.what();
    }
  }).join();
  EXPECT_TRUE(fatal);
  EXPECT_NE(message.find("Precondition failure: TheThreadRegistry.isMainThread()"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("Thread::ThreadRegistrySingleton::instance().isMainThread()"),
            std::string::npos)
      << message;
  EXPECT_FALSE(isQuickTimeInitialized());

  // The next call tries again, on the main thread, and its result is kept.
  Thread::ThreadRegistryHolder::instance().registerMainThread();
  // The first call starts the framework and the following ones return the kept result, which the
  // count staying at 1 shows.
  EXPECT_TRUE(isMovieFrameworkAvailable());
  EXPECT_EQ(initializationCount(), 1);
  EXPECT_TRUE(isMovieFrameworkAvailable());
  EXPECT_TRUE(attemptInitializeMovieFramework()); // started: no second start
  EXPECT_EQ(initializationCount(), 1);
}

// Three kinds of refusal: a path without a file, a regular file whose content is no complete
// movie, and something that is not a regular file. They share code 1, so the text has to tell them
// apart.
TEST(QuickTimeOpen, FilesThatAreNoMovies)
{
  initialize();
  ov::test::TestDirectory dir("quicktimeopen");
  posekit::test::writeMovie(dir.path("good.mov"), {{posekit::test::MovieTrack::RAW_RGB, 16, 8, 3}});
  const auto good = posekit::test::readBytes(dir.path("good.mov"));
  posekit::test::writeBytes(dir.path("cut.mov"),
                            posekit::test::PngBytes(good.begin(), good.end() - 100));
  posekit::test::PngLayout png;
  png.rows.assign(3, posekit::test::PngBytes(12, 7));
  posekit::test::writePng(dir.path("image.png"), png);
  // A moov without a trak.
  posekit::test::writeBytes(dir.path("empty.mov"), {0, 0, 0, 8, 'm', 'o', 'o', 'v'});
  // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so an
  // openMovie that simply opened it would hang the test.
  const std::string fifo = dir.path("pipe.mov");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct
  {
    std::string path;
    const char* text;
  } cases[] = {
      {dir.path("missing.mov"), "File not found"},
      {dir.path("image.png"), "File is not a QuickTime movie."},
      {dir.path("cut.mov"), "File is not a QuickTime movie."},
      {dir.path("empty.mov"), "File is not a QuickTime movie."},
      {dir.write("text.mov", "This is no movie at all, only some text.\n"),
       "File is not a QuickTime movie."},
      // Only regular files are movies.
      {fifo, "Error in user parameter list"},
      {"/dev/null", "Error in user parameter list"},
  };
  for (const auto& c : cases) {
    const auto failure = failureOf([&] { openMovie(String(c.path)); });
    EXPECT_EQ(failure.code, 1) << c.path;
    EXPECT_EQ(failure.message,
              std::string("An internal error has occured: QuickTime function call failed - ") +
                  c.text)
        << c.path;
  }
  // The uncut file opens, so the refusal of cut.mov comes from its missing last 100 bytes.
  EXPECT_EQ(openMovie(String(dir.path("good.mov")))->trackCount(), 1);
}

// The movie is opened while its file is still good, and the file is spoiled before the save.
// saveMovieAtom therefore cannot rely on what openMovie found and has to report the state of the
// file as it is now.
TEST(QuickTimeOpen, AMovieAtomThatCannotBeWrittenBackFailsWithTheQuickTimeCode)
{
  initialize();
  ov::test::TestDirectory dir("quicktimesave");
  const struct
  {
    const char* name;
    std::function<void(const std::string& folder, const std::string& file)> spoil;
    const char* text;
  } cases[] = {
      {"file removed",
       [](const std::string&, const std::string& file) { std::remove(file.c_str()); },
       "File not found"},
      {"folder removed",
       [](const std::string& folder, const std::string&) { std::filesystem::remove_all(folder); },
       "File not found"},
      {"file replaced by text",
       [](const std::string&, const std::string& file) {
         posekit::test::writeBytes(file, posekit::test::PngBytes(40, 'x'));
       },
       "File is not a QuickTime movie."},
  };
  for (const auto& c : cases) {
    // Each case has a folder of its own, so removing one does not touch the others.
    const std::string folder = dir.path(c.name);
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/take.mov";
    posekit::test::writeMovie(file, {{posekit::test::MovieTrack::RAW_RGB, 8, 4, 2}});
    const auto movie = openMovie(String(file));
    c.spoil(folder, file);
    const auto failure = failureOf([&] { movie->saveMovieAtom(); });
    EXPECT_EQ(failure.code, 1) << c.name;
    EXPECT_EQ(failure.message,
              std::string("An internal error has occured: QuickTime function call failed - ") +
                  c.text)
        << c.name;
  }
}

// Only a relative name gets the current folder in front; an absolute one comes back unchanged.
// Neither file has to exist, and the movie framework need not be started.
TEST(QuickTimeOpen, RelativeNamesBecomeAbsolute)
{
  const String here = QDir::currentPath();
  EXPECT_EQ(absoluteNativePath("movie.mov"), here + "/movie.mov");
  EXPECT_EQ(absoluteNativePath("/data/movie.mov"), String("/data/movie.mov"));
}

} // namespace quick_time_utilities_test
