#include "platform/movie/TrackTable.h"

#include "platform/movie/BigEndian.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

namespace platform::movie {

namespace {

// The fields of one atom's payload, read in order; nothing past its end.
class Fields
{
public:
  Fields(const Atom& atom, const char* what) : _p(atom.payload), _what(what) {}

  std::uint64_t left() const noexcept { return _p.size() - _at; }
  void need(std::uint64_t n) const
  {
    if (n > left())
      throw AtomError(std::string(_what) + " cut");
  }
  void skip(std::uint64_t n)
  {
    need(n);
    _at += static_cast<std::size_t>(n);
  }
  std::uint8_t u8()
  {
    need(1);
    return _p[_at++];
  }
  std::uint16_t u16()
  {
    need(2);
    const auto v = static_cast<std::uint16_t>(_p[_at] << 8 | _p[_at + 1]);
    _at += 2;
    return v;
  }
  std::uint32_t u32()
  {
    need(4);
    const std::uint32_t v = readU32(_p.data() + _at);
    _at += 4;
    return v;
  }
  std::uint64_t u64() { return std::uint64_t(u32()) << 32 | u32(); }
  /// A count of entries of entrySize bytes each, proved by the bytes that remain.
  std::uint32_t count(std::uint64_t entrySize)
  {
    const std::uint32_t n = u32();
    if (n > left() / entrySize)
      throw AtomError(std::string(_what) + " count beyond its atom");
    return n;
  }
  std::size_t position() const noexcept { return _at; }

private:
  const std::vector<std::uint8_t>& _p;
  std::size_t _at = 0;
  const char* _what;
};

const Atom& need(const Atom* atom, const char* what)
{
  if (!atom)
    throw AtomError(std::string("no ") + what + " atom");
  return *atom;
}

// The child of the type, null when there is none. Two are damage: FFmpeg's demuxer reads the
// last where we read the first, and the two readers must agree on every sample.
const Atom* single(const Atom& parent, std::uint32_t type)
{
  const Atom* found = nullptr;
  for (const Atom& a : parent.children) {
    if (a.type != type)
      continue;
    if (found)
      throw AtomError("two '" + std::string{char(type >> 24), char(type >> 16), char(type >> 8),
                                            char(type)} +
                      "' atoms in one container");
    found = &a;
  }
  return found;
}

const Atom& needSingle(const Atom& parent, const char (&type)[5])
{
  return need(single(parent, fourcc(type)), type);
}

// Samples beyond this are damage: a track of them lasts days at any frame rate, and its tables
// stay a few hundred megabytes at most.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 24;
// A reordered track's display order takes 12 bytes a sample while it is read: beyond this
// many, the count must be proved by one stored size a sample.
constexpr std::int64_t kMaxUnprovedReorderedSamples = std::int64_t{1} << 16;

// Times beyond this are damage: sums of them stay far from overflow.
constexpr std::int64_t kMaxTime = std::int64_t{1} << 60;

void readDescription(const Atom& stsd, SampleDescription& d, std::uint32_t& count, bool video)
{
  Fields f(stsd, "stsd");
  f.skip(4); // version and flags
  // Every entry holds at least its size and format.
  count = f.count(8);
  if (count == 0)
    throw AtomError("stsd without entries");
  const std::size_t entryStart = f.position();
  const std::uint64_t entrySize = f.u32();
  if (entrySize < 8 || entrySize - 4 > f.left())
    throw AtomError("stsd entry does not fit");
  d.format = f.u32();
  if (!video)
    return;
  // Reserved 6, data reference 2, version 2, revision 2, vendor 4, temporal and spatial
  // quality 4 each, then the image fields.
  const std::uint64_t entryEnd = entryStart + entrySize;
  if (entrySize < 86)
    throw AtomError("video sample description cut");
  f.skip(24);
  d.width = f.u16();
  d.height = f.u16();
  f.skip(4 + 4 + 4 + 2 + 32); // resolutions, data size, frame count, name
  d.depth = static_cast<std::int16_t>(f.u16());
  const auto clutId = static_cast<std::int16_t>(f.u16());
  if (d.width == 0 || d.height == 0 || d.width > kMaxFrameSide || d.height > kMaxFrameSide)
    throw AtomError("video size out of range");

  // Indexed and gray depths: the stored table, else the gray ramp of the depth.
  const int bits = d.depth > 32 ? d.depth - 32 : d.depth;
  if (bits < 1 || bits > 8)
    return;
  const int n = 1 << bits;
  d.colourCount = n;
  for (int i = 0; i < n; ++i) {
    // Gray depths run from white (0) to black in QuickTime's ramp; our writer stores its
    // table, so the ramp serves only files without one.
    const auto v = static_cast<std::uint8_t>(d.depth > 32 ? 255 - i * 255 / (n - 1)
                                                           : i * 255 / (n - 1));
    d.colours[3 * i] = d.colours[3 * i + 1] = d.colours[3 * i + 2] = v;
  }
  if (clutId != 0 || entryEnd - f.position() < 8)
    return;
  f.skip(4 + 2); // seed and flags
  const std::uint64_t entries = std::uint64_t{f.u16()} + 1;
  if (entries * 8 > entryEnd - f.position())
    throw AtomError("colour table does not fit");
  for (std::uint64_t e = 0; e < entries; ++e) {
    const std::uint16_t index = f.u16();
    const std::uint16_t r = f.u16(), g = f.u16(), b = f.u16();
    if (index < n) {
      d.colours[3 * index] = static_cast<std::uint8_t>(r >> 8);
      d.colours[3 * index + 1] = static_cast<std::uint8_t>(g >> 8);
      d.colours[3 * index + 2] = static_cast<std::uint8_t>(b >> 8);
    }
  }
}

} // namespace

bool TrackTable::isVideo() const noexcept
{
  return _mediaType == fourcc("vide") || _mediaType == fourcc("MPEG");
}

TrackTable TrackTable::read(const Atom& trak, std::int64_t fileSize, int trackNumber)
{
  TrackTable t;
  t._trackNumber = trackNumber;
  {
    Fields f(needSingle(trak, "tkhd"), "tkhd");
    const std::uint8_t version = f.u8();
    f.skip(3 + (version == 1 ? 16 : 8));
    t._trackId = f.u32();
  }
  const Atom& mdia = needSingle(trak, "mdia");
  {
    Fields f(needSingle(mdia, "hdlr"), "hdlr");
    f.skip(8); // version, flags and component type
    t._mediaType = f.u32();
  }
  if (!t.isVideo())
    return t;
  {
    Fields f(needSingle(mdia, "mdhd"), "mdhd");
    const std::uint8_t version = f.u8();
    f.skip(3 + (version == 1 ? 16 : 8));
    t._timeScale = static_cast<std::int32_t>(f.u32());
    const std::uint64_t duration = version == 1 ? f.u64() : f.u32();
    if (t._timeScale <= 0)
      throw AtomError("media time scale not positive");
    t._mediaDuration =
        static_cast<std::int64_t>(std::min<std::uint64_t>(duration, std::uint64_t(kMaxTime)));
  }
  const Atom& minf = needSingle(mdia, "minf");
  const Atom& stbl = needSingle(minf, "stbl");
  readDescription(needSingle(stbl, "stsd"), t._description, t._descriptionCount, true);
  t.readSampleTable(stbl, fileSize);
  const Atom* edts = single(trak, fourcc("edts"));
  t.readEdit(edts ? single(*edts, fourcc("elst")) : nullptr);
  return t;
}

void TrackTable::readSampleTable(const Atom& stbl, std::int64_t fileSize)
{
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0));
  // The tables the demuxer reads as well: one of each, one size table, one chunk offset table.
  (void)single(stbl, fourcc("stsc"));
  const Atom* stco = single(stbl, fourcc("stco"));
  const Atom* co64 = single(stbl, fourcc("co64"));
  if (stco && co64)
    throw AtomError("two chunk offset atoms");
  const Atom* stsz = single(stbl, fourcc("stsz"));
  const Atom* stz2 = single(stbl, fourcc("stz2"));
  if (stsz && stz2)
    throw AtomError("two sample size atoms");
  // Sizes: the sample count and what the samples take, both within the file.
  std::uint64_t total = 0;
  if (stsz) {
    Fields f(*stsz, "stsz");
    f.skip(4);
    _uniformSize = f.u32();
    std::uint32_t n = 0;
    if (_uniformSize != 0) {
      n = f.u32();
      total = std::uint64_t{_uniformSize} * n;
    } else {
      n = f.count(4);
      _sizeBits = 32;
    }
    _sampleCount = n;
    keepSizes(stsz->payload, f.position());
  } else if (stz2) {
    Fields f(*stz2, "stz2");
    f.skip(4 + 3);
    _sizeBits = f.u8();
    if (_sizeBits != 4 && _sizeBits != 8 && _sizeBits != 16)
      throw AtomError("stz2 field size");
    const std::uint32_t n = f.u32();
    if ((std::uint64_t{n} * _sizeBits + 7) / 8 > f.left())
      throw AtomError("stz2 count beyond its atom");
    _sampleCount = n;
    keepSizes(stz2->payload, f.position());
  } else {
    throw AtomError("no sample size atom");
  }
  if (_sampleCount > kMaxSamples)
    throw AtomError("too many samples");
  for (std::int64_t i = 0; _sizeBits != 0 && i < _sampleCount && total <= fileBytes; ++i)
    total += static_cast<std::uint64_t>(sampleSize(i));
  if (total > fileBytes)
    throw AtomError("samples larger than the file");
  if (std::uint64_t(_sampleCount) > fileBytes && _sampleCount > 0)
    throw AtomError("more samples than the file has bytes");

  {
    Fields f(needSingle(stbl, "stts"), "stts");
    f.skip(4);
    const std::uint32_t n = f.count(8);
    std::int64_t sample = 0, time = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int64_t count = f.u32();
      const std::int64_t delta = f.u32();
      if (count == 0)
        continue;
      if (count > _sampleCount - sample)
        throw AtomError("stts covers more samples than there are");
      _times.push_back({sample, count, time, delta});
      sample += count;
      time += count * delta; // below 2^64: both factors below 2^32
      if (time > kMaxTime)
        throw AtomError("stts times out of range");
    }
    if (sample != _sampleCount)
      throw AtomError("stts and the sample sizes disagree");
  }
  if (const Atom* ctts = single(stbl, fourcc("ctts"))) {
    Fields f(*ctts, "ctts");
    f.skip(4);
    const std::uint32_t n = f.count(8);
    std::int64_t sample = 0;
    bool reordered = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int64_t count = f.u32();
      // Signed as every current writer stores it (version 1, and version 0 in practice).
      const std::int64_t offset = static_cast<std::int32_t>(f.u32());
      if (count == 0)
        continue;
      if (count > _sampleCount - sample)
        throw AtomError("ctts covers more samples than there are");
      if (!_offsets.empty() && _offsets.back().offset != offset)
        reordered = true;
      _offsets.push_back({sample, offset});
      sample += count;
    }
    // Samples past the table keep their decode times.
    if (sample < _sampleCount) {
      if (!_offsets.empty() && _offsets.back().offset != 0)
        reordered = true;
      _offsets.push_back({sample, 0});
    }
    if (reordered && _sizeBits == 0 && _sampleCount > kMaxUnprovedReorderedSamples)
      throw AtomError("reordered samples of one size beyond the count kept in memory");
    if (reordered) {
      _displayOrder.resize(static_cast<std::size_t>(_sampleCount));
      for (std::size_t i = 0; i < _displayOrder.size(); ++i)
        _displayOrder[i] = static_cast<std::uint32_t>(i);
      std::vector<std::int64_t> shown(_displayOrder.size());
      for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i] = displayTime(static_cast<std::int64_t>(i));
      std::stable_sort(_displayOrder.begin(), _displayOrder.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return shown[a] < shown[b]; });
    }
  }
  if (const Atom* stss = single(stbl, fourcc("stss"))) {
    Fields f(*stss, "stss");
    f.skip(4);
    const std::uint32_t n = f.count(4);
    _allSync = false;
    _sync.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int64_t number = f.u32();
      if (number < 1 || number > _sampleCount)
        throw AtomError("stss sample number out of range");
      _sync.push_back(number - 1);
    }
    std::sort(_sync.begin(), _sync.end());
  }
  // One byte a sample, after version and flags; samples past the table depend on nothing known.
  if (const Atom* sdtp = single(stbl, fourcc("sdtp")); sdtp && sdtp->payload.size() > 4) {
    const std::size_t n =
        std::min<std::size_t>(sdtp->payload.size() - 4, static_cast<std::size_t>(_sampleCount));
    _dependencies.assign(sdtp->payload.begin() + 4,
                         sdtp->payload.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  }
}

