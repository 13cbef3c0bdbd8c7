// The atom reader and writer and the sample tables, on atoms built by hand:
// times with composition offsets and an edit, sync samples, the damage every
// reader refuses, and the moov replacement in a file.

#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace movie_atom_test {

using namespace platform::movie;
using Bytes = std::vector<std::uint8_t>;

Bytes& operator<<(Bytes& b, std::uint32_t v)
{
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<std::uint8_t>(v >> s));
  return b;
}

void put16(Bytes& b, std::uint16_t v)
{
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

Atom leaf(std::uint32_t type, Bytes payload)
{
  return Atom{type, std::move(payload), {}};
}

Atom box(std::uint32_t type, std::vector<Atom> children)
{
  return Atom{type, {}, std::move(children)};
}

// The pieces of a video track, each changeable by a case.
struct TrackLayout
{
  std::uint32_t timeScale = 600;
  std::uint16_t width = 64;
  std::uint16_t height = 48;
  std::uint32_t descriptions = 1;
  // Per sample: stts delta, ctts offset; sync samples 1-based; the first edit's media time.
  std::vector<std::uint32_t> deltas{10, 10, 10, 10, 10, 10};
  std::vector<std::uint32_t> offsets{20, 50, 10, 20, 50, 10};
  std::vector<std::uint32_t> sync{1, 4};
  std::int32_t editMediaTime = 20;
  // Empty edits before the normal one; elst version 1 stores 64-bit durations and times.
  int emptyEdits = 0;
  int editVersion = 0;
  std::uint32_t uniformSize = 0; // 0: one size a sample
  std::uint32_t sampleCount = 6;
  // Bits of each stored size: 32 in stsz, 16, 8 or 4 in stz2.
  int sizeBits = 32;
  std::uint32_t size = 100;
};

Atom videoTrack(const TrackLayout& s)
{
  Bytes tkhd;
  tkhd << 0u << 0u << 0u << 7u; // version 0, times, track id 7
  tkhd.resize(84, 0);
  Bytes mdhd;
  mdhd << 0u << 0u << 0u << s.timeScale << 60u;
  mdhd.resize(24, 0);
  Bytes hdlr;
  hdlr << 0u << fourcc("mhlr") << fourcc("vide");
  hdlr.resize(24, 0);
  Bytes stsd;
  stsd << 0u << s.descriptions;
  for (std::uint32_t d = 0; d < s.descriptions; ++d) {
    stsd << 86u << fourcc("avc1");
    stsd.resize(stsd.size() + 6 + 2 + 2 + 2 + 4 + 4 + 4, 0);
    put16(stsd, s.width);
    put16(stsd, s.height);
    stsd.resize(stsd.size() + 4 + 4 + 4 + 2 + 32, 0);
    put16(stsd, 24);
    put16(stsd, 0xFFFF);
  }
  Bytes stts;
  stts << 0u << static_cast<std::uint32_t>(s.deltas.size());
  for (const std::uint32_t d : s.deltas)
    stts << 1u << d;
  Bytes ctts;
  ctts << 0u << static_cast<std::uint32_t>(s.offsets.size());
  for (const std::uint32_t o : s.offsets)
    ctts << 1u << o;
  Bytes stss;
  stss << 0u << static_cast<std::uint32_t>(s.sync.size());
  for (const std::uint32_t n : s.sync)
    stss << n;
  Bytes stsz;
  if (s.sizeBits == 32) {
    stsz << 0u << s.uniformSize << s.sampleCount;
    if (s.uniformSize == 0)
      for (std::uint32_t i = 0; i < s.sampleCount; ++i)
        stsz << s.size + i;
  } else {
    stsz << 0u << static_cast<std::uint32_t>(s.sizeBits) << s.sampleCount;
    for (std::uint32_t i = 0; i < s.sampleCount; ++i) {
      const std::uint32_t size = s.size + i;
      if (s.sizeBits == 16)
        put16(stsz, static_cast<std::uint16_t>(size));
      else if (s.sizeBits == 8)
        stsz.push_back(static_cast<std::uint8_t>(size));
      else if (i % 2 == 0)
        stsz.push_back(static_cast<std::uint8_t>(size << 4));
      else
        stsz.back() |= static_cast<std::uint8_t>(size & 0x0F);
    }
  }
  Bytes elst;
  elst << static_cast<std::uint32_t>(s.editVersion << 24)
       << static_cast<std::uint32_t>(s.emptyEdits + 1);
  for (int e = 0; e <= s.emptyEdits; ++e) {
    const std::int64_t mediaTime = e < s.emptyEdits ? -1 : s.editMediaTime;
    if (s.editVersion == 1)
      elst << 0u << 60u << static_cast<std::uint32_t>(mediaTime >> 32)
           << static_cast<std::uint32_t>(mediaTime);
    else
      elst << 60u << static_cast<std::uint32_t>(mediaTime);
    elst << 0x10000u;
  }
  std::vector<Atom> stbl{leaf(fourcc("stsd"), stsd), leaf(fourcc("stts"), stts),
                         leaf(s.sizeBits == 32 ? fourcc("stsz") : fourcc("stz2"), stsz)};
  if (!s.offsets.empty())
    stbl.push_back(leaf(fourcc("ctts"), ctts));
  if (!s.sync.empty())
    stbl.push_back(leaf(fourcc("stss"), stss));
  return box(fourcc("trak"),
             {leaf(fourcc("tkhd"), tkhd),
              box(fourcc("edts"), {leaf(fourcc("elst"), elst)}),
              box(fourcc("mdia"), {leaf(fourcc("mdhd"), mdhd), leaf(fourcc("hdlr"), hdlr),
                                   box(fourcc("minf"), {box(fourcc("stbl"), stbl)})})});
}

constexpr std::int64_t kFileSize = 1 << 20;

TEST(TrackTable, DecodeAndDisplayTimes)
{
  // Decode order I P B B I B ..., offsets shifting display by the first edit's 20.
  const TrackTable t = TrackTable::read(videoTrack({}), kFileSize, 3);
  EXPECT_EQ(t.trackNumber(), 3);
  EXPECT_EQ(t.trackId(), 7u);
  EXPECT_TRUE(t.isVideo());
  EXPECT_EQ(t.timeScale(), 600);
  EXPECT_EQ(t.mediaDuration(), 60);
  EXPECT_EQ(t.description().format, fourcc("avc1"));
  EXPECT_EQ(t.description().width, 64);
  EXPECT_EQ(t.description().depth, 24);
  ASSERT_EQ(t.sampleCount(), 6);
  const std::int64_t decode[] = {0, 10, 20, 30, 40, 50};
  const std::int64_t display[] = {0, 40, 10, 30, 70, 40};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t.decodeTime(i), decode[i]) << i;
    EXPECT_EQ(t.displayTime(i), display[i]) << i;
    EXPECT_EQ(t.sampleDuration(i), 10) << i;
    EXPECT_EQ(t.isSync(i), i == 0 || i == 3) << i;
  }
  // Shown in the order 0 (0), 2 (10), 3 (30), 1 and 5 (40), 4 (70).
  const struct
  {
    std::int64_t t, shown, next, decoding;
  } at[] = {{-5, 0, 0, -1},  {0, 0, 10, 0},  {9, 0, 10, 0},  {10, 2, 30, 1},
            {35, 3, 40, 3}, {40, 5, 70, 4}, {69, 5, 70, 5}, {70, 4, -1, 5}, {500, 4, -1, 5}};
  for (const auto& a : at) {
    EXPECT_EQ(t.sampleShownAt(a.t), a.shown) << a.t;
    EXPECT_EQ(t.nextDisplayTime(a.t).value_or(-1), a.next) << a.t;
    EXPECT_EQ(t.sampleAtDecodeTime(a.t), a.decoding) << a.t;
  }
  EXPECT_EQ(t.lastDisplayTime(), 70);
  const std::int64_t syncBefore[] = {0, 0, 0, 3, 3, 3};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(t.syncSampleAtOrBefore(i), syncBefore[i]) << i;

  // Without ctts, stss and a normal edit: display is decode order, every sample a sync one.
  TrackLayout plain;
  plain.offsets.clear();
  plain.sync.clear();
  plain.editMediaTime = -1;
  const TrackTable p = TrackTable::read(videoTrack(plain), kFileSize, 1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p.displayTime(i), 10 * i);
    EXPECT_TRUE(p.isSync(i));
    EXPECT_EQ(p.syncSampleAtOrBefore(i), i);
  }
}

