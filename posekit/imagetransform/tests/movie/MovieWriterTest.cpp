// The movie writer: frames of every camera code written and read back by our
// reader and by FFmpeg, the raw sample description's bytes, and the writer's
// states, a refused frame keeping the movie and a failing file deleting it.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeMovieFile.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/movie/ChainTestSupport.h"
#include "posekit/imagetransform/MovieReader.h"
#include "posekit/imagetransform/MovieWriter.h"
#include "posekit/imagetransform/detail/QuickTimeMovieWriter.h"
#include "posekit/imagetransform/detail/QuickTimeRawSampleMaker.h"
#include "posekit/imagetransform/detail/QuickTimeTrackWriter.h"
#include "posekit/imagetransform/tests/movie/FileSizeLimit.h"
#include "platform/movie/BigEndian.h"
#include "platform/movie/MovieAtom.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace movie_writer_test {

using namespace ov::image;
using namespace ov::image::io::movie;
using ov::string::String;
using ov::vector::iVector2;

/// A frame of the code whose every plane byte (every float of GRAY_32F) depends on the
/// frame number, with chain number k.
std::shared_ptr<ImageBase> patternFrame(ImageCode code, int cols, int rows, int k)
{
  auto image = ops::create::create(code, iVector2(cols, rows));
  for (unsigned p = 0; p < image->numPlanes(); ++p) {
    ImagePlane& plane = image->plane(p);
    for (int y = 0; y < plane.rows(); ++y) {
      unsigned char* row = plane.rowPointer(y);
      // Rounds the bits of a row up to whole bytes: 13 columns of 1 bit give (13 + 7) / 8 = 2.
      // Only these packed bytes are filled, and whatever pads the row beyond them stays as it was.
      const std::size_t bytes =
          (static_cast<std::size_t>(plane.cols()) * static_cast<std::size_t>(plane.bitsPerPixel()) +
           7) /
          8;
      if (code == GRAY_32F) {
        for (int x = 0; x < plane.cols(); ++x) {
          // Floats are built as values, because arbitrary bytes could form NaNs or huge numbers.
          // The remainder runs from 0 to 96, so v stays within 0 to 1: x = 1, y = 2, k = 1 gives
          // 32 / 96.
          const float v = static_cast<float>((x * 13 + y * 7 + k * 5) % 97) / 96.0f;
          std::memcpy(row + 4 * x, &v, 4);
        }
        continue;
      }
      // The sum wraps modulo 256. Neighbouring frame numbers differ by 41 in each byte, so a frame
      // read back in another's place cannot compare equal.
      for (std::size_t x = 0; x < bytes; ++x)
        row[x] = static_cast<unsigned char>(x * 11 + static_cast<std::size_t>(y) * 29 +
                                            static_cast<std::size_t>(k) * 41 + p * 3);
    }
  }
  // The chain carries the same number as the pixels, so a test can tell whether a frame came back
  // with its own chain.
  image->setImageTransformChain(posekit::test::numberedChain(k));
  return image;
}

/// The frame as the reader gives it back: the sample code's conversion, shown as 24-bit RGB
/// (or 32-bit ARGB).
std::shared_ptr<ImageBase> expectedReadBack(const ImageBase& frame)
{
  // Goes through the writer's sample code first, so whatever that conversion loses is lost in the
  // expectation too. Comparing with the camera frame directly would fail for codes that are not
  // stored as they are.
  const ImageCode sample = QuickTimeRawSampleMaker::sampleCode(frame.imageCode());
  auto converted = ops::create::create(sample, frame.size());
  ops::convert::convertImageBase(frame, *converted, ops::convert::SCALE);
  if (sample == ARGB_32U)
    return converted;
  auto shown = ops::create::create(RGB_24U, frame.size());
  ops::convert::convertImageBase(*converted, *shown, ops::convert::SCALE);
  return shown;
}

// The packed bytes of the rows without their padding, so images of different line steps can be
// compared. It suits pixels of whole bytes, since the division drops a partial byte at the end of
// a row.
std::vector<std::uint8_t> rowBytes(const ImageBase& image)
{
  std::vector<std::uint8_t> bytes;
  const std::size_t n = static_cast<std::size_t>(image.cols()) * image.bitsPerPixel() / 8;
  for (int y = 0; y < image.rows(); ++y)
    bytes.insert(bytes.end(), image.rowPointer(y), image.rowPointer(y) + n);
  return bytes;
}

// What one decoded video stream gave. Width and height come from the decoded frames, not from the
// headers, and stay 0 for a stream without frames.
struct LibavTrack
{
  int frames = 0;
  int width = 0;
  int height = 0;
  /// Each frame's plane 0 rows, packed.
  std::vector<std::vector<std::uint8_t>> pixels;
};

