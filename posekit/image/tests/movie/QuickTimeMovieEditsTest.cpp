// The edits of a track as the reader applies them: an edit that starts on a
// frame, inside one or before the first, an empty edit ahead of the normal
// one (elst versions 0 and 1), each read in order and sought frame by frame;
// and chains attached to movies the replacement of the moov once destroyed
// (a last atom of size 0) or lost (a write that fails part-way).

#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeMovieReader.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/image/tests/movie/MovieReaderTestSupport.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/imagetransform/tests/movie/FileSizeLimit.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "platform/movie/BigEndian.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quick_time_movie_edits_test {

using namespace ov::image;
using namespace ov::image::io::movie;
using ov::string::String;
using platform::movie::Atom;
using platform::movie::fourcc;
using posekit::test::atomAt;
using posekit::test::chainBytes;
using posekit::test::frameNumberOf;
using posekit::test::numberedChain;
using Bytes = std::vector<std::uint8_t>;

// One entry of an edit list, holding only what the tests vary. editList fills in the remaining
// field, the media rate, with the same value for each entry.
struct Edit
{
  std::uint32_t duration; // movie time units
  std::int64_t mediaTime; // -1: an empty edit
};

// Builds the payload of an elst atom without the atom's size and type: one word of version and
// flags, the entry count, then the entries. An entry takes 12 bytes in version 0 and 20 in version
// 1, where duration and media time are 64 bits wide.
Bytes editList(int version, const std::vector<Edit>& edits)
{
  Bytes b;
  platform::movie::appendU32(b, static_cast<std::uint32_t>(version) << 24);
  platform::movie::appendU32(b, static_cast<std::uint32_t>(edits.size()));
  for (const Edit& e : edits) {
    if (version == 1) {
      // The high half of the 64-bit duration is zero because Edit holds only 32 bits of it.
      platform::movie::appendU32(b, 0);
      platform::movie::appendU32(b, e.duration);
      // The shift keeps the sign: for -1 this half becomes 0xFFFFFFFF, and with the low half below
      // the 64-bit value is -1 again. A zero here would turn the empty edit into one starting at
      // 4294967295.
      platform::movie::appendU32(b, static_cast<std::uint32_t>(e.mediaTime >> 32));
    } else {
      platform::movie::appendU32(b, e.duration);
    }
    platform::movie::appendU32(b, static_cast<std::uint32_t>(e.mediaTime));
    platform::movie::appendU32(b, 0x10000);
  }
  return b;
}

// Returns a reference into the atom tree, so assigning to its payload changes the movie's edit
// list in place. It throws when the path is missing, so callers need no null check.
Atom& editListOf(Atom& trak)
{
  Atom* elst = atomAt(trak, {fourcc("edts"), fourcc("elst")});
  if (!elst)
    throw std::runtime_error("the test movie has no edit list");
  return *elst;
}

// The H.264 test movie's first edit as FFmpeg writes it (version 0): its duration and media
// time, which is the first frame's composition time; and the frame duration.
struct StoredEdit
{
  std::uint32_t duration;
  std::int64_t mediaTime;
  std::int64_t frame;
};

// The fixed offsets hold only for version 0: count at byte 4, duration at 8, media time at 12. The
// two expectations check this and that there is a single edit, but they do not stop the function.
StoredEdit storedEdit(const std::string& path)
{
  const auto movie = openMovie(String(path));
  // The payload belongs to the movie's atom tree, so movie has to stay alive for as long as elst
  // is read.
  const Bytes& elst = editListOf(movie->trackAtom(1)).payload;
  EXPECT_EQ(elst[0], 0);
  EXPECT_EQ(platform::movie::readU32(elst.data() + 4), 1u);
  return StoredEdit{platform::movie::readU32(elst.data() + 8),
                    static_cast<std::int32_t>(platform::movie::readU32(elst.data() + 12)),
                    movie->trackTable(1).sampleDuration(0)};
}

