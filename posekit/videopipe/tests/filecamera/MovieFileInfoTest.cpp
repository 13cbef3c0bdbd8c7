// The movie file information over raw sequences, movies of the common
// containers and ".mov" movies: the reader the suffix picks, the figures of
// each kind, uncompressed storage, the tracks that carry chains, damaged and
// missing files, a file set twice, and the channel check.

#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/videopipe/MovieFileInfo.h"
#include "posekit/videopipe/media/AviFileInfo.h"
#include "posekit/videopipe/tests/filecamera/FileCameraFiles.h"

#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace movie_file_info_test {

using CameraPack::MovieFileInfo;
using CameraPack::VideoFormat;
using posekit::test::MovieTrack;
using testing_support::TemporaryFolder;
using testing_support::writeHd3;

// Writes a 32 x 24 test movie and returns its path. The container is set apart from the name, so a
// caller that wants something other than AVI has to pass both a fitting suffix and the container.
// The rate is the fraction rateNum / rateDen, 25 / 1 by default.
QString writeAvi(const TemporaryFolder& folder, const std::string& name, const std::string& codec,
                 int frames, int rateNum = 25, int rateDen = 1, const std::string& container = "avi")
{
  platform::movie::testing::TestMovieRecipe recipe;
  recipe.path = folder.file(name).toStdString();
  recipe.container = container;
  recipe.codec = codec;
  recipe.width = 32;
  recipe.height = 24;
  recipe.frames = frames;
  recipe.rateNum = rateNum;
  recipe.rateDen = rateDen;
  platform::movie::testing::writeTestMovie(recipe);
  return folder.file(name);
}

// The first bytes of the file, the rest cut off.
void truncate(const QString& path, std::uintmax_t size)
{
  // resize_file also lengthens a file that is shorter than the size, so the size has to be below
  // the file's own for this to cut.
  std::filesystem::resize_file(path.toStdString(), size);
}

TEST(MovieFileInfo, ARawSequenceIsOneGrayChannelAtFiftyHertz)
{
  TemporaryFolder folder;
  const MovieFileInfo info(writeHd3(folder, "long.hd3", 4, 3, 500));
  ASSERT_TRUE(info.isValid());
  EXPECT_TRUE(info.errorString().isEmpty());
  // Reported as false for a raw sequence, unlike for the raw AVI and ".mov" movies in the storage
  // test.
  EXPECT_FALSE(info.isUncompressed());
  ASSERT_EQ(info.numVideoChannels(), 1);
  EXPECT_EQ(info.numFrames(0), 500);
  const VideoFormat format = info.videoFormat(0);
  EXPECT_EQ(format.imageCode(), ov::image::GRAY_8U);
  EXPECT_EQ(format.frameRate(), 50.0);
  EXPECT_EQ(format.size(), ov::vector::iVector2(4, 3));
  // 500 frames at 50 Hz last 10 s.
  EXPECT_EQ(info.duration(0), 10.0);
  EXPECT_EQ(info.frameRate(0), 50.0);
  EXPECT_FALSE(info.hasTransformChain(0));
}

TEST(MovieFileInfo, AnAviCountsItsFramesFromItsLength)
{
  TemporaryFolder folder;
  // 300 frames at 29.97 Hz last 10.01 s.
  const MovieFileInfo info(writeAvi(folder, "ntsc.avi", "rawvideo", 300, 30000, 1001));
  ASSERT_TRUE(info.isValid());
  ASSERT_EQ(info.numVideoChannels(), 1);
  // The count is worked out from length and rate: 10.01 s times 29.97 Hz gives just under 300, so
  // it has to be rounded and not cut off.
  EXPECT_EQ(info.numFrames(0), 300);
  EXPECT_NEAR(info.duration(0), 10.01, 0.001);
  // The channel's rate is its frame count over its duration, here 300 / 10.01, or about 29.97. The
  // expected value uses the reported duration, so the tolerance allowed above does not matter.
  EXPECT_DOUBLE_EQ(info.frameRate(0), 300 / info.duration(0));
  const VideoFormat format = info.videoFormat(0);
  EXPECT_EQ(format.imageCode(), 21); // RGB_24U, whatever the codec
  EXPECT_NEAR(format.frameRate(), 29.97, 0.001);
  EXPECT_EQ(format.size(), ov::vector::iVector2(32, 24));
  EXPECT_FALSE(info.hasTransformChain(0));
}