void TrackTable::readEdit(const Atom* elst)
{
  if (!elst)
    return;
  Fields f(*elst, "elst");
  const std::uint8_t version = f.u8();
  f.skip(3);
  const std::uint32_t n = f.count(version == 1 ? 20 : 12);
  // A track that starts late begins with empty edits (media time -1): the first normal edit
  // says where its media starts.
  for (std::uint32_t i = 0; i < n; ++i) {
    std::int64_t mediaTime = 0;
    if (version == 1) {
      f.skip(8);
      mediaTime = static_cast<std::int64_t>(f.u64());
    } else {
      f.skip(4);
      mediaTime = static_cast<std::int32_t>(f.u32());
    }
    f.skip(4); // rate
    if (mediaTime == -1)
      continue;
    if (mediaTime >= 0 && mediaTime <= kMaxTime)
      _editShift = mediaTime;
    return;
  }
}

std::int64_t TrackTable::decodeTime(std::int64_t sample) const
{
  const auto run = std::upper_bound(_times.begin(), _times.end(), sample,
                                    [](std::int64_t s, const TimeRun& r) { return s < r.first; }) -
                   1;
  return run->start + (sample - run->first) * run->delta;
}

std::int64_t TrackTable::sampleDuration(std::int64_t sample) const
{
  const auto run = std::upper_bound(_times.begin(), _times.end(), sample,
                                    [](std::int64_t s, const TimeRun& r) { return s < r.first; }) -
                   1;
  return run->delta;
}