TEST(TrackTable, DamageIsRefused)
{
  const struct
  {
    const char* what;
    std::function<void(TrackLayout&)> change;
    std::int64_t fileSize;
  } cases[] = {
      {"time scale 0", [](TrackLayout& s) { s.timeScale = 0; }, kFileSize},
      {"negative time scale", [](TrackLayout& s) { s.timeScale = 0x80000000u; }, kFileSize},
      {"width 0", [](TrackLayout& s) { s.width = 0; }, kFileSize},
      {"height above the limit", [](TrackLayout& s) { s.height = 16385; }, kFileSize},
      {"no description", [](TrackLayout& s) { s.descriptions = 0; }, kFileSize},
      {"stts for fewer samples", [](TrackLayout& s) { s.deltas.pop_back(); }, kFileSize},
      {"stts for more samples", [](TrackLayout& s) { s.deltas.push_back(10); }, kFileSize},
      {"ctts for more samples", [](TrackLayout& s) { s.offsets.push_back(1); }, kFileSize},
      {"sync sample 0", [](TrackLayout& s) { s.sync = {0}; }, kFileSize},
      {"sync sample past the end", [](TrackLayout& s) { s.sync = {7}; }, kFileSize},
      {"samples larger than the file", [](TrackLayout&) {}, 599},
      {"uniform samples larger than the file",
       [](TrackLayout& s) {
         s.uniformSize = 0x10000;
         s.sampleCount = 0xFFFFFFFF;
         s.deltas.clear();
       },
       kFileSize},
  };
  for (const auto& c : cases) {
    TrackLayout shape;
    c.change(shape);
    EXPECT_THROW(TrackTable::read(videoTrack(shape), c.fileSize, 1), AtomError) << c.what;
  }
  // Sound tracks are named, not read.
  Atom sound = videoTrack({});
  Atom& hdlr = *sound.child(fourcc("mdia"))->child(fourcc("hdlr"));
  hdlr.payload[8] = 's', hdlr.payload[9] = 'o', hdlr.payload[10] = 'u', hdlr.payload[11] = 'n';
  const TrackTable t = TrackTable::read(sound, 0, 1);
  EXPECT_FALSE(t.isVideo());
  EXPECT_EQ(t.sampleCount(), 0);
}

