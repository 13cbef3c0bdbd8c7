#pragma once
// The moov atom of a movie written by us: one trak a track, each of one
// sample description, every sample a chunk of its own, durations in runs.
// Library-free; fields most significant byte first.

#include "platform/movie/MovieAtom.h"

#include <array>
#include <cstdint>
#include <vector>

namespace platform::movie {

struct WrittenTrack
{
  std::uint32_t trackId = 1;
  /// hdlr's component subtype ('vide', 'soun', ...).
  std::uint32_t mediaType = fourcc("vide");
  /// 16.16 fixed.
  std::int32_t width = 0;
  std::int32_t height = 0;
  /// 8.8 fixed.
  std::int16_t volume = 0;
  /// tkhd's matrix a b u c d v x y w: u, v, w 2.30 fixed, the others 16.16.
  std::array<std::int32_t, 9> matrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  std::int32_t timeScale = 600;
  /// The one stsd entry, its size field and all.
  std::vector<std::uint8_t> description;
  std::vector<std::uint32_t> durations;
  std::vector<std::uint32_t> sizes;
  std::vector<std::int64_t> offsets;
  /// The track's udta, when it has one (added as it stands).
  std::vector<Atom> userData;
};

/// The track's trak atom; its duration in the movie's time scale. A track without samples has
/// no edit.
Atom buildTrackAtom(const WrittenTrack& track, std::int32_t movieTimeScale);
/// The moov atom around the traks (their tkhd ids below nextTrackId), lasting as long as the
/// longest.
Atom buildMovieAtom(std::vector<Atom> traks, std::int32_t movieTimeScale,
                    std::uint32_t nextTrackId);
/// The track's duration in movieTimeScale units, rounded up.
std::int64_t trackDuration(const WrittenTrack& track, std::int32_t movieTimeScale);

} // namespace platform::movie
