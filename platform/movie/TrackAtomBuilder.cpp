/*
 * Turns the description of a finished track into QuickTime header atoms held in memory. Payloads
 * are built field by field in a byte buffer, wrapped as leaf atoms and nested through container
 * atoms. A caller builds one trak for each track, then passes them together to the moov builder,
 * which reads the durations back out of their tkhd payloads. Both builders must therefore get the
 * same movie time scale, since tkhd durations are already converted to it.
 */
#include "platform/movie/TrackAtomBuilder.h"

#include "platform/movie/BigEndian.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace platform::movie {

namespace {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Payload under construction. The appenders return the buffer itself, so chained calls follow the
// field order of the atom and their order is the file layout.
struct Bytes
{
  std::vector<std::uint8_t> out;
  Bytes& u32(std::uint32_t v)
  {
    appendU32(out, v);
    return *this;
  }
  Bytes& u64(std::uint64_t v)
  {
    appendU32(out, static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
  }
  Bytes& u16(std::uint16_t v)
  {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& zeros(std::size_t n)
  {
    out.insert(out.end(), n, 0);
    return *this;
  }
};

// The array parameter accepts exactly four characters plus the terminator, so a literal of another
// length does not compile.
Atom leaf(const char (&type)[5], std::vector<std::uint8_t> payload)
{
  Atom a;
  a.type = fourcc(type);
  a.payload = std::move(payload);
  return a;
}

Atom container(const char (&type)[5], std::vector<Atom> children)
{
  Atom a;
  a.type = fourcc(type);
  a.children = std::move(children);
  return a;
}

void appendMatrix(Bytes& b, const std::array<std::int32_t, 9>& m)
{
  for (std::int32_t v : m)
    b.u32(static_cast<std::uint32_t>(v));
}

/// hdlr of a component type and subtype with a counted name.
Atom handler(std::uint32_t componentType, std::uint32_t subtype, std::string_view name)
{
  // After version and flags come the component type and subtype, then manufacturer, flags and
  // mask, all zero. The name's length must fit in the single byte before it.
  Bytes b;
  b.u32(0).u32(componentType).u32(subtype).u32(0).u32(0).u32(0);
  b.out.push_back(static_cast<std::uint8_t>(name.size()));
  b.out.insert(b.out.end(), name.begin(), name.end());
  return leaf("hdlr", std::move(b.out));
}

Atom mediaInformationHeader(std::uint32_t mediaType)
{
  Bytes b;
  if (mediaType == fourcc("soun")) {
    b.u32(0).u16(0).u16(0); // balance 0
    return leaf("smhd", std::move(b.out));
  }
  // Flag 1 (no lean ahead); graphics mode dither copy, opcolor grey.
  b.u32(1).u16(0x40).u16(0x8000).u16(0x8000).u16(0x8000);
  return leaf("vmhd", std::move(b.out));
}

// Durations, sizes and offsets run in parallel, one entry a sample. Each table takes its count
// from its own vector, so the caller must keep the lengths equal; TrackTable rejects a file whose
// stts and size counts disagree.
Atom sampleTable(const WrittenTrack& t)
{
  std::vector<Atom> stbl;
  Bytes stsd;
  stsd.u32(0).u32(1);
  stsd.out.insert(stsd.out.end(), t.description.begin(), t.description.end());
  stbl.push_back(leaf("stsd", std::move(stsd.out)));

  // Pairs of sample count and duration: durations 100, 100, 200 become (2, 100), (1, 200).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::uint32_t d : t.durations)
    if (!runs.empty() && runs.back().second == d)
      ++runs.back().first;
    else
      runs.emplace_back(1, d);
  Bytes stts;
  stts.u32(0).u32(static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, delta] : runs)
    stts.u32(count).u32(delta);
  stbl.push_back(leaf("stts", std::move(stts.out)));

  Bytes stsc;
  stsc.u32(0);
  // One entry covers the whole track: from chunk 1 on, one sample a chunk, description 1. That is
  // why the chunk offsets below can be the sample offsets.
  if (t.offsets.empty())
    stsc.u32(0);
  else
    stsc.u32(1).u32(1).u32(1).u32(1);
  stbl.push_back(leaf("stsc", std::move(stsc.out)));

  Bytes stsz;
  // The empty check comes first because front() on an empty vector is undefined.
  const bool uniform =
      !t.sizes.empty() && std::all_of(t.sizes.begin(), t.sizes.end(),
                                      [&](std::uint32_t s) { return s == t.sizes.front(); });
  stsz.u32(0).u32(uniform ? t.sizes.front() : 0).u32(static_cast<std::uint32_t>(t.sizes.size()));
  if (!uniform)
    for (std::uint32_t s : t.sizes)
      stsz.u32(s);
  stbl.push_back(leaf("stsz", std::move(stsz.out)));

  // One offset above 32 bits moves the whole table to co64, as entries of both widths cannot share
  // an atom.
  const bool wide = std::any_of(t.offsets.begin(), t.offsets.end(), [](std::int64_t o) {
    return static_cast<std::uint64_t>(o) > kMax32;
  });
  Bytes stco;
  stco.u32(0).u32(static_cast<std::uint32_t>(t.offsets.size()));
  for (std::int64_t o : t.offsets)
    if (wide)
      stco.u64(static_cast<std::uint64_t>(o));
    else
      stco.u32(static_cast<std::uint32_t>(o));
  stbl.push_back(wide ? leaf("co64", std::move(stco.out)) : leaf("stco", std::move(stco.out)));
  return container("stbl", std::move(stbl));
}

std::int64_t mediaDuration(const WrittenTrack& t)
{
  std::int64_t d = 0;
  for (std::uint32_t v : t.durations)
    d += v;
  return d;
}

/// Version 0 with 32-bit times where the duration fits, else version 1.
void appendTimes(Bytes& b, std::uint32_t id_or_scale, std::int64_t duration, bool idFirst)
{
  // The version byte tells a reader the width of both dates and the duration, so all three widen
  // together.
  const bool wide = static_cast<std::uint64_t>(duration) > kMax32;
  b.u32(wide ? 0x01000000u : 0u);
  if (wide)
    b.u64(0).u64(0);
  else
    b.u32(0).u32(0);
  if (idFirst)
    b.u32(id_or_scale).u32(0); // id, reserved
  else
    b.u32(id_or_scale);
  if (wide)
    b.u64(static_cast<std::uint64_t>(duration));
  else
    b.u32(static_cast<std::uint32_t>(duration));
}

} // namespace

std::int64_t trackDuration(const WrittenTrack& track, std::int32_t movieTimeScale)
{
  const std::int64_t media = mediaDuration(track);
  if (track.timeScale == movieTimeScale || track.timeScale <= 0)
    return media;
  // Adding timeScale - 1 before dividing rounds up: 1001 units at 30000 in a movie scale of 600
  // give (600600 + 29999) / 30000 = 21, where the exact value is 20.02. The 128-bit product cannot
  // overflow, and the result is clamped before narrowing.
  const auto scaled =
      (static_cast<__int128>(media) * movieTimeScale + track.timeScale - 1) / track.timeScale;
  return static_cast<std::int64_t>(
      std::min<__int128>(scaled, std::numeric_limits<std::int64_t>::max()));
}

Atom buildTrackAtom(const WrittenTrack& t, std::int32_t movieTimeScale)
{
  const std::int64_t duration = trackDuration(t, movieTimeScale);
  Bytes tkhd;
  appendTimes(tkhd, t.trackId, duration, true);
  // tkhd's flags: enabled, in movie, in preview, in poster.
  tkhd.out[3] = 0x0F;
  tkhd.zeros(8).u16(0).u16(0).u16(static_cast<std::uint16_t>(t.volume)).u16(0);
  appendMatrix(tkhd, t.matrix);
  tkhd.u32(static_cast<std::uint32_t>(t.width)).u32(static_cast<std::uint32_t>(t.height));

  std::vector<Atom> trak;
  trak.push_back(leaf("tkhd", std::move(tkhd.out)));
  if (!t.durations.empty()) {
    Bytes elst;
    // This elst is version 0, with a 32-bit duration, so a longer track is clamped here while its
    // tkhd keeps the full value. The edit starts at media time 0 and plays at rate 1.0 (0x10000 in
    // 16.16).
    elst.u32(0).u32(1).u32(static_cast<std::uint32_t>(std::min<std::int64_t>(duration, kMax32)));
    elst.u32(0).u32(0x10000);
    trak.push_back(container("edts", {leaf("elst", std::move(elst.out))}));
  }

  Bytes mdhd;
  // Unlike tkhd and elst, mdhd counts in the media's own time scale, so it takes the unconverted
  // sum.
  appendTimes(mdhd, static_cast<std::uint32_t>(t.timeScale), mediaDuration(t), false);
  mdhd.u16(0).u16(0); // language, quality
  const bool video = t.mediaType == fourcc("vide");
  Bytes dref;
  dref.u32(0).u32(1).u32(12).u32(fourcc("alis")).u32(1); // the movie's own file
  std::vector<Atom> minf;
  minf.push_back(mediaInformationHeader(t.mediaType));
  minf.push_back(handler(fourcc("dhlr"), fourcc("alis"), "DataHandler"));
  minf.push_back(container("dinf", {leaf("dref", std::move(dref.out))}));
  minf.push_back(sampleTable(t));
  trak.push_back(container(
      "mdia", {leaf("mdhd", std::move(mdhd.out)),
               handler(fourcc("mhlr"), t.mediaType, video ? "VideoHandler" : "MediaHandler"),
               container("minf", std::move(minf))}));
  if (!t.userData.empty())
    trak.push_back(container("udta", t.userData));
  return container("trak", std::move(trak));
}

Atom buildMovieAtom(std::vector<Atom> traks, std::int32_t movieTimeScale, std::uint32_t nextTrackId)
{
  std::int64_t duration = 0;
  for (const Atom& trak : traks) {
    const Atom* tkhd = trak.child(fourcc("tkhd"));
    if (!tkhd || tkhd->payload.size() < 28)
      continue;
    const std::uint8_t* p = tkhd->payload.data();
    // The duration follows version and flags, two dates, the id and a reserved word: 4 + 4 + 4 + 4
    // + 4 = 20 in version 0, 4 + 8 + 8 + 4 + 4 = 28 in version 1.
    const std::int64_t d =
        p[0] == 1 ? std::int64_t(std::uint64_t(readU32(p + 28)) << 32 | readU32(p + 32))
                  : readU32(p + 20);
    duration = std::max(duration, d);
  }
  Bytes mvhd;
  appendTimes(mvhd, static_cast<std::uint32_t>(movieTimeScale), duration, false);
  // Preferred rate 1.0 in 16.16 and volume 1.0 in 8.8, then reserved bytes.
  mvhd.u32(0x10000).u16(0x100).zeros(10);
  appendMatrix(mvhd, {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});
  mvhd.zeros(24).u32(nextTrackId);
  std::vector<Atom> moov;
  moov.push_back(leaf("mvhd", std::move(mvhd.out)));
  for (Atom& t : traks)
    moov.push_back(std::move(t));
  return container("moov", std::move(moov));
}

} // namespace platform::movie