// Copies one movie under several names. The bytes are the same throughout, so a different result
// can come from the name alone.
TEST(MovieFileInfo, TheLastSuffixInAnyCasePicksTheReader)
{
  TemporaryFolder folder;
  const QString avi = writeAvi(folder, "a.avi", "mpeg4", 5);
  // These cover upper case, a dot inside the name and mixed case. The last one puts AVI content
  // under an MP4 suffix and is still read: the suffix picks the reader, and that reader goes by
  // the content.
  for (const char* name : {"CAPITALS.AVI", "x.y.avi", "mixed.Mp4"}) {
    SCOPED_TRACE(name);
    const QString copy = folder.file(name);
    std::filesystem::copy_file(avi.toStdString(), copy.toStdString());
    const MovieFileInfo info(copy);
    EXPECT_TRUE(info.isValid());
    EXPECT_EQ(info.numVideoChannels(), 1);
    EXPECT_EQ(info.numFrames(0), 5);
  }
  // The same movie under a name outside the lists, or without a suffix.
  for (const char* name : {"movie.mkv", "movie", "movie.avi.bak"}) {
    // In "movie.avi.bak" the last suffix is "bak"; the "avi" before it must not count.
    SCOPED_TRACE(name);
    const QString copy = folder.file(name);
    std::filesystem::copy_file(avi.toStdString(), copy.toStdString());
    const MovieFileInfo info(copy);
    EXPECT_FALSE(info.isValid());
    EXPECT_EQ(info.numVideoChannels(), 0);
  }
}

// Uses tracks that differ in storage, size and length, so that figures taken from the wrong track
// show up.
TEST(MovieFileInfo, AMovWithTwoTracks)
{
  TemporaryFolder folder;
  const std::string path = folder.file("two.mov").toStdString();
  // The figures are width, height, frames and rate: four raw frames in the first track and six
  // MJPEG frames in the second.
  posekit::test::writeMovie(path, {{MovieTrack::RAW_RGB, 16, 8, 4, 25}, {MovieTrack::MJPEG, 32, 16, 6, 25}});
  ov::image::coords::ImageTransformChain chain;
  chain.setLensParameters(testing_support::distortedLens());
  // Track 2 here is channel 1 below, since tracks count from 1 and channels from 0. One chain for
  // six samples is enough for the track to be reported as carrying chains.
  testing_support::storeChains(path, 2, {chain});

  const MovieFileInfo info(QString::fromStdString(path));
  ASSERT_TRUE(info.isValid());
  ASSERT_EQ(info.numVideoChannels(), 2);
  // True although the second track is MJPEG: a compressed track beside the raw one does not change
  // the answer.
  EXPECT_TRUE(info.isUncompressed());
  EXPECT_EQ(info.videoFormat(0).size(), ov::vector::iVector2(16, 8));
  EXPECT_EQ(info.videoFormat(1).size(), ov::vector::iVector2(32, 16));
  EXPECT_EQ(info.videoFormat(0).imageCode(), ov::image::RGB_24U);
  EXPECT_DOUBLE_EQ(info.videoFormat(0).frameRate(), 25.0);
  EXPECT_EQ(info.numFrames(0), 4);
  EXPECT_EQ(info.numFrames(1), 6);
  // 4 frames at 25 Hz last 0.16 s.
  EXPECT_DOUBLE_EQ(info.duration(0), 0.16);
  EXPECT_DOUBLE_EQ(info.frameRate(1), 25.0);
  EXPECT_FALSE(info.hasTransformChain(0));
  EXPECT_TRUE(info.hasTransformChain(1));
}

TEST(MovieFileInfo, UncompressedStorage)
{
  TemporaryFolder folder;
  EXPECT_TRUE(MovieFileInfo(writeAvi(folder, "raw.avi", "rawvideo", 3)).isUncompressed());
  EXPECT_FALSE(MovieFileInfo(writeAvi(folder, "mpeg4.avi", "mpeg4", 3)).isUncompressed());
  // Kept as an object so that its validity can be checked first. A file that cannot be read also
  // answers false to isUncompressed(), which would make the check below pass for the wrong reason.
  const MovieFileInfo h264(writeAvi(folder, "h264.mp4", "libx264", 3, 25, 1, "mp4"));
  ASSERT_TRUE(h264.isValid());
  EXPECT_FALSE(h264.isUncompressed());

  const std::string mjpeg = folder.file("mjpeg.mov").toStdString();
  posekit::test::writeMovie(mjpeg, {{MovieTrack::MJPEG, 16, 8, 3}});
  EXPECT_FALSE(MovieFileInfo(QString::fromStdString(mjpeg)).isUncompressed());
  const std::string raw = folder.file("raw.mov").toStdString();
  posekit::test::writeMovie(raw, {{MovieTrack::RAW_RGB, 16, 8, 3}});
  EXPECT_TRUE(MovieFileInfo(QString::fromStdString(raw)).isUncompressed());
}