/// Every video stream of the file decoded by libavformat and libavcodec themselves.
std::vector<LibavTrack> decodeWithLibav(const std::string& path)
{
  std::vector<LibavTrack> tracks;
  AVFormatContext* format = nullptr;
  // A failed open frees the context itself, so there is nothing to close here. The empty list then
  // also fails the callers' check of the track count.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "libavformat cannot open " << path;
    return tracks;
  }
  avformat_find_stream_info(format, nullptr);
  std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
  // Maps a stream's index to its place in tracks. Streams other than video keep -1 and a null
  // decoder: audio, video, video would give -1, 0, 1.
  std::vector<int> trackOf(format->nb_streams, -1);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO)
      continue;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], par);
    avcodec_open2(decoders[i], codec, nullptr);
    trackOf[i] = static_cast<int>(tracks.size());
    tracks.emplace_back();
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes frames until the decoder wants more input or has ended, as one packet need not give
  // exactly one frame. Call it only for a stream with a decoder, or trackOf would be -1.
  const auto drain = [&](unsigned stream) {
    while (avcodec_receive_frame(decoders[stream], frame) == 0) {
      LibavTrack& t = tracks[static_cast<std::size_t>(trackOf[stream])];
      ++t.frames;
      t.width = frame->width;
      t.height = frame->height;
      // The bytes a row of plane 0 needs without alignment. The decoder's linesize may be larger,
      // so the loop below steps by linesize but copies this many.
      const int bytes =
          av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), frame->width, 0);
      std::vector<std::uint8_t> rows;
      for (int y = 0; y < frame->height; ++y)
        rows.insert(rows.end(), frame->data[0] + y * frame->linesize[0],
                    frame->data[0] + y * frame->linesize[0] + bytes);
      t.pixels.push_back(std::move(rows));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    const auto s = static_cast<unsigned>(packet->stream_index);
    if (decoders[s]) {
      avcodec_send_packet(decoders[s], packet);
      drain(s);
    }
    // The packet is reused for the next read, so its data is released here, also when its stream
    // has no decoder.
    av_packet_unref(packet);
  }
  for (unsigned s = 0; s < decoders.size(); ++s)
    if (decoders[s]) {
      // A null packet tells the decoder that the input has ended, so that it hands out frames it
      // still holds. Without it the last frames could be missing from the count.
      avcodec_send_packet(decoders[s], nullptr);
      drain(s);
      avcodec_free_context(&decoders[s]);
    }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return tracks;
}

/// The moov atom of the file.
platform::movie::Atom movieAtom(const std::string& path)
{
  const platform::movie::FileByteSource source(path);
  return platform::movie::readMovieAtom(source);
}

// Walks down one child for each name in the path and throws with the first name it cannot find. An
// empty path gives the starting atom. The result is a reference and not a copy, so callers keep
// the moov atom in a local while they use it.
const platform::movie::Atom& findAtom(const platform::movie::Atom& from,
                                      std::initializer_list<const char*> path)
{
  const platform::movie::Atom* a = &from;
  for (const char* type : path) {
    // Reads the first four characters as a big-endian number, the form atom types have in the
    // file: "tkhd" becomes 0x746B6864. Each name must therefore have at least four characters.
    const platform::movie::Atom* next =
        a->child(platform::movie::readU32(reinterpret_cast<const std::uint8_t*>(type)));
    if (!next)
      throw std::runtime_error(std::string("no atom ") + type);
    a = next;
  }
  return *a;
}

// The pointers do not own the atoms, so the moov atom has to outlive them.
std::vector<const platform::movie::Atom*> traks(const platform::movie::Atom& moov)
{
  return moov.childrenOf(platform::movie::fourcc("trak"));
}