// The stbl of a track made by videoTrack.
Atom& sampleTable(Atom& trak)
{
  return *trak.child(fourcc("mdia"))->child(fourcc("minf"))->child(fourcc("stbl"));
}

TEST(TrackTable, EditsAndTheFormsOfTheTables)
{
  // The same times from every form of the edit: the first normal edit shifts the display.
  const struct
  {
    const char* what;
    std::function<void(TrackLayout&)> change;
  } edits[] = {
      {"one edit", [](TrackLayout&) {}},
      {"an empty edit, then the normal one", [](TrackLayout& s) { s.emptyEdits = 1; }},
      {"two empty edits", [](TrackLayout& s) { s.emptyEdits = 2; }},
      {"elst version 1", [](TrackLayout& s) { s.editVersion = 1; }},
      {"elst version 1 after an empty edit",
       [](TrackLayout& s) {
         s.editVersion = 1;
         s.emptyEdits = 1;
       }},
  };
  for (const auto& e : edits) {
    TrackLayout shape;
    e.change(shape);
    const TrackTable t = TrackTable::read(videoTrack(shape), kFileSize, 1);
    const std::int64_t display[] = {0, 40, 10, 30, 70, 40};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(t.displayTime(i), display[i]) << e.what << " " << i;
  }

  // Negative composition offsets (as version 1 stores them), and a table shorter than the
  // track: the samples past it keep their decode times.
  TrackLayout negative;
  negative.offsets = {0, 0xFFFFFFF6u, 20};
  negative.editMediaTime = 0;
  const TrackTable n = TrackTable::read(videoTrack(negative), kFileSize, 1);
  const std::int64_t shown[] = {0, 0, 40, 30, 40, 50};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(n.displayTime(i), shown[i]) << i;

  // Every form of the sizes gives each sample its own.
  for (const int bits : {32, 16, 8, 4}) {
    TrackLayout sizes;
    sizes.sizeBits = bits;
    sizes.size = bits == 4 ? 3 : 200;
    const TrackTable t = TrackTable::read(videoTrack(sizes), kFileSize, 1);
    ASSERT_EQ(t.sampleCount(), 6) << bits;
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(t.sampleSize(i), sizes.size + i) << bits << " " << i;
  }
  TrackLayout uniform;
  uniform.uniformSize = 77;
  const TrackTable u = TrackTable::read(videoTrack(uniform), kFileSize, 1);
  EXPECT_EQ(u.sampleSize(5), 77);
}

