// The trak atoms of written movies: read back by the sample-table reader,
// and chunk offsets in 64 bits once one passes 4 GiB.

#include "platform/movie/BigEndian.h"
#include "platform/movie/TrackAtomBuilder.h"
#include "platform/movie/TrackTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace track_atom_builder_test {

using namespace platform::movie;

// Makes a track of 4 x 2 pixels with one sample of 24 bytes (4 x 2 x 3) per offset. The third
// sample lasts 30 instead of 20, so that durations assigned to the wrong sample show.
WrittenTrack track(std::vector<std::int64_t> offsets)
{
  WrittenTrack t;
  // Track sizes are 16.16 fixed point, hence the shift.
  t.width = 4 << 16;
  t.height = 2 << 16;
  // A raw description of 4 x 2 pixels at depth 24 (86 bytes, the rest zeros).
  t.description.assign(86, 0);
  // The fields are big-endian, so a small value sits in the last byte of its field: the size 86 in
  // byte 3, the width 4 in byte 33, the depth 24 in byte 83.
  t.description[3] = 86;
  t.description[4] = 'r';
  t.description[5] = 'a';
  t.description[6] = 'w';
  t.description[7] = ' ';
  t.description[15] = 1;
  t.description[33] = 4;
  t.description[35] = 2;
  t.description[83] = 24;
  t.description[84] = t.description[85] = 0xFF;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    t.offsets.push_back(offsets[i]);
    t.sizes.push_back(24);
    t.durations.push_back(i == 2 ? 30 : 20);
  }
  return t;
}

const Atom& stbl(const Atom& trak)
{
  return *trak.child(fourcc("mdia"))->child(fourcc("minf"))->child(fourcc("stbl"));
}

TEST(TrackAtomBuilder, TheSampleTableReaderReadsTheBuiltTrack)
{
  const Atom trak = buildTrackAtom(track({36, 60, 84}), 600);
  const TrackTable table = TrackTable::read(trak, 1000, 1);
  EXPECT_TRUE(table.isVideo());
  EXPECT_EQ(table.timeScale(), 600);
  EXPECT_EQ(table.mediaDuration(), 70);
  ASSERT_EQ(table.sampleCount(), 3);
  // Samples count from 0 here: sample 2 starts after two durations of 20, and the whole track
  // lasts 20 + 20 + 30 = 70.
  EXPECT_EQ(table.displayTime(2), 40);
  EXPECT_EQ(table.sampleDuration(2), 30);
  EXPECT_EQ(table.description().depth, 24);
  EXPECT_TRUE(stbl(trak).child(fourcc("stco")));
  EXPECT_FALSE(stbl(trak).child(fourcc("co64")));
}

TEST(TrackAtomBuilder, OffsetsPastFourGibibytesTakeSixtyFourBits)
{
  const std::int64_t far = (std::int64_t{1} << 32) + 8;
  const Atom trak = buildTrackAtom(track({36, far}), 600);
  EXPECT_FALSE(stbl(trak).child(fourcc("stco")));
  const Atom* co64 = stbl(trak).child(fourcc("co64"));
  ASSERT_TRUE(co64);
  // Version and flags take 4 bytes, the entry count 4, and each offset 8. One large offset widens
  // the whole table, so 36 is stored with a high word of 0, and 4 GiB + 8 as the words 1 and 8.
  ASSERT_EQ(co64->payload.size(), 8u + 16u);
  EXPECT_EQ(readU32(co64->payload.data() + 4), 2u);
  EXPECT_EQ(readU32(co64->payload.data() + 8), 0u);
  EXPECT_EQ(readU32(co64->payload.data() + 12), 36u);
  EXPECT_EQ(readU32(co64->payload.data() + 16), 1u);
  EXPECT_EQ(readU32(co64->payload.data() + 20), 8u);
}

} // namespace track_atom_builder_test
