#pragma once
// The sample table of one track of a QuickTime or MP4 file, read from its
// trak atom: what the media layer is asked about a track before and while it
// is decoded. Sample numbers here are 0-based decode-order indices; times
// are in units of the media's time scale.
//
// A sample's decode time is the sum of the durations (stts) before it; its
// display time is the decode time plus its composition offset (ctts) less
// the media time at which the track's first normal edit starts (empty edits
// before it skipped), so that frames with B-frames show at 0, 1, 2 ... frame
// durations as QuickTime's media display times do. An edit that starts
// inside a frame leaves that frame a display time below 0.
//
// The tables are kept as the file stores them, in runs, and searched: a
// hostile count costs nothing until it is proved by the bytes. Counts are
// checked against the atoms that hold them, sample counts and sizes against
// the file's size, a track holds 2^24 samples at most, and a video track's
// size lies in 1 ... 16 384. A table the demuxer could read otherwise (two
// of one kind in a container) is damage.
//
// Reentrant; a table is a plain value, read-only after read.

#include "platform/movie/MovieAtom.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::movie {

/// The largest width or height a video track may have.
inline constexpr int kMaxFrameSide = 16384;

/// The first sample description of a video track.
struct SampleDescription
{
  /// The codec's four characters ('raw ' is 0x72617720).
  std::uint32_t format = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  /// As stored: 1 to 32 for colour, 33 to 40 for gray of 1 to 8 bits.
  std::int16_t depth = 0;
  /// The colours of the indices 0 ... colourCount - 1 (red, green, blue), from the colour
  /// table behind the description; the gray ramp of the depth when there is none.
  std::array<std::uint8_t, 3 * 256> colours{};
  int colourCount = 0;
};

class TrackTable
{
public:
  /// Reads the trak atom, the trackNumber-th (1-based) of its movie, in a file of fileSize
  /// bytes. The sample tables are read for video tracks ('vide' or 'MPEG' media) only.
  /// - throws AtomError on damage: a missing or cut header, a media time scale <= 0, a size
  ///   of 0 or above kMaxFrameSide, counts that disagree or do not fit, samples larger than
  ///   the file, more than 2^24 samples, a reordered track of more than 2^16 samples all of
  ///   one stored size, two atoms of one kind.
  static TrackTable read(const Atom& trak, std::int64_t fileSize, int trackNumber);

  int trackNumber() const noexcept { return _trackNumber; }
  /// tkhd's track id.
  std::uint32_t trackId() const noexcept { return _trackId; }
  /// hdlr's component subtype ('vide', 'soun', ...).
  std::uint32_t mediaType() const noexcept { return _mediaType; }
  bool isVideo() const noexcept;

  std::int32_t timeScale() const noexcept { return _timeScale; }
  /// mdhd's duration, in media units.
  std::int64_t mediaDuration() const noexcept { return _mediaDuration; }

  /// The number of sample descriptions; description() is the first.
  std::uint32_t descriptionCount() const noexcept { return _descriptionCount; }
  const SampleDescription& description() const noexcept { return _description; }

  std::int64_t sampleCount() const noexcept { return _sampleCount; }
  /// requires: 0 <= sample < sampleCount() for these four.
  std::int64_t decodeTime(std::int64_t sample) const;
  std::int64_t displayTime(std::int64_t sample) const;
  /// The sample's stts duration.
  std::int64_t sampleDuration(std::int64_t sample) const;
  bool isSync(std::int64_t sample) const;
  /// The sample's stored size in bytes.
  std::int64_t sampleSize(std::int64_t sample) const;
  /// No other sample is decoded from this one (sdtp): it may be left out when not shown.
  bool isDroppable(std::int64_t sample) const;

  /// The sample whose decode interval holds t, the last for a t beyond; -1 for t < 0 or no
  /// samples.
  std::int64_t sampleAtDecodeTime(std::int64_t t) const;
  /// The sample shown at t: the one with the latest display time at or before t, the first
  /// shown for a t before every display time; -1 without samples.
  std::int64_t sampleShownAt(std::int64_t t) const;
  /// The earliest display time after t, none after the last.
  std::optional<std::int64_t> nextDisplayTime(std::int64_t t) const;
  /// The latest display time, -1 without samples.
  std::int64_t lastDisplayTime() const;
  /// The latest sync sample at or before the sample (the first sample when none is).
  std::int64_t syncSampleAtOrBefore(std::int64_t sample) const;

private:
  struct TimeRun
  {
    std::int64_t first;
    std::int64_t count;
    std::int64_t start;
    std::int64_t delta;
  };
  struct OffsetRun
  {
    std::int64_t first;
    std::int64_t offset;
  };

  void readSampleTable(const Atom& stbl, std::int64_t fileSize);
  void keepSizes(const std::vector<std::uint8_t>& payload, std::size_t at);
  void readEdit(const Atom* elst);
  std::int64_t displayAt(std::int64_t rank) const;
  std::int64_t sampleOfRank(std::int64_t rank) const;
  /// The first place in display order shown after t (sampleCount when none is).
  std::int64_t firstRankShownAfter(std::int64_t t) const;

  int _trackNumber = 0;
  std::uint32_t _trackId = 0;
  std::uint32_t _mediaType = 0;
  std::int32_t _timeScale = 0;
  std::int64_t _mediaDuration = 0;
  std::uint32_t _descriptionCount = 0;
  SampleDescription _description;
  std::int64_t _sampleCount = 0;
  /// stsz's size of every sample, when it is not 0.
  std::uint32_t _uniformSize = 0;
  /// The bits of each stored size (32 stsz, 4, 8 or 16 stz2), 0 with a uniform size.
  int _sizeBits = 0;
  std::vector<std::uint8_t> _sizeBytes;
  /// sdtp's byte of each sample it covers.
  std::vector<std::uint8_t> _dependencies;
  std::int64_t _editShift = 0;
  std::vector<TimeRun> _times;
  std::vector<OffsetRun> _offsets;
  /// Sorted 0-based sync samples; every sample is one while _allSync.
  std::vector<std::int64_t> _sync;
  bool _allSync = true;
  /// The samples in display order, when it is not the decode order.
  std::vector<std::uint32_t> _displayOrder;
};

} // namespace platform::movie