TEST(TrackTable, SamplesOfNoDurationAndDependencies)
{
  // A last run of no duration: every t from its start on lies in its last sample.
  TrackLayout still;
  still.deltas = {10, 10, 10, 0, 0, 0};
  still.offsets.clear();
  const TrackTable t = TrackTable::read(videoTrack(still), kFileSize, 1);
  EXPECT_EQ(t.sampleAtDecodeTime(29), 2);
  EXPECT_EQ(t.sampleAtDecodeTime(30), 5);
  EXPECT_EQ(t.sampleAtDecodeTime(1000), 5);

  // sdtp: sample 2 alone is depended on by none; sample 5 has no byte.
  Atom trak = videoTrack({});
  sampleTable(trak).children.push_back(
      leaf(fourcc("sdtp"), Bytes{0, 0, 0, 0, 0x14, 0x14, 0x18, 0x10, 0x00}));
  const TrackTable d = TrackTable::read(trak, kFileSize, 1);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(d.isDroppable(i), i == 2) << i;
  EXPECT_FALSE(TrackTable::read(videoTrack({}), kFileSize, 1).isDroppable(2));
}

TEST(TrackTable, ColourTableIndicesBeyondTheDepthAreIgnored)
{
  // Gray of 1 bit (depth 33), its stored table: entries 0 and 1 taken, entry 2 (the table's
  // size) and 255 ignored, so that nothing behind the two colours changes.
  Atom trak = videoTrack({});
  Atom& stsd = *sampleTable(trak).child(fourcc("stsd"));
  Bytes& entry = stsd.payload;
  const std::size_t depthAt = 8 + 82;
  entry[depthAt] = 0, entry[depthAt + 1] = 33;
  entry[depthAt + 2] = 0, entry[depthAt + 3] = 0; // the colour table follows
  Bytes ctab;
  ctab << 0u;
  put16(ctab, 0);
  put16(ctab, 3); // 4 entries
  for (const std::uint16_t index : {0, 1, 2, 255}) {
    put16(ctab, index);
    for (int c = 0; c < 3; ++c)
      put16(ctab, static_cast<std::uint16_t>(0x1100 * (index % 16 + 1) + 0x100 * c));
  }
  entry.insert(entry.end(), ctab.begin(), ctab.end());
  const std::uint32_t entrySize = 86 + static_cast<std::uint32_t>(ctab.size());
  for (int i = 0; i < 4; ++i)
    entry[8 + i] = static_cast<std::uint8_t>(entrySize >> (24 - 8 * i));
  const TrackTable t = TrackTable::read(trak, kFileSize, 1);
  const SampleDescription& d = t.description();
  EXPECT_EQ(d.colourCount, 2);
  EXPECT_EQ(d.colours[0], 0x11);
  EXPECT_EQ(d.colours[5], 0x24);
  for (std::size_t i = 6; i < d.colours.size(); ++i)
    ASSERT_EQ(d.colours[i], 0) << i;
}

