// The movie reader facade: its closed state, the load errors it makes of the
// movie layer's failures (on open and while frames are read), and a second
// open that fails.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/imagetransform/MovieReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace movie_reader_test {

using namespace ov::image::io::movie;
using ov::string::String;
using posekit::test::MovieTrack;

std::string closedFailure(const std::function<void(Reader&)>& call)
{
  Reader reader;
  try {
    call(reader);
  } catch (const ov::exception::InternalException& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(MovieReader, AClosedReaderRefusesEveryTrackOperation)
{
  Reader closed;
  EXPECT_FALSE(closed.isOpen());
  EXPECT_EQ(closed.numTracks(), 0);
  const struct
  {
    const char* function;
    std::function<void(Reader&)> call;
  } cases[] = {
      {"trackInfo", [](Reader& r) { r.trackInfo(0); }},
      {"nextFrame", [](Reader& r) { r.nextFrame(0); }},
      {"rewind", [](Reader& r) { r.rewind(0); }},
      {"seekFrame", [](Reader& r) { r.seekFrame(0, 0); }},
      {"eof", [](Reader& r) { r.eof(0); }},
      {"trackDuration", [](Reader& r) { r.trackDuration(0); }},
      {"frameIndex", [](Reader& r) { r.frameIndex(0); }},
  };
  for (const auto& c : cases) {
    const std::string text = closedFailure(c.call);
    EXPECT_NE(text.find("Precondition failed: isOpen()"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("ov::image::io::movie::Reader::") + c.function),
              std::string::npos)
        << text;
  }
}

TEST(MovieReader, OpensReadsAndKeepsItsMovieWhenAnotherFails)
{
  initialize();
  ov::test::TestDirectory dir("moviereaderfacade");
  const std::string first = dir.path("first.mov");
  posekit::test::writeMovie(first, {{MovieTrack::RAW_RGB, 8, 4, 3}});
  Reader reader{String(first)};
  ASSERT_TRUE(reader.isOpen());
  EXPECT_EQ(reader.numTracks(), 1);
  EXPECT_EQ(reader.trackInfo(0).frame_count, 3);
  EXPECT_EQ(reader.trackDuration(0), 1'200'000);
  ASSERT_NE(reader.nextFrame(0), nullptr);

  // Not a movie: a load error whose cause carries the movie layer's text.
  try {
    reader.open(String(dir.write("text.mov", "no movie here\n")));
    FAIL() << "opened a text file";
  } catch (const ov::exception::LoadException& e) {
    EXPECT_EQ(e.code(), 1102);
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->code(), 1);
    EXPECT_EQ(e.cause()->message().toStdString(),
              "An internal error has occured: QuickTime function call failed - File is not a "
              "QuickTime movie.");
    EXPECT_EQ(e.message(), String("File load failed: ") + e.cause()->message());
    EXPECT_NE(std::string(e.what()).find("ov::image::io::movie::Reader::open"),
              std::string::npos);
  }
  // The first movie stays, where it was.
  EXPECT_EQ(reader.frameIndex(0), 1);
  EXPECT_EQ(reader.seekFrame(0, 2), 1);
  ASSERT_NE(reader.nextFrame(0), nullptr);
  EXPECT_TRUE(reader.eof(0));
  EXPECT_EQ(reader.nextFrame(0), nullptr);
  EXPECT_EQ(reader.seekFrame(0, 3), 0);
  EXPECT_EQ(reader.rewind(0), 0);
  EXPECT_FALSE(reader.eof(0));

  // A movie without video: the reader's own load error, passed on as one.
  const std::string sound = dir.path("sound.mov");
  posekit::test::writeMovie(sound, {{MovieTrack::SOUND}});
  try {
    reader.open(String(sound));
    FAIL() << "opened a movie without video";
  } catch (const ov::exception::LoadException& e) {
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message().toStdString(), "File load failed: No video tracks in movie");
  }
  // A second movie replaces the first.
  const std::string second = dir.path("second.mov");
  posekit::test::writeMovie(second, {{MovieTrack::RAW_RGB, 8, 4, 5}, {MovieTrack::RAW_RGB, 4, 4, 2}});
  reader.open(String(second));
  EXPECT_EQ(reader.numTracks(), 2);
  EXPECT_EQ(reader.trackInfo(0).frame_count, 5);
  // Track indices outside the movie fail the movie reader's precondition.
  try {
    reader.trackInfo(2);
    FAIL();
  } catch (const ov::exception::InternalException& e) {
    EXPECT_NE(std::string(e.what()).find("track_index < _video_track_info.size()"),
              std::string::npos);
  }
}

} // namespace movie_reader_test

namespace movie_reader_test {

TEST(MovieReader, DamageUnderneathBecomesALoadError)
{
  initialize();
  ov::test::TestDirectory dir("moviereaderfacade");
  // JPEG frames of 64 x 32 in a track described as 8 x 4: refused when read.
  const std::string sized = dir.path("sized.mov");
  posekit::test::writeMovie(sized, {{MovieTrack::MJPEG, 64, 32, 2}});
  posekit::test::writeBytes(sized, posekit::test::withStoredSize(posekit::test::readBytes(sized), 8, 4));
  Reader reader{String(sized)};
  try {
    reader.nextFrame(0);
    ADD_FAILURE() << "a frame of another size read";
  } catch (const ov::exception::LoadException& e) {
    EXPECT_EQ(e.code(), 1102);
    EXPECT_NE(std::string(e.what()).find("Failed to ICMDecompressionSessionDecodeFrame - File is "
                                         "not a QuickTime movie."),
              std::string::npos)
        << e.what();
  }
}

} // namespace movie_reader_test