// Each row gives a fresh copy of the movie another edit start and reads it twice, the second time
// after a rewind. Frames that end before the edit start must be left out, while a frame the start
// cuts through must still be delivered first.
TEST(QuickTimeMovieEdits, EveryEditStartReadsItsFramesInOrder)
{
  initialize();
  ov::test::TestDirectory dir("movieedits");
  const std::string original = dir.path("original.mp4");
  posekit::test::writeH264Movie(original, {});
  const StoredEdit stored = storedEdit(original);
  // With a media time of 0 the row at the start of the media would repeat the first row, and the
  // one before the first frame would store a negative time.
  ASSERT_GT(stored.mediaTime, 0) << "B-frames delay the first frame";
  const std::int64_t half = stored.frame / 2;
  // Frame k is shown from mediaTime + k * frame for one frame duration, and firstFrame is the one
  // showing at the edit start. Were the media time 1024 and the duration 512, a start at 1280
  // would fall in frame 0 (1024 to 1536), and one at 1024 + 29 * 512 + 256 = 16128 in frame 29
  // (15872 to 16384).
  const struct
  {
    const char* what;
    std::int64_t mediaTime;
    int firstFrame;
  } rows[] = {
      {"on the first frame", stored.mediaTime, 0},
      {"between the first two frames", stored.mediaTime + half, 0},
      {"before the first frame", stored.mediaTime - half, 0},
      {"at the start of the media", 0, 0},
      {"on the second frame", stored.mediaTime + stored.frame, 1},
      {"inside the last frame", stored.mediaTime + 29 * stored.frame + half, 29},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir.path("edit.mp4");
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    posekit::test::changeFirstTrack(path, [&](Atom& trak) {
      // The stored duration is kept whatever the start, and frames up to 29 are expected in each
      // row.
      editListOf(trak).payload = editList(0, {{stored.duration, row.mediaTime}});
    });
    QuickTimeMovieReader reader{String(path)};
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = row.firstFrame; k < 30; ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(reader.eof(0));
        // A frame cut by the edit start begins before it, yet its time must not come out negative:
        // the reader gives -1 for the time once a track is at its end.
        EXPECT_GE(reader.currentTime(0), 0);
        const auto frame = reader.nextFrame(0);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frameNumberOf(*frame), k);
      }
      EXPECT_EQ(reader.nextFrame(0), nullptr);
      EXPECT_TRUE(reader.eof(0));
      EXPECT_GE(reader.rewind(0), 0);
    }
  }
}

// Frame numbers given to seekFrame count the movie's pictures. An empty edit ahead of them, the
// elst version or stored sample dependencies must not shift them.
TEST(QuickTimeMovieEdits, EverySeekShowsItsFrameWhateverTheEdits)
{
  initialize();
  ov::test::TestDirectory dir("movieedits");
  const std::string original = dir.path("original.mp4");
  posekit::test::writeH264Movie(original, {});
  const StoredEdit stored = storedEdit(original);
  // Which samples no other refers to, from their H.264 slices (nal_ref_idc 0), as an sdtp
  // stores it: the seeks then leave them out before their targets.
  Bytes sdtp(4, 0);
  {
    const auto movie = openMovie(String(original));
    const platform::movie::TrackTable& table = movie->trackTable(1);
    Bytes sample;
    for (std::int64_t i = 0; i < table.sampleCount(); ++i) {
      movie->media().readSample(table.trackId(), i, sample);
      bool referred = false;
      // A sample is a run of NAL units, each behind a 4-byte big-endian length. The condition
      // makes sure that the length and the first byte of the unit are there; a unit of length 10
      // at offset 0 puts the next one at 14.
      for (std::size_t at = 0; at + 5 <= sample.size();
           at += 4 + platform::movie::readU32(sample.data() + at)) {
        // The low five bits are the unit's type, 1 and 5 being slices of a picture; other units,
        // such as parameter sets, say nothing about references. The bits above hold nal_ref_idc,
        // and one slice with a nonzero value marks the whole sample as referred to.
        const std::uint8_t nal = sample[at + 4];
        if ((nal & 0x1F) == 1 || (nal & 0x1F) == 5)
          referred = referred || (nal >> 5) != 0;
      }
      // One byte per sample in stored order. The two bits at 0x0C tell whether others depend on
      // the sample: 0x04 says yes, 0x08 says no.
      sdtp.push_back(referred ? 0x04 : 0x08);
    }
    // The count starts behind the four bytes of version and flags. Without a droppable sample the
    // last column would test nothing beyond the first.
    ASSERT_NE(std::count(sdtp.begin() + 4, sdtp.end(), 0x08), 0) << "no droppable B-frames";
  }
  const struct
  {
    const char* what;
    Bytes elst;
    bool dependencies;
  } columns[] = {
      {"one edit", editList(0, {{stored.duration, stored.mediaTime}}), false},
      {"an empty edit, then the normal one",
       editList(0, {{stored.duration / 10, -1}, {stored.duration, stored.mediaTime}}), false},
      {"elst version 1", editList(1, {{stored.duration, stored.mediaTime}}), false},
      {"elst version 1, an empty edit first",
       editList(1, {{stored.duration / 10, -1}, {stored.duration, stored.mediaTime}}), false},
      {"one edit, the sample dependencies stored",
       editList(0, {{stored.duration, stored.mediaTime}}), true},
  };
  for (const auto& column : columns) {
    SCOPED_TRACE(column.what);
    const std::string path = dir.path("seek.mp4");
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    posekit::test::changeFirstTrack(path, [&](Atom& trak) {
      editListOf(trak).payload = column.elst;
      if (column.dependencies)
        atomAt(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")})
            ->children.push_back(Atom{fourcc("sdtp"), sdtp, {}});
    });
    QuickTimeMovieReader reader{String(path)};
    std::vector<int> order;
    // Going down by three from 29 to 2, each target lies behind the reader's position.
    for (int k = 29; k >= 0; k -= 3)
      order.push_back(k);
    // Each of these frames is asked for twice in a row. Reading it moves the reader on by one, so
    // the second seek has to step back.
    for (int k = 0; k < 30; k += 5)
      order.insert(order.end(), {k, k});
    for (const int k : order) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(reader.seekFrame(0, k));
      EXPECT_EQ(reader.frameIndex(0), k);
      const auto frame = reader.nextFrame(0);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frameNumberOf(*frame), k);
    }
  }
}

