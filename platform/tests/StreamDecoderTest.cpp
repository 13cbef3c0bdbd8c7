// The stream decoder of any movie file: frames in display order with their own
// content and times, bottom row first; what the file stores of its length;
// seeking to the key frame at or before a time; damaged files refused at open
// or ending the stream, never a crash.

#include "platform/movie/MediaFile.h"
#include "platform/movie/StreamDecoder.h"
#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace stream_decoder_test {

using namespace platform::movie;
namespace moviet = platform::movie::testing;
using moviet::TestMovieRecipe;

class StreamDecoderTest : public ::testing::Test
{
protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("pk_stream_decoder_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string write(TestMovieRecipe recipe, const std::string& name)
  {
    recipe.path = (dir / name).string();
    moviet::writeTestMovie(recipe);
    return recipe.path;
  }
};

int numberOf(const BgrFrame& f)
{
  return moviet::testFrameNumber(f.data, f.width, f.height, f.step, true);
}

TEST_F(StreamDecoderTest, EveryContainerGivesItsFramesInOrderAtTheirTimesAndSeeksByTime)
{
  for (const TestMovieRecipe& recipe : moviet::everyTestContainer(40)) {
    SCOPED_TRACE(recipe.path);
    StreamDecoder decoder(write(recipe, recipe.path));
    const StreamFacts& facts = decoder.facts();
    EXPECT_EQ(facts.width, 64);
    EXPECT_EQ(facts.height, 48);
    EXPECT_DOUBLE_EQ(facts.frameRate, 25.0);
    EXPECT_TRUE(facts.seekable);
    EXPECT_TRUE(facts.storedFrameCount == 40 || std::abs(facts.storedDuration - 1.6) < 0.05)
        << facts.storedFrameCount << " " << facts.storedDuration;
    BgrFrame frame;
    for (int k = 0; k < 40; ++k) {
      ASSERT_TRUE(decoder.next(frame)) << k;
      EXPECT_EQ(frame.step % 4, 0);
      EXPECT_EQ(numberOf(frame), k);
      EXPECT_NEAR(frame.time, k / 25.0, 1e-6);
    }
    EXPECT_FALSE(decoder.next(frame));
    EXPECT_FALSE(decoder.next(frame));

    // Back to the key frame at or before frame 30, then forward to it.
    decoder.seek(30 / 25.0);
    ASSERT_TRUE(decoder.next(frame));
    EXPECT_LE(numberOf(frame), 30);
    int k = numberOf(frame);
    while (k < 30 && decoder.next(frame))
      k = numberOf(frame);
    EXPECT_EQ(k, 30);
    EXPECT_NEAR(frame.time, 30 / 25.0, 1e-6);
  }
}

// The decoder's memory limit leaves room for the scratch buffers a codec needs whatever the
// picture's size (MPEG-4 asks for 192 x 280 pixels at 16 x 16).
TEST_F(StreamDecoderTest, SmallPicturesDecodeInEveryContainer)
{
  for (TestMovieRecipe recipe : moviet::everyTestContainer(5)) {
    SCOPED_TRACE(recipe.path);
    recipe.width = 16;
    recipe.height = 16;
    StreamDecoder decoder(write(recipe, recipe.path));
    BgrFrame frame;
    int n = 0;
    while (decoder.next(frame)) {
      EXPECT_EQ(frame.width, 16);
      EXPECT_EQ(frame.height, 16);
      ++n;
    }
    EXPECT_EQ(n, 5);
  }
}

TEST_F(StreamDecoderTest, PicturesComeBottomRowFirstInBgrOrder)
{
  TestMovieRecipe recipe;
  recipe.codec = "rawvideo";
  recipe.frames = 3;
  StreamDecoder decoder(write(recipe, "raw.avi"));
  BgrFrame frame;
  ASSERT_TRUE(decoder.next(frame));
  ASSERT_TRUE(decoder.next(frame));
  // Frame 1's background: red 60 + 7, green 128, blue 60 + 13; its bits at the top.
  const std::uint8_t* bottom = frame.data;
  EXPECT_EQ(bottom[0], 73);
  EXPECT_EQ(bottom[1], 128);
  EXPECT_EQ(bottom[2], 67);
  EXPECT_EQ(moviet::testFrameNumber(frame.data, frame.width, frame.height, frame.step, false),
            0); // read top-down the bits are not where they belong
  EXPECT_EQ(numberOf(frame), 1);
}

// Frames decoded straight into a caller's rows are the frames next gives, row for row, in
// every layout: bottom row first or top row first in memory, rows aligned for libswscale's
// vector stores or not (an odd width's bitmap rows); nothing is written before the rows or
// beyond the slack behind the one at the highest address.
TEST_F(StreamDecoderTest, FramesDecodedIntoCallerRowsAreTheFramesNextGives)
{
  struct Movie
  {
    const char* codec;
    const char* pixelFormat;
    int width, height;
  };
  const Movie movies[] = {{"mpeg4", "", 64, 48}, {"mjpeg", "yuvj422p", 80, 40}, {"rawvideo", "", 63, 47}};
  struct Layout
  {
    const char* name;
    bool bottomUp;
    std::ptrdiff_t stepPadding; // bytes added to a bitmap row's 4-aligned size
    std::ptrdiff_t startOffset; // from a 64-aligned start
  };
  const Layout layouts[] = {{"bottom-up, aligned", true, -1, 0},
                            {"top-down, aligned", false, -1, 0},
                            {"bottom-up, bitmap rows", true, 0, 4},
                            {"top-down, unaligned start", false, 0, 8}};
  constexpr std::ptrdiff_t kGuard = 64;
  constexpr std::uint8_t kUntouched = 0xA5;
  for (const Movie& movie : movies) {
    TestMovieRecipe recipe;
    recipe.codec = movie.codec;
    recipe.pixelFormat = movie.pixelFormat;
    recipe.width = movie.width;
    recipe.height = movie.height;
    recipe.frames = 4;
    const std::string path = write(recipe, std::string(movie.codec) + ".avi");
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(std::string(movie.codec) + ", " + layout.name);
      StreamDecoder reference(path);
      StreamDecoder decoder(path);
      const std::ptrdiff_t rowBytes = std::ptrdiff_t{movie.width} * 3;
      // stepPadding -1: the row rounded up to 16 bytes.
      const std::ptrdiff_t stride =
          layout.stepPadding < 0 ? (rowBytes + 15) & ~std::ptrdiff_t{15} : ((rowBytes + 3) & ~std::ptrdiff_t{3}) + layout.stepPadding;
      const std::ptrdiff_t rows = stride * movie.height;
      std::vector<std::uint8_t> memory(static_cast<std::size_t>(kGuard + layout.startOffset + rows +
                                                                StreamDecoder::kRowSlack + kGuard + 64));
      const auto aligned = (reinterpret_cast<std::uintptr_t>(memory.data()) + 63) & ~std::uintptr_t{63};
      std::uint8_t* const lowest = reinterpret_cast<std::uint8_t*>(aligned) + kGuard + layout.startOffset;
      std::uint8_t* const top = layout.bottomUp ? lowest + stride * (movie.height - 1) : lowest;
      const std::ptrdiff_t step = layout.bottomUp ? -stride : stride;
      int n = 0;
      BgrFrame expected;
      double time = -1.0;
      std::fill(memory.begin(), memory.end(), kUntouched);
      while (decoder.nextInto(top, step, time)) {
        ASSERT_TRUE(reference.next(expected));
        EXPECT_EQ(time, expected.time);
        for (int y = 0; y < movie.height; ++y) {
          // Row y from the top on either side.
          const std::uint8_t* mine = top + step * y;
          const std::uint8_t* theirs = expected.data + expected.step * (movie.height - 1 - y);
          ASSERT_EQ(std::memcmp(mine, theirs, static_cast<std::size_t>(rowBytes)), 0) << "frame " << n << " row " << y;
        }
        for (std::uint8_t* at = lowest - kGuard; at < lowest; ++at)
          ASSERT_EQ(*at, kUntouched) << "before the rows";
        const std::uint8_t* const end = lowest + stride * (movie.height - 1) + rowBytes + StreamDecoder::kRowSlack;
        for (const std::uint8_t* at = end; at < end + kGuard; ++at)
          ASSERT_EQ(*at, kUntouched) << "beyond the slack";
        ++n;
      }
      EXPECT_FALSE(reference.next(expected));
      EXPECT_EQ(n, 4);
    }
  }
}