std::int64_t TrackTable::displayTime(std::int64_t sample) const
{
  std::int64_t offset = 0;
  if (!_offsets.empty()) {
    const auto run =
        std::upper_bound(_offsets.begin(), _offsets.end(), sample,
                         [](std::int64_t s, const OffsetRun& r) { return s < r.first; });
    if (run != _offsets.begin())
      offset = (run - 1)->offset;
  }
  return decodeTime(sample) + offset - _editShift;
}

void TrackTable::keepSizes(const std::vector<std::uint8_t>& payload, std::size_t at)
{
  if (_sizeBits == 0)
    return;
  // The count is proved by the bytes that follow (checked by the caller before the cap).
  const std::size_t bytes =
      std::min((static_cast<std::size_t>(_sampleCount) * _sizeBits + 7) / 8, payload.size() - at);
  _sizeBytes.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                    payload.begin() + static_cast<std::ptrdiff_t>(at + bytes));
}

std::int64_t TrackTable::sampleSize(std::int64_t sample) const
{
  const auto i = static_cast<std::size_t>(sample);
  switch (_sizeBits) {
  case 32: return readU32(_sizeBytes.data() + 4 * i);
  case 16: return _sizeBytes[2 * i] << 8 | _sizeBytes[2 * i + 1];
  case 8: return _sizeBytes[i];
  case 4: return i % 2 == 0 ? _sizeBytes[i / 2] >> 4 : _sizeBytes[i / 2] & 0x0F;
  default: return _uniformSize;
  }
}