TEST(TrackTable, TablesTheDemuxerWouldReadOtherwiseAreRefused)
{
  // The table again, or two empty ones of a kind the track does not have.
  const auto twice = [](std::uint32_t type) {
    return [type](Atom& trak) {
      Atom& stbl = sampleTable(trak);
      if (const Atom* first = stbl.child(type)) {
        stbl.children.push_back(*first);
      } else {
        stbl.children.push_back(leaf(type, Bytes(8, 0)));
        stbl.children.push_back(leaf(type, Bytes(8, 0)));
      }
    };
  };
  const struct
  {
    const char* what;
    std::function<void(Atom&)> change;
  } cases[] = {
      {"two stsz", twice(fourcc("stsz"))},
      {"two stts", twice(fourcc("stts"))},
      {"two ctts", twice(fourcc("ctts"))},
      {"two stss", twice(fourcc("stss"))},
      {"two stsd", twice(fourcc("stsd"))},
      {"two stsc", twice(fourcc("stsc"))},
      {"two stco", twice(fourcc("stco"))},
      {"stsz and stz2",
       [](Atom& trak) { sampleTable(trak).children.push_back(leaf(fourcc("stz2"), Bytes(12, 0))); }},
      {"stco and co64",
       [](Atom& trak) {
         Atom& stbl = sampleTable(trak);
         stbl.children.push_back(leaf(fourcc("stco"), Bytes(8, 0)));
         stbl.children.push_back(leaf(fourcc("co64"), Bytes(8, 0)));
       }},
      {"two stbl",
       [](Atom& trak) {
         Atom& minf = *trak.child(fourcc("mdia"))->child(fourcc("minf"));
         minf.children.push_back(minf.children[0]);
       }},
  };
  for (const auto& c : cases) {
    Atom trak = videoTrack({});
    c.change(trak);
    EXPECT_THROW(TrackTable::read(trak, kFileSize, 1), AtomError) << c.what;
  }

  // Counts the memory must not follow: 2^24 samples at most, and a reordered track of one
  // stored size only while its display order stays small.
  const auto huge = [](std::uint32_t samples, bool reordered) {
    TrackLayout s;
    s.uniformSize = 1;
    s.sampleCount = samples;
    s.deltas.assign(1, 10);
    s.offsets.clear();
    s.sync.clear();
    Atom trak = videoTrack(s);
    Bytes stts;
    stts << 0u << 1u << samples << 10u;
    sampleTable(trak).child(fourcc("stts"))->payload = stts;
    if (reordered) {
      Bytes ctts;
      ctts << 0u << 2u << 1u << 20u << samples - 1 << 10u;
      sampleTable(trak).children.push_back(leaf(fourcc("ctts"), ctts));
    }
    return trak;
  };
  constexpr std::int64_t kLarge = std::int64_t{1} << 30;
  EXPECT_THROW(TrackTable::read(huge((1u << 24) + 1, false), kLarge, 1), AtomError);
  EXPECT_EQ(TrackTable::read(huge(1u << 24, false), kLarge, 1).sampleCount(), 1 << 24);
  EXPECT_THROW(TrackTable::read(huge((1u << 16) + 1, true), kLarge, 1), AtomError);
  EXPECT_EQ(TrackTable::read(huge(1u << 16, true), kLarge, 1).sampleCount(), 1 << 16);
}