TEST_F(StreamDecoderTest, ARawElementaryStreamStoresNoLengthAndItsFramesStillGrowInTime)
{
  TestMovieRecipe recipe;
  recipe.container = "h264";
  recipe.codec = "libx264";
  recipe.frames = 10;
  StreamDecoder decoder(write(recipe, "e.h264"));
  EXPECT_EQ(decoder.facts().storedFrameCount, -1);
  EXPECT_EQ(decoder.facts().storedDuration, 0.0);
  BgrFrame frame;
  int n = 0;
  double last = -1.0;
  while (decoder.next(frame)) {
    EXPECT_EQ(numberOf(frame), n++);
    EXPECT_GT(frame.time, last);
    last = frame.time;
  }
  EXPECT_EQ(n, 10);
}

TEST_F(StreamDecoderTest, DamagedFilesAreRefusedOrEndTheStream)
{
  const auto bytes = [&](const std::string& name, const std::string& content) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  };
  EXPECT_THROW(StreamDecoder((dir / "missing.avi").string()), MovieError);
  EXPECT_THROW(StreamDecoder(bytes("empty.avi", "")), MovieError);
  EXPECT_THROW(StreamDecoder(bytes("garbage.avi", std::string(4096, '\x5a'))), MovieError);
  EXPECT_THROW(StreamDecoder(bytes("png.avi", "\x89PNG\r\n\x1a\n" + std::string(64, '\0'))),
               MovieError);

  // The last frames cut off: the frames before them, then the end.
  TestMovieRecipe recipe;
  recipe.frames = 30;
  const std::string whole = write(recipe, "whole.avi");
  const auto size = std::filesystem::file_size(whole);
  std::filesystem::resize_file(whole, size * 2 / 3);
  try {
    StreamDecoder decoder(whole);
    BgrFrame frame;
    int n = 0;
    while (decoder.next(frame))
      EXPECT_EQ(numberOf(frame), n++);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 30);
  } catch (const MovieError&) {
    // A refusal at open is as good.
  }
  // Cut in the middle of its headers.
  std::filesystem::resize_file(whole, 100);
  EXPECT_THROW(StreamDecoder{whole}, MovieError);
}

} // namespace stream_decoder_test