// Damage shows in three ways depending on the reader: a raw sequence becomes invalid without an
// exception, an AVI becomes invalid with an error text, and a ".mov" makes the constructor throw.
TEST(MovieFileInfo, DamagedFilesAreInvalidOrTheMovieLayersError)
{
  TemporaryFolder folder;
  const QString hd3 = writeHd3(folder, "cut.hd3", 4, 3, 5);
  truncate(hd3, 100);
  const MovieFileInfo rawInfo(hd3);
  EXPECT_FALSE(rawInfo.isValid());
  // The channel remains even though the sequence is invalid, so numFrames(0) and videoFormat(0)
  // may still be called; they give 0 and an invalid format.
  ASSERT_EQ(rawInfo.numVideoChannels(), 1);
  EXPECT_EQ(rawInfo.numFrames(0), 0);
  EXPECT_FALSE(rawInfo.videoFormat(0).isValid());

  const QString avi = writeAvi(folder, "cut.avi", "mpeg4", 5);
  truncate(avi, 40);
  const MovieFileInfo aviInfo(avi);
  EXPECT_FALSE(aviInfo.isValid());
  EXPECT_FALSE(aviInfo.errorString().isEmpty());
  // The text is the one AviFileInfo gives for the same file, passed on unchanged.
  EXPECT_EQ(aviInfo.errorString(), DirectShow::Private::AviFileInfo(avi).errorText());

  const std::string mov = folder.file("cut.mov").toStdString();
  posekit::test::writeMovie(mov, {{MovieTrack::RAW_RGB, 16, 8, 3}});
  truncate(QString::fromStdString(mov), 60);
  // Callers that open ".mov" files must expect exceptions; the type is left open here.
  EXPECT_ANY_THROW(MovieFileInfo(QString::fromStdString(mov)));
}

// Unlike a damaged AVI, these leave the error text empty. The folder has a suffix that is
// otherwise read, so the suffix alone is not enough, and the last path is a null string.
TEST(MovieFileInfo, MissingFilesFoldersAndOtherKindsAreInvalid)
{
  TemporaryFolder folder;
  std::filesystem::create_directories(folder.path() / "folder.avi");
  testing_support::writeBytes(folder.file("notes.txt"), {'a', 'b'});
  for (const QString& path : {folder.file("missing.avi"), folder.file("folder.avi"), folder.file("notes.txt"),
                              QString()}) {
    SCOPED_TRACE(path.toStdString());
    const MovieFileInfo info(path);
    EXPECT_FALSE(info.isValid());
    EXPECT_TRUE(info.errorString().isEmpty());
    EXPECT_FALSE(info.isUncompressed());
    EXPECT_EQ(info.numVideoChannels(), 0);
  }
}

TEST(MovieFileInfo, TheSameFileIsNotReadAgain)
{
  TemporaryFolder folder;
  const QString path = writeHd3(folder, "a.hd3", 4, 3, 5);
  MovieFileInfo info(path);
  ASSERT_EQ(info.numFrames(0), 5);
  // Replaces the content under the same path, so a fresh read would give 9 frames of 8 x 6.
  writeHd3(folder, "a.hd3", 8, 6, 9);
  // The path equals the current one, so nothing is read and the old figures stay.
  info.setFile(path);
  EXPECT_EQ(info.numFrames(0), 5);
  EXPECT_EQ(info.videoFormat(0).size(), ov::vector::iVector2(4, 3));
  // Setting another path, even one that does not exist, drops the remembered file. The return to
  // the first path is then a real read and finds the 9 frames.
  info.setFile(folder.file("missing.hd3"));
  EXPECT_FALSE(info.isValid());
  info.setFile(path);
  EXPECT_EQ(info.numFrames(0), 9);
}

// The sequence has one channel, so 0 is the sole valid number; 1 and -1 are its nearest neighbours
// outside.
TEST(MovieFileInfo, AChannelOutsideTheChannelsIsRefused)
{
  TemporaryFolder folder;
  const MovieFileInfo info(writeHd3(folder, "a.hd3", 4, 3, 5));
  const std::string expected = "Precondition failure: channel_num >= 0 && channel_num < numVideoChannels()";
  for (int channel : {1, -1}) {
    // Five methods take a channel and share one precondition text. A further one needs its own
    // case here and a higher loop limit, because the default case already stands for frameRate.
    for (int call = 0; call < 5; ++call) {
      try {
        switch (call) {
        case 0: info.hasTransformChain(channel); break;
        case 1: info.videoFormat(channel); break;
        case 2: info.numFrames(channel); break;
        case 3: info.duration(channel); break;
        default: info.frameRate(channel); break;
        }
        ADD_FAILURE() << "no failure for call " << call << " on channel " << channel;
      } catch (const Debug::FatalProgramError& error) {
        EXPECT_EQ(error.message(), expected);
      }
    }
  }
  // With no channels at all, even channel 0 is refused.
  EXPECT_THROW(MovieFileInfo(QString()).videoFormat(0), Debug::FatalProgramError);
}

} // namespace movie_file_info_test