TEST(MovieAtom, TreesReadAndWrittenBack)
{
  const Atom moov = box(fourcc("moov"), {leaf(fourcc("mvhd"), Bytes(100, 1)), videoTrack({})});
  Bytes file;
  appendAtom(moov, file);
  EXPECT_EQ(file.size(), moov.encodedSize());
  const std::vector<Atom> read = parseAtoms(file.data(), file.size());
  ASSERT_EQ(read.size(), 1u);
  Bytes again;
  appendAtom(read[0], again);
  EXPECT_EQ(again, file);

  // A 64-bit header, a size 0 running to the end, a user-data list ending in a 32-bit zero.
  Bytes odd;
  odd << 1u << fourcc("free") << 0u << 20u << 0xAABBCCDDu;
  odd << 12u << fourcc("udta") << 0u;
  odd << 0u << fourcc("mdat") << 0x01020304u;
  const std::vector<Atom> atoms = parseAtoms(odd.data(), odd.size());
  ASSERT_EQ(atoms.size(), 3u);
  EXPECT_EQ(atoms[0].payload, (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(atoms[1].children.size(), 0u); // holds only its terminator, dropped
  EXPECT_EQ(atoms[2].payload.size(), 4u);
  Bytes written;
  appendAtom(atoms[0], written);
  EXPECT_EQ(written.size(), 12u); // back in the 32-bit form

  const struct
  {
    const char* what;
    Bytes bytes;
  } damaged[] = {
      {"a size past its container", [] { Bytes b; b << 9u << fourcc("free"); return b; }()},
      {"a size below its header", [] { Bytes b; b << 4u << fourcc("free"); return b; }()},
      {"a cut header", Bytes{0, 0, 0}},
      {"a cut 64-bit header", [] { Bytes b; b << 1u << fourcc("free") << 0u; return b; }()},
      {"a 64-bit size past the end",
       [] { Bytes b; b << 1u << fourcc("free") << 0xFFFFFFFFu << 0xFFFFFFF0u; return b; }()},
      {"a child past its container",
       [] { Bytes b; b << 16u << fourcc("trak") << 12u << fourcc("tkhd"); return b; }()},
      // Only four zero bytes end a list; any other 4-byte tail is a cut header.
      {"a 4-byte tail that is not zero",
       [] { Bytes b; b << 12u << fourcc("udta") << 1u; return b; }()},
  };
  for (const auto& d : damaged)
    EXPECT_THROW(parseAtoms(d.bytes.data(), d.bytes.size()), AtomError) << d.what;

  // Containers nest 16 deep at most.
  const auto nested = [](int depth) {
    Atom a = box(fourcc("trak"), {});
    for (int i = 1; i < depth; ++i)
      a = box(fourcc("trak"), {a});
    Bytes b;
    appendAtom(a, b);
    return b;
  };
  const Bytes deepest = nested(16), tooDeep = nested(17);
  EXPECT_NO_THROW(parseAtoms(deepest.data(), deepest.size()));
  EXPECT_THROW(parseAtoms(tooDeep.data(), tooDeep.size()), AtomError);
}

Bytes fileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The inputs that once broke the reader: each reads to a tree or a refusal, from memory and
// from the file alike. (Under the sanitizers a fault shows as a report, not as a failure.)
TEST(MovieAtom, TheInputsKeptFromFuzzingAreRead)
{
  const std::filesystem::path folder = std::filesystem::path(PK_TEST_SOURCE_DIR) / "fuzz-regressions";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const Bytes bytes = fileBytes(entry.path().string());
    const auto read = [](const ByteSource& source) -> std::optional<Bytes> {
      try {
        Bytes written;
        appendAtom(readMovieAtom(source), written);
        return written;
      } catch (const AtomError&) {
        return std::nullopt;
      }
    };
    EXPECT_EQ(read(MemoryByteSource(bytes.data(), bytes.size())), read(FileByteSource(entry.path().string())));
  }
  EXPECT_GE(files, 1);

  // A leaf with no payload is read as one, and written back the same.
  const Bytes empty = fileBytes((folder / "moov-empty-leaf.mov").string());
  const Atom moov = readMovieAtom(MemoryByteSource(empty.data(), empty.size()));
  ASSERT_EQ(moov.children.size(), 1u);
  EXPECT_EQ(moov.children[0].type, fourcc("free"));
  EXPECT_TRUE(moov.children[0].payload.empty());
  Bytes written;
  appendAtom(moov, written);
  EXPECT_EQ(written, empty);
}

// A file of size bytes, all zero but for the bytes given at its start: no memory behind it.
class ZeroByteSource final : public ByteSource
{
public:
  ZeroByteSource(Bytes head, std::int64_t size) : _head(std::move(head)), _size(size) {}
  std::int64_t size() const override { return _size; }
  void read(std::int64_t offset, std::size_t n, std::uint8_t* to) const override
  {
    if (offset < 0 || offset > _size || static_cast<std::int64_t>(n) > _size - offset)
      throw AtomError("read past the end");
    ++reads;
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = static_cast<std::size_t>(offset) + i;
      to[i] = at < _head.size() ? _head[at] : 0;
    }
  }
  mutable int reads = 0;

private:
  Bytes _head;
  std::int64_t _size;
};

