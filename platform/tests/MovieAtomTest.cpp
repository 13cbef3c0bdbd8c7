// The atom reader and writer and the sample tables, on atoms built by hand:
// times with composition offsets and an edit, sync samples, the damage every
// reader refuses, and the moov replacement in a file.

#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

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
struct TrackSpec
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
  std::uint32_t uniformSize = 0; // 0: one size a sample
  std::uint32_t sampleCount = 6;
};

Atom videoTrack(const TrackSpec& s)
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
  stsz << 0u << s.uniformSize << s.sampleCount;
  if (s.uniformSize == 0)
    for (std::uint32_t i = 0; i < s.sampleCount; ++i)
      stsz << 100u;
  Bytes elst;
  elst << 0u << 1u << 60u << static_cast<std::uint32_t>(s.editMediaTime) << 0x10000u;
  std::vector<Atom> stbl{leaf(fourcc("stsd"), stsd), leaf(fourcc("stts"), stts),
                         leaf(fourcc("stsz"), stsz)};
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
    EXPECT_EQ(t.nextDisplayTime(a.t), a.next) << a.t;
    EXPECT_EQ(t.sampleAtDecodeTime(a.t), a.decoding) << a.t;
  }
  EXPECT_EQ(t.lastDisplayTime(), 70);
  const std::int64_t syncBefore[] = {0, 0, 0, 3, 3, 3};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(t.syncSampleAtOrBefore(i), syncBefore[i]) << i;

  // Without ctts, stss and a normal edit: display is decode order, every sample a sync one.
  TrackSpec plain;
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
    std::function<void(TrackSpec&)> change;
    std::int64_t fileSize;
  } cases[] = {
      {"time scale 0", [](TrackSpec& s) { s.timeScale = 0; }, kFileSize},
      {"negative time scale", [](TrackSpec& s) { s.timeScale = 0x80000000u; }, kFileSize},
      {"width 0", [](TrackSpec& s) { s.width = 0; }, kFileSize},
      {"height above the limit", [](TrackSpec& s) { s.height = 16385; }, kFileSize},
      {"no description", [](TrackSpec& s) { s.descriptions = 0; }, kFileSize},
      {"stts for fewer samples", [](TrackSpec& s) { s.deltas.pop_back(); }, kFileSize},
      {"stts for more samples", [](TrackSpec& s) { s.deltas.push_back(10); }, kFileSize},
      {"ctts for more samples", [](TrackSpec& s) { s.offsets.push_back(1); }, kFileSize},
      {"sync sample 0", [](TrackSpec& s) { s.sync = {0}; }, kFileSize},
      {"sync sample past the end", [](TrackSpec& s) { s.sync = {7}; }, kFileSize},
      {"samples larger than the file", [](TrackSpec&) {}, 599},
      {"uniform samples larger than the file",
       [](TrackSpec& s) {
         s.uniformSize = 0x10000;
         s.sampleCount = 0xFFFFFFFF;
         s.deltas.clear();
       },
       kFileSize},
  };
  for (const auto& c : cases) {
    TrackSpec shape;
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

  // Last: written over, the file cut or grown to fit.
  for (const Atom* replacement : {&large, &small}) {
    writeFile(path, fileOf({&ftyp, &mdat, &large}));
    replaceMovieAtom(path, *replacement);
    EXPECT_EQ(fileBytes(path), fileOf({&ftyp, &mdat, replacement}));
  }

  // Before the media data: the old one becomes free space, the new one follows the file.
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

} // namespace