bool TrackTable::isDroppable(std::int64_t sample) const
{
  // sample_is_depended_on (bits 3 and 2) 2: no other sample refers to it.
  const auto i = static_cast<std::size_t>(sample);
  return i < _dependencies.size() && (_dependencies[i] >> 2 & 3) == 2;
}

bool TrackTable::isSync(std::int64_t sample) const
{
  return _allSync || std::binary_search(_sync.begin(), _sync.end(), sample);
}

std::int64_t TrackTable::sampleAtDecodeTime(std::int64_t t) const
{
  if (t < 0 || _sampleCount == 0)
    return -1;
  const auto run = std::upper_bound(_times.begin(), _times.end(), t,
                                    [](std::int64_t v, const TimeRun& r) { return v < r.start; }) -
                   1;
  if (run->delta == 0)
    return run->first + run->count - 1; // samples of no duration: the last holds t
  return run->first + std::min((t - run->start) / run->delta, run->count - 1);
}

std::int64_t TrackTable::sampleOfRank(std::int64_t rank) const
{
  return _displayOrder.empty() ? rank : _displayOrder[static_cast<std::size_t>(rank)];
}

std::int64_t TrackTable::displayAt(std::int64_t rank) const
{
  return displayTime(sampleOfRank(rank));
}

std::int64_t TrackTable::firstRankShownAfter(std::int64_t t) const
{
  std::int64_t low = 0, high = _sampleCount;
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (displayAt(mid) <= t)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

std::int64_t TrackTable::sampleShownAt(std::int64_t t) const
{
  if (_sampleCount == 0)
    return -1;
  return sampleOfRank(std::max<std::int64_t>(firstRankShownAfter(t) - 1, 0));
}

std::optional<std::int64_t> TrackTable::nextDisplayTime(std::int64_t t) const
{
  const std::int64_t rank = firstRankShownAfter(t);
  if (rank >= _sampleCount)
    return std::nullopt;
  return displayAt(rank);
}

std::int64_t TrackTable::lastDisplayTime() const
{
  return _sampleCount == 0 ? -1 : displayAt(_sampleCount - 1);
}

std::int64_t TrackTable::syncSampleAtOrBefore(std::int64_t sample) const
{
  if (_allSync)
    return sample;
  const auto at = std::upper_bound(_sync.begin(), _sync.end(), sample);
  return at == _sync.begin() ? 0 : *(at - 1);
}

} // namespace platform::movie