TEST(MovieAtom, TheMovieAtomIsReadWithinItsLimits)
{
  // A 64-bit header on the moov itself.
  Bytes wide;
  wide << 1u << fourcc("moov") << 0u << 32u << 16u << fourcc("mvhd") << 0x01020304u << 0x05060708u;
  const Atom moov = readMovieAtom(MemoryByteSource(wide.data(), wide.size()));
  ASSERT_EQ(moov.children.size(), 1u);
  EXPECT_EQ(moov.children[0].payload, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  // A moov beyond 256 MiB is refused before a byte of its body is read.
  Bytes header;
  header << (256u << 20) + 8 << fourcc("moov");
  const ZeroByteSource tooLarge(header, (256 << 20) + 8);
  EXPECT_THROW(readMovieAtom(tooLarge), AtomError);
  EXPECT_EQ(tooLarge.reads, 1); // the header alone
}

TEST(MovieAtom, OnlyRegularFilesAreSources)
{
  const std::filesystem::path dir = ::testing::TempDir();
  const std::string fifo = (dir / "movie-source.fifo").string();
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct
  {
    std::string path;
    int error;
  } cases[] = {{fifo, EINVAL}, {"/dev/null", EINVAL}, {dir.string(), EISDIR},
               {(dir / "no such movie.mov").string(), ENOENT}};
  for (const auto& c : cases) {
    try {
      FileByteSource source(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.path;
    }
  }
  std::filesystem::remove(fifo);
}

void writeFile(const std::string& path, const Bytes& bytes)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(MovieAtom, TheMovieAtomIsReplacedInTheFile)
{
  const std::string path =
      (std::filesystem::path(::testing::TempDir()) / "moov-replacement.mov").string();
  const Atom ftyp = leaf(fourcc("ftyp"), Bytes{'q', 't', ' ', ' '});
  const Atom mdat = leaf(fourcc("mdat"), Bytes(40, 0xEE));
  const Atom small = box(fourcc("moov"), {leaf(fourcc("mvhd"), Bytes(8, 1))});
  const Atom large = box(fourcc("moov"), {leaf(fourcc("mvhd"), Bytes(64, 2))});
  const auto fileOf = [](std::initializer_list<const Atom*> atoms) {
    Bytes b;
    for (const Atom* a : atoms)
      appendAtom(*a, b);
    return b;
  };

  // Wherever the old one is, it becomes free space and the new one follows the file: a write
  // that fails part-way leaves the old movie as it was.
  const std::ptrdiff_t moovAfterMedia = static_cast<std::ptrdiff_t>(ftyp.encodedSize() +
                                                                    mdat.encodedSize());
  for (const Atom* replacement : {&large, &small}) {
    writeFile(path, fileOf({&ftyp, &mdat, &large}));
    replaceMovieAtom(path, *replacement);
    Bytes freed = fileOf({&ftyp, &mdat, &large, replacement});
    std::copy_n("free", 4, freed.begin() + moovAfterMedia + 4);
    EXPECT_EQ(fileBytes(path), freed);
  }

  // A last atom of size 0 ("to the end of the file") takes its real size before the new one
  // is appended behind it.
  {
    Bytes openEnded = fileOf({&ftyp, &small, &mdat});
    const std::size_t mdatAt = ftyp.encodedSize() + small.encodedSize();
    std::fill_n(openEnded.begin() + static_cast<std::ptrdiff_t>(mdatAt), 4, 0);
    writeFile(path, openEnded);
    replaceMovieAtom(path, large);
    const Bytes result = fileBytes(path);
    const MemoryByteSource source(result.data(), result.size());
    const std::vector<TopLevelAtom> top = topLevelAtoms(source);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[2].type, fourcc("mdat"));
    EXPECT_EQ(top[2].size, static_cast<std::int64_t>(mdat.encodedSize()));
    EXPECT_FALSE(top[2].openEnded);
    EXPECT_EQ(top[3].type, fourcc("moov"));
    EXPECT_EQ(readMovieAtom(source).children[0].payload, Bytes(64, 2));
  }

  // Before the media data: the same.
  writeFile(path, fileOf({&ftyp, &small, &mdat}));
  replaceMovieAtom(path, large);
  const Bytes result = fileBytes(path);
  Bytes expected = fileOf({&ftyp, &small, &mdat, &large});
  std::copy_n("free", 4, expected.begin() + static_cast<std::ptrdiff_t>(ftyp.encodedSize() + 4));
  EXPECT_EQ(result, expected);
  const MemoryByteSource source(result.data(), result.size());
  const std::vector<TopLevelAtom> top = topLevelAtoms(source);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[1].type, fourcc("free"));
  EXPECT_EQ(readMovieAtom(source).children[0].payload, Bytes(64, 2));

  writeFile(path, fileOf({&ftyp, &mdat}));
  EXPECT_THROW(replaceMovieAtom(path, large), AtomError);
  std::filesystem::remove(path);
}

} // namespace movie_atom_test