// Turns a violated contract into its text, for a search by the caller. Exceptions of other types
// pass through and fail the test. When nothing is thrown, the returned text holds none of the
// conditions searched for, so the caller's check fails as well.
std::string failureText(const std::function<void()>& call)
{
  try {
    call();
  } catch (const ov::exception::InternalException& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Opens a reader of its own, so the count starts at the track's first frame however far another
// reader has got. The null frame at the end stops the loop.
int framesReadBack(const std::string& path, int track)
{
  Reader reader{String(path)};
  int n = 0;
  while (reader.nextFrame(track))
    ++n;
  return n;
}

// GoogleTest builds a new fixture object for each test, so the directory object and the setup call
// are not shared between tests.
class MovieWriterTest : public ::testing::Test
{
protected:
  void SetUp() override { initialize(); }
  ov::test::TestDirectory dir{"moviewriter"};
};

// Checks each file three ways: through our reader with pixels and chains, through the raw bytes of
// the track matrix, and through libav, which shares no code with the writer and so would notice an
// error that writer and reader have in common.
TEST_F(MovieWriterTest, FramesOfEveryCameraCodeReadBackAsWrittenWithTheirChains)
{
  // The sizes cover row lengths that need padding and ones that do not: 5 RGB pixels take 15
  // bytes, 9 grey ones take 9, and 13 one-bit pixels end inside a byte while 16 fill two. YUY2 and
  // I420 get even widths, as their chroma is shared between neighbouring pixels.
  const struct
  {
    ImageCode code;
    int cols;
    int rows;
  } cameras[] = {
      {BGRA_32U, 7, 5}, {ARGB_32U, 8, 4}, {RGB_24U, 5, 3}, {BGR_24U, 6, 5},
      {YUY2, 6, 3},     {I420, 8, 6},     {GRAY_8U, 9, 4}, {GRAY_16U, 10, 3},
      {GRAY_32F, 5, 5}, {BIT, 13, 3},     {BIT, 16, 2},    {GRAY_8U, 4, 4},
  };
  constexpr int kFrames = 3;
  for (const auto& camera : cameras) {
    SCOPED_TRACE(testing::Message()
                 << "code " << camera.code << ", " << camera.cols << " x " << camera.rows);
    const std::string path = dir.path("roundtrip.mov");
    // Two tracks: the camera's and a second of another size, frames interleaved.
    std::vector<std::shared_ptr<ImageBase>> frames;
    {
      Writer writer;
      writer.open(String(path));
      TrackSettings settings{camera.code, camera.cols, camera.rows};
      // A whole and a negative fractional offset, so that the matrix check further down covers the
      // sign and the fraction bits of the fixed-point form.
      settings.matrix[0][2] = 12.0;
      settings.matrix[1][2] = -4.5;
      ASSERT_EQ(writer.newTrack(settings), 0);
      ASSERT_EQ(writer.newTrack(TrackSettings{RGB_24U, 3, 2}), 1);
      for (int k = 0; k < kFrames; ++k) {
        // The camera's frames are kept for computing the expectation after the movie is closed.
        // The second track numbers its frames from 100, so its chains never equal those of the
        // first.
        frames.push_back(patternFrame(camera.code, camera.cols, camera.rows, k));
        writer.writeFrame(0, *frames.back());
        writer.writeFrame(1, *patternFrame(RGB_24U, 3, 2, 100 + k));
      }
      writer.close();
    }
    Reader reader{String(path)};
    ASSERT_EQ(reader.numTracks(), 2);
    for (int k = 0; k < kFrames; ++k) {
      const std::shared_ptr<ImageBase> read = reader.nextFrame(0);
      ASSERT_TRUE(read) << "frame " << k;
      const std::shared_ptr<ImageBase> expected =
          expectedReadBack(*frames[static_cast<std::size_t>(k)]);
      // Code and size are asserted first, because the packed bytes of two images mean the same
      // only when both agree.
      ASSERT_EQ(read->imageCode(), expected->imageCode());
      ASSERT_EQ(read->size(), expected->size());
      EXPECT_EQ(rowBytes(*read), rowBytes(*expected)) << "frame " << k;
      EXPECT_EQ(posekit::test::chainBytes(read->transformChain()),
                posekit::test::chainBytes(posekit::test::numberedChain(k)));
    }
    // A null frame marks the end, so this shows that the track holds no more than the frames
    // written.
    EXPECT_FALSE(reader.nextFrame(0));
    EXPECT_EQ(framesReadBack(path, 1), kFrames);

    // tkhd's matrix: a b u c d v x y w behind 40 bytes of a version-0 header.
    const platform::movie::Atom moov = movieAtom(path);
    const std::vector<std::uint8_t>& tkhd = findAtom(*traks(moov)[0], {"tkhd"}).payload;
    // The nine matrix words end at byte 40 + 36 = 76 and the width and height fill the rest up to
    // 84. A shorter payload would make the reads below run past its end.
    ASSERT_GE(tkhd.size(), 84u);
    // The offsets are 16.16 fixed point and land in x and y, the seventh and eighth words: 12 is
    // 12 << 16, and -4.5 is -4.5 * 65536 = -(9 << 15), stored as 0xFFFB8000. The last word is 2.30
    // fixed point, where 0x40000000 is 1.
    const std::uint32_t expectedMatrix[9] = {
        0x10000,   0, 0, 0, 0x10000, 0, 12u << 16, static_cast<std::uint32_t>(-(9 << 15)),
        0x40000000};
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(platform::movie::readU32(tkhd.data() + 40 + 4 * i), expectedMatrix[i]) << i;

    const std::vector<LibavTrack> libav = decodeWithLibav(path);
    ASSERT_EQ(libav.size(), 2u);
    EXPECT_EQ(libav[0].frames, kFrames);
    EXPECT_EQ(libav[0].width, camera.cols);
    EXPECT_EQ(libav[0].height, camera.rows);
    EXPECT_EQ(libav[1].frames, kFrames);
    const ImageCode sample = QuickTimeRawSampleMaker::sampleCode(camera.code);
    // Pixels are compared only where libav's frames have the byte layout of the expectation. For
    // the other sample codes the expectation is 24-bit RGB, which need not be how libav gives grey
    // or one-bit samples. The frame count is tested again because the loop indexes pixels by it.
    if ((sample == RGB_24U || sample == ARGB_32U) && libav[0].frames == kFrames) {
      for (int k = 0; k < kFrames; ++k)
        EXPECT_EQ(libav[0].pixels[static_cast<std::size_t>(k)],
                  rowBytes(*expectedReadBack(*frames[static_cast<std::size_t>(k)])))
            << "frame " << k;
    }
  }
}

// Reads the description field by field at fixed offsets: 86 bytes for each sample code, followed
// by a grey colour table for the one-bit and 8-bit codes.
TEST_F(MovieWriterTest, RawSampleDescriptionsHoldTheirFieldsAndGreyTables)
{
  const struct
  {
    ImageCode sample;
    int cols;
    int rows;
    // Grey samples are marked by 32 plus their bits a pixel, so one bit gives 33 and eight bits
    // give 40. The colour codes state their bits directly.
    std::int16_t depth;
    int entries;
    // The bytes of one frame, with each row padded to an even length: 5 RGB pixels take 15 bytes,
    // padded to 16, and three rows make 48.
    std::uint32_t dataSize;
  } cases[] = {
      {BIT, 13, 3, 33, 2, 2 * 3},       // 2 bytes a row, already even
      {BIT, 20, 2, 33, 2, 4 * 2},       // 3 bytes a row, padded to 4
      {GRAY_8U, 9, 4, 40, 256, 10 * 4}, // 9 bytes padded to 10
      {RGB_24U, 5, 3, 24, 0, 16 * 3},   // 15 bytes padded to 16
      {ARGB_32U, 3, 2, 32, 0, 12 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.cols << " cols");
    const RawSampleSettings settings =
        QuickTimeRawSampleMaker::makeRawSampleSettings(c.sample, iVector2(c.cols, c.rows));
    const std::vector<std::uint8_t>& d = *settings.description;
    // The table has an 8-byte header, 8 bytes an entry and 7 zero bytes at the end, hence the 15.
    // Two entries give 31 bytes and a description of 117; 256 entries give 2063 and 2149.
    const std::size_t table = c.entries ? 8u * static_cast<std::size_t>(c.entries) + 15 : 0;
    ASSERT_EQ(d.size(), 86 + table);
    const auto u16 = [&](std::size_t at) { return unsigned(d[at] << 8 | d[at + 1]); };
    const auto u32 = [&](std::size_t at) { return platform::movie::readU32(d.data() + at); };
    EXPECT_EQ(u32(0), 86 + table);
    EXPECT_EQ(u32(4), platform::movie::fourcc("raw "));
    EXPECT_EQ(u32(8), 0u);
    EXPECT_EQ(u16(12), 0u);
    EXPECT_EQ(u16(14), 0u); // data-reference index: the file's is set when written
    EXPECT_EQ(u16(16), 1u);
    EXPECT_EQ(u16(18), 1u);
    EXPECT_EQ(u32(20), platform::movie::fourcc("appl"));
    EXPECT_EQ(u32(24), 0u);
    EXPECT_EQ(u32(28), 1024u);
    EXPECT_EQ(u16(32), unsigned(c.cols));
    EXPECT_EQ(u16(34), unsigned(c.rows));
    // Horizontal and vertical resolution as 16.16 fixed point, 72 pixels an inch.
    EXPECT_EQ(u32(36), 72u << 16);
    EXPECT_EQ(u32(40), 72u << 16);
    EXPECT_EQ(u32(44), c.dataSize);
    EXPECT_EQ(u16(48), 1u);
    // The compressor name is a 32-byte field from 50 to 81: a length byte, that many characters,
    // then zeros.
    EXPECT_EQ(d[50], 4);
    EXPECT_EQ(std::string(d.begin() + 51, d.begin() + 55), "None");
    EXPECT_TRUE(std::all_of(d.begin() + 55, d.begin() + 82, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(u16(82), unsigned(c.depth));
    // The colour table id: 0 says that a table follows in the description, 0xFFFF (-1) that there
    // is none.
    EXPECT_EQ(u16(84), c.entries ? 0u : 0xFFFFu);
    if (!c.entries)
      continue;
    EXPECT_EQ(u16(86 + 4), 0u);
    // The table's size field holds the last index and not the count, so 256 entries are stored as
    // 255.
    EXPECT_EQ(u16(86 + 6), unsigned(c.entries - 1));
    for (int i = 0; i < c.entries; ++i) {
      const std::size_t at = 94 + 8 * static_cast<std::size_t>(i);
      // Spreads the entries evenly from black to white in 16 bits. With 256 entries each step is
      // 65535 / 255 = 257, so entry 128 is 32896 (0x8080); with two entries the values are 0 and
      // 65535.
      const unsigned grey = unsigned(i) * 65535u / unsigned(c.entries - 1);
      EXPECT_EQ(u16(at), unsigned(i));
      EXPECT_EQ(u16(at + 2), grey);
      EXPECT_EQ(u16(at + 4), grey);
      EXPECT_EQ(u16(at + 6), grey);
    }
    EXPECT_TRUE(std::all_of(d.end() - 7, d.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(MovieWriterTest, TheFileHoldsTheSampleTablesOfThirtiethSecondFrames)
{
  const std::string path = dir.path("tables.mov");
  {
    Writer writer;
    writer.open(String(path));
    writer.newTrack(TrackSettings{RGB_24U, 5, 3});
    for (int k = 0; k < 4; ++k)
      writer.writeFrame(0, *patternFrame(RGB_24U, 5, 3, k));
    writer.close();
  }
  const platform::movie::Atom moov = movieAtom(path);
  const platform::movie::Atom& trak = *traks(moov)[0];
  const auto& mdhd = findAtom(trak, {"mdia", "mdhd"}).payload;
  // The time scale follows 12 bytes of version, flags and dates, and the duration comes next. At
  // 600 units a second a thirtieth takes 20, so four frames last 80.
  EXPECT_EQ(platform::movie::readU32(mdhd.data() + 12), 600u);
  EXPECT_EQ(platform::movie::readU32(mdhd.data() + 16), 80u);
  const auto& stts = findAtom(trak, {"mdia", "minf", "stbl", "stts"}).payload;
  // 8 bytes of version, flags and entry count, then a single pair of count and duration. Frames of
  // equal length share one entry, so the size does not grow with their number.
  ASSERT_EQ(stts.size(), 16u);
  EXPECT_EQ(platform::movie::readU32(stts.data() + 8), 4u);
  EXPECT_EQ(platform::movie::readU32(stts.data() + 12), 20u);
  const auto& stsz = findAtom(trak, {"mdia", "minf", "stbl", "stsz"}).payload;
  // A size other than 0 here applies to all samples, so no table of single sizes is needed. A row
  // of 5 RGB pixels is padded to 16 bytes, and three rows give 48.
  EXPECT_EQ(platform::movie::readU32(stsz.data() + 4), 48u);
  EXPECT_EQ(platform::movie::readU32(stsz.data() + 8), 4u);
  const auto& stsd = findAtom(trak, {"mdia", "minf", "stbl", "stsd"}).payload;
  // The description starts 8 bytes into the payload. The word at its offset 12 holds two reserved
  // bytes and the data-reference index, and the mask keeps the index. It is 0 in the description
  // as made and 1 in the file.
  EXPECT_EQ(platform::movie::readU32(stsd.data() + 8 + 12) & 0xFFFF, 1u); // the file's own data
  EXPECT_EQ(findAtom(trak, {"mdia", "hdlr"}).payload.at(11), 'e');        // 'vide'
  EXPECT_EQ(std::filesystem::file_size(path) > 36 + 4 * 48, true);
}

TEST_F(MovieWriterTest, ATrackThatGotNoFramesStaysAnEmptyTrackOfAReadableMovie)
{
  // A camera that delivered nothing before the recording stopped, ahead of one that did.
  const std::string path = dir.path("one-empty.mov");
  constexpr int kFrames = 3;
  {
    Writer writer;
    writer.open(String(path));
    ASSERT_EQ(writer.newTrack(TrackSettings{GRAY_8U, 4, 4}), 0);
    ASSERT_EQ(writer.newTrack(TrackSettings{RGB_24U, 6, 4}), 1);
    for (int k = 0; k < kFrames; ++k)
      writer.writeFrame(1, *patternFrame(RGB_24U, 6, 4, k));
    writer.close();
  }

  Reader reader{String(path)};
  ASSERT_EQ(reader.numTracks(), 2);
  const TrackInfo empty = reader.trackInfo(0);
  // The size has to come from the track's own headers, since no frame exists to take it from.
  EXPECT_EQ(empty.width, 4);
  EXPECT_EQ(empty.height, 4);
  EXPECT_EQ(empty.frame_count, 0);
  EXPECT_EQ(empty.duration, 0);
  EXPECT_TRUE(reader.eof(0));
  EXPECT_FALSE(reader.nextFrame(0));
  EXPECT_EQ(reader.trackInfo(1).frame_count, kFrames);
  for (int k = 0; k < kFrames; ++k) {
    const std::shared_ptr<ImageBase> frame = reader.nextFrame(1);
    ASSERT_TRUE(frame) << "frame " << k;
    // RGB frames are stored without a change of pixel format, so the pattern itself serves as the
    // expectation.
    EXPECT_EQ(rowBytes(*frame), rowBytes(*patternFrame(RGB_24U, 6, 4, k))) << "frame " << k;
    EXPECT_EQ(posekit::test::chainBytes(frame->transformChain()),
              posekit::test::chainBytes(posekit::test::numberedChain(k)));
  }
  EXPECT_FALSE(reader.nextFrame(1));

  const std::vector<LibavTrack> libav = decodeWithLibav(path);
  // The empty track must still show up as a stream, or the second track would move to index 0 and
  // the checks below would look at the wrong one.
  ASSERT_EQ(libav.size(), 2u);
  EXPECT_EQ(libav[0].frames, 0);
  ASSERT_EQ(libav[1].frames, kFrames);
  for (int k = 0; k < kFrames; ++k)
    EXPECT_EQ(libav[1].pixels[static_cast<std::size_t>(k)],
              rowBytes(*patternFrame(RGB_24U, 6, 4, k)))
        << "frame " << k;
}

TEST_F(MovieWriterTest, TheExtensionIsAppendedUnlessTheNameEndsInLowerCaseMov)
{
  const struct
  {
    const char* given;
    const char* written;
  } cases[] = {{"take", "take.mov"}, {"take.mov", "take.mov"}, {"take.MOV", "take.MOV.mov"}};
  for (const auto& c : cases) {
    Writer writer;
    writer.open(String(dir.path(c.given)));
    writer.close();
    EXPECT_TRUE(std::filesystem::exists(dir.path(c.written))) << c.given;
    // The first two cases write the same name. Without the removal the second would find the first
    // one's file and pass even if it had written nothing.
    std::filesystem::remove(dir.path(c.written));
  }
}

TEST_F(MovieWriterTest, ClosingTwiceOrWithoutAMovieDoesNothing)
{
  Writer writer;
  EXPECT_FALSE(writer.isOpen());
  writer.close();
  writer.open(String(dir.path("twice")));
  EXPECT_TRUE(writer.isOpen());
  writer.newTrack(TrackSettings{GRAY_8U, 4, 4});
  writer.writeFrame(0, *patternFrame(GRAY_8U, 4, 4, 0));
  writer.close();
  // The second close must leave the finished file alone, which the frame count read back below
  // confirms.
  writer.close();
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(framesReadBack(dir.path("twice.mov"), 0), 1);
  // After a close the writer has no movie at all, so the refusal names the missing movie. After a
  // failed write, tested further down, it names the track's open state instead.
  EXPECT_NE(failureText([&] {
              writer.writeFrame(0, *patternFrame(GRAY_8U, 4, 4, 0));
            }).find("_impl->movie_writer"),
            std::string::npos);
}

// Both refusals are violated preconditions: a track index equal to the number of tracks, and a
// frame one column too wide. The file must survive them and take further frames.
TEST_F(MovieWriterTest, ARefusedFrameLeavesTheMovieAsItWas)
{
  const std::string path = dir.path("refused.mov");
  Writer writer;
  writer.open(String(path));
  writer.newTrack(TrackSettings{RGB_24U, 6, 4});
  writer.writeFrame(0, *patternFrame(RGB_24U, 6, 4, 0));
  const struct
  {
    const char* failure;
    std::function<void()> call;
  } refusals[] = {
      {"track_index < _track_data.size()",
       [&] { writer.writeFrame(1, *patternFrame(RGB_24U, 6, 4, 1)); }},
      {"_settings.size == image_base.size()",
       [&] { writer.writeFrame(0, *patternFrame(RGB_24U, 7, 4, 1)); }},
  };
  for (const auto& r : refusals)
    EXPECT_NE(failureText(r.call).find(r.failure), std::string::npos) << r.failure;
  EXPECT_TRUE(std::filesystem::exists(path));
  writer.writeFrame(0, *patternFrame(RGB_24U, 6, 4, 2));
  writer.close();

  Reader reader{String(path)};
  // The refused frames carry number 1. Reading 0 and then 2 directly after it shows that neither
  // their pixels nor their chains got into the track.
  for (int chain : {0, 2}) {
    const std::shared_ptr<ImageBase> frame = reader.nextFrame(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(rowBytes(*frame), rowBytes(*patternFrame(RGB_24U, 6, 4, chain)));
    EXPECT_EQ(posekit::test::chainBytes(frame->transformChain()),
              posekit::test::chainBytes(posekit::test::numberedChain(chain)));
  }
  EXPECT_FALSE(reader.nextFrame(0));
}

TEST_F(MovieWriterTest, OpenWrapsItsFailureIntoASaveFailureWithItsCause)
{
  Writer writer;
  try {
    writer.open(String(dir.path("no/such/folder/take")));
    FAIL() << "opened";
  } catch (const ov::exception::SaveException& e) {
    EXPECT_EQ(e.code(), 1103);
    // Asserted and not just expected, because the cause is dereferenced below.
    ASSERT_TRUE(e.cause());
    EXPECT_NE(e.message().toStdString().find("Failed to create file "), std::string::npos);
    // The outer message has to give the reason as well, so that a caller who shows only that
    // message still sees why the open failed.
    EXPECT_NE(e.message().toStdString().find("File not found"), std::string::npos);
    EXPECT_NE(e.cause()->message().toStdString().find("Failed to create file "), std::string::npos);
  }
  EXPECT_FALSE(writer.isOpen());
}

using posekit::test::FileSizeLimit;

// Frames of 16 x 8 RGB take 384 bytes; the file's headers 36.
constexpr rlim_t kHeaders = 36;
// 16 RGB pixels make a row of 48 bytes, which is even already, so 8 rows give 384 without padding.
constexpr rlim_t kFrameBytes = 384;

TEST_F(MovieWriterTest, AFrameTheFileCannotTakeDiscardsTheMovie)
{
  const std::string path = dir.path("full.mov");
  Writer writer;
  writer.open(String(path));
  writer.newTrack(TrackSettings{RGB_24U, 16, 8});
  writer.writeFrame(0, *patternFrame(RGB_24U, 16, 8, 0));
  {
    // The limit is 36 + 384 + 100 = 520 bytes. The first frame ends at 420 and fits, while the
    // second would end at 804 and fails partway. The limit object belongs to this block alone, so
    // the checks after it run without it.
    const FileSizeLimit limit(kHeaders + kFrameBytes + 100);
    try {
      writer.writeFrame(0, *patternFrame(RGB_24U, 16, 8, 1));
      FAIL() << "written";
    } catch (const ov::image::io::movie::QuickTimeError& e) {
      EXPECT_NE(e.message().toStdString().find("QuickTime function call failed - "),
                std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // The track was closed along with the discarded movie, so further frames are refused by its own
  // check. Closing the writer afterwards must not throw.
  EXPECT_NE(
      failureText([&] { writer.writeFrame(0, *patternFrame(RGB_24U, 16, 8, 2)); }).find("isOpen()"),
      std::string::npos);
  writer.close();
}

TEST_F(MovieWriterTest, AFailedSaveIsASaveFailureFromCloseAndALogFromTheDestructor)
{
  const auto openWithFrames = [&](Writer& writer, const std::string& path) {
    writer.open(String(path));
    writer.newTrack(TrackSettings{RGB_24U, 16, 8});
    for (int k = 0; k < 2; ++k)
      writer.writeFrame(0, *patternFrame(RGB_24U, 16, 8, k));
  };
  // Room for the frames, none for the moov atom.
  const rlim_t frames_only = kHeaders + 2 * kFrameBytes + 16;
  {
    const std::string path = dir.path("unsaved.mov");
    Writer writer;
    openWithFrames(writer, path);
    try {
      // Set only after the frames are in the file, so that saving the atoms is the step that
      // fails: 36 + 768 + 16 = 820 bytes leave 16 for them. Being inside the try block, the limit
      // is gone before the handler checks the result.
      const FileSizeLimit limit(frames_only);
      writer.close();
      FAIL() << "saved";
    } catch (const ov::exception::SaveException& e) {
      EXPECT_EQ(e.code(), 1103);
      ASSERT_TRUE(e.cause());
      EXPECT_NE(e.cause()->message().toStdString().find("QuickTime function call failed - "),
                std::string::npos);
    }
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    const std::string path = dir.path("unsaved-at-exit.mov");
    // Declared before the writer so that it is already recording when the destructor logs.
    posekit::test::LogRecorder log(2);
    {
      auto writer = std::make_unique<Writer>();
      openWithFrames(*writer, path);
      const FileSizeLimit limit(frames_only);
      // An exception leaving a destructor would end the program, so the failed save may only be
      // logged. Resetting the pointer runs the destructor at this spot, while the limit still
      // holds.
      EXPECT_NO_THROW(writer.reset());
    }
    const auto entries = log.containing("QuickTime function call failed");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 2);
    EXPECT_EQ(entries[0].function, "ov::image::io::movie::Writer::~Writer");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(MovieWriterMatrix, PlacementMatricesBecomeFixedPointTrackMatrices)
{
  const std::array<std::array<double, 3>, 3> m{
      {{2.0, -0.5, 10.75}, {0.25, 1.0, -3.0}, {0.0, 0.5, 1.0}}};
  // The matrix is stored transposed: the first column of m becomes a, b, u. The first two columns
  // of m's upper rows use 16.16 fixed point, as 0.25 to 1 << 14 and 10.75 to 43 << 14 show, and
  // its bottom row uses 2.30, where 0.5 is 1 << 29.
  const std::array<std::int32_t, 9> q = trackMatrix(m);
  const std::array<std::int32_t, 9> expected{2 << 16, 1 << 14,  0,        -(1 << 15), 1 << 16,
                                             1 << 29, 43 << 14, -3 << 16, 1 << 30};
  EXPECT_EQ(q, expected);
  // Truncated towards zero, clamped to 32 bits.
  const std::array<std::array<double, 3>, 3> odd{
      {{-1.0 / 65536 * 1.5, 1e9, 0}, {0, 1, 0}, {0, 0, -3.0}}};
  const std::array<std::int32_t, 9> r = trackMatrix(odd);
  // -1.5 / 65536 scales to -1.5 and is cut to -1; rounding down would give -2. For the two checks
  // below, 1e9 * 65536 lies above the 32-bit range and -3 * 2^30 below it.
  EXPECT_EQ(r[0], -1);
  EXPECT_EQ(r[3], std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(r[8], std::numeric_limits<std::int32_t>::min());
}

// A track whose atoms cannot be built (here: no memory left for its 64 MB sample description)
// is discarded and fails its save with the step's text and the error's. In a child, under an
// address-space limit just above what it holds.
TEST_F(MovieWriterTest, ATrackThatCannotBeBuiltIsDiscardedWithItsSaveFailure)
{
#if defined(POSEKIT_SANITIZE)
  GTEST_SKIP() << "the sanitizers' allocator does not run under an address-space limit";
#endif
  const std::string path = dir.path("unbuilt.mov");
  // The limit applies to a whole process, so it is set in a child and the other tests keep their
  // memory. The child leaves through _exit on each path, which skips GoogleTest's reporting and
  // the destructors that belong to the parent, and reports by exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto movie = createMovieFile(String(path));
    QuickTimeTrackWriter track;
    track.open(movie, iVector2(16, 8), 600);
    // The large description is allocated before the limit is set, so that building the atoms from
    // it is what runs out of memory.
    track.setSampleDescription(std::vector<std::uint8_t>(std::size_t{64} << 20, 0));
    long pages = 0;
    // The first number in statm is the size of the process's address space in pages.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1)
        pages = 0;
      std::fclose(statm);
    }
    if (pages <= 0)
      ::_exit(2);
    // 32 MB above the present size leaves room for small allocations such as the exception and its
    // text, but not for another block of 64 MB.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                         (rlim_t{32} << 20);
    const rlimit address_space{limit, limit};
    if (::setrlimit(RLIMIT_AS, &address_space) != 0)
      ::_exit(3);
    try {
      track.save();
      ::_exit(4);
    } catch (const QuickTimeError& e) {
      const bool text = e.message().toStdString().find(
                            "Failed to save media to track - Memory could not be allocated") !=
                        std::string::npos;
      const bool where = !e.trace().empty() && e.trace().front().function.toStdString() ==
                                                   "ov::image::io::movie::QuickTimeTrackWriter::save";
      // A failed save must leave neither an open track nor pointers to the media and track it was
      // building.
      const bool discarded = !track.isOpen() && track.media() == nullptr && track.track() == nullptr;
      ::_exit(text ? (where ? (discarded ? 0 : 7) : 6) : 5);
    } catch (...) {
      ::_exit(8);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to compare, so this is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no address-space figure, 3: no limit, 4: saved, "
                                       "5: another text, 6: another place, 7: not discarded";
}

} // namespace movie_writer_test