// Reads the 30 frames and checks the chains of the first count samples.
void expectFramesAndChains(const std::string& path, int count)
{
  QuickTimeMovieReader reader{String(path)};
  // A frame without a stored chain carries the default one, so chained frames are counted by their
  // difference from it. Only the number is compared: chains belong to samples in decode order,
  // frames arrive in display order, and the first 7 samples need not be frames 0 to 6.
  const Bytes none = chainBytes(coords::ImageTransformChain());
  int chained = 0;
  for (int k = 0; k < 30; ++k) {
    SCOPED_TRACE(k);
    const auto frame = reader.nextFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frameNumberOf(*frame), k);
    chained += chainBytes(frame->transformChain()) != none;
  }
  EXPECT_EQ(chained, count);
  EXPECT_EQ(reader.nextFrame(0), nullptr);
}

// Size 0 means that an atom reaches to the end of the file. A new moov appended behind such an
// mdat would count as media data, so attaching chains has to leave a movie whose frames and moov
// can both still be found.
TEST(QuickTimeMovieEdits, ChainsAttachedToAMovieWhoseMediaRunsToTheEnd)
{
  // A fast-start movie (moov first, mdat last) whose mdat is stored with size 0.
  initialize();
  ov::test::TestDirectory dir("movieedits");
  const std::string path = dir.path("open-ended.mp4");
  posekit::test::H264Movie shape;
  shape.moovFirst = true;
  posekit::test::writeH264Movie(path, shape);
  // Stays -1 if no mdat is found; pwrite then refuses the negative offset and the test stops
  // there.
  std::int64_t mdatAt = -1;
  {
    const platform::movie::FileByteSource source(path);
    for (const platform::movie::TopLevelAtom& a : platform::movie::topLevelAtoms(source))
      if (a.type == fourcc("mdat"))
        mdatAt = a.offset;
    ASSERT_EQ(platform::movie::topLevelAtoms(source).back().type, fourcc("mdat"));
  }
  {
    // Opened without truncation, so that only the four size bytes change and the type and the
    // media data stay.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::uint8_t zero[4] = {};
    ASSERT_EQ(::pwrite(fd, zero, 4, mdatAt), 4);
    ::close(fd);
  }
  // Shows that the open-ended movie reads properly before any chain is attached, so a later
  // failure comes from the attaching.
  expectFramesAndChains(path, 0);
  posekit::test::attachChains(path, 1, 25);
  expectFramesAndChains(path, 25);
  // The second, smaller set has to replace the first: 7 chained frames, not 25.
  posekit::test::attachChains(path, 1, 7);
  expectFramesAndChains(path, 7);
}

// Both layouts are tried, as the moov's place in the file differs between them. A write that runs
// out of room must report an error and leave the frames, the chains and the file size as they
// were.
TEST(QuickTimeMovieEdits, AFailedChainWriteLeavesTheOldMovie)
{
  initialize();
  ov::test::TestDirectory dir("movieedits");
  for (const bool moovFirst : {false, true}) {
    SCOPED_TRACE(moovFirst ? "moov first" : "moov last");
    const std::string path = dir.path(moovFirst ? "first.mp4" : "last.mp4");
    posekit::test::H264Movie shape;
    shape.moovFirst = moovFirst;
    posekit::test::writeH264Movie(path, shape);
    // Three old chains against 25 new ones let the last check tell which moov the file ended up
    // with.
    posekit::test::attachChains(path, 1, 3);
    const auto size = std::filesystem::file_size(path);
    {
      // The file system takes 100 bytes more: the new moov is cut short.
      const posekit::test::FileSizeLimit full(size + 100);
      const auto failure = posekit::test::failureOf([&] { posekit::test::attachChains(path, 1, 25); });
      EXPECT_EQ(failure.code, 1);
      EXPECT_EQ(failure.message, "An internal error has occured: QuickTime function call failed - "
                                 "Unknown error (-27)");
    }
    // The limit ended with the block above. An equal size shows that the bytes written before the
    // failure are gone again.
    EXPECT_EQ(std::filesystem::file_size(path), size);
    expectFramesAndChains(path, 3);
  }
}

} // namespace quick_time_movie_edits_test
