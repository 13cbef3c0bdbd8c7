#pragma once
// Private to the movie writers: one track of a movie file being written and
// its media "in edit mode", samples appended to the file's media data as
// they come, the track's atoms built when it is saved.
//
// Bound to one thread at a time.

#include "posekit/numerics/Vector.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackAtomBuilder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ov::image::io::movie {

class QuickTimeMovieFile;

class QuickTimeTrackWriter
{
public:
  QuickTimeTrackWriter();
  /// Discards an open track.
  virtual ~QuickTimeTrackWriter();
  QuickTimeTrackWriter(const QuickTimeTrackWriter&) = delete;
  QuickTimeTrackWriter& operator=(const QuickTimeTrackWriter&) = delete;

  /// A new track of the movie and its media, open for samples: width and height 16.16 fixed,
  /// the media type's four characters, the time scale (units per second), the volume 8.8.
  /// - requires: "movie != NULL", "time_scale > 0", "_track == NULL && _media == NULL"
  ///   (after an open state is discarded).
  void open(const std::shared_ptr<QuickTimeMovieFile>& movie, std::int32_t width,
            std::int32_t height, std::uint32_t media_type, std::int32_t time_scale,
            std::int16_t volume);
  /// A video track ('vide') of that size, volume 0.
  void open(const std::shared_ptr<QuickTimeMovieFile>& movie, const ov::vector::iVector2& size,
            std::int32_t time_scale);

  /// tkhd's matrix a b u c d v x y w (u, v, w 2.30 fixed, the others 16.16).
  /// - requires: "isOpen()".
  void setMatrix(const std::array<std::int32_t, 9>& matrix);
  /// The description (one stsd entry, as QuickTime takes it: its data-reference index is set
  /// to the movie's own) that the track's samples share. Set before any sample, it is stored
  /// also when none comes, which keeps a track without samples readable.
  /// - requires: "isOpen()".
  void setSampleDescription(const std::vector<std::uint8_t>& description);
  /// Appends one sample of that duration (media units) and description; the track keeps the
  /// description set before, else the first sample's.
  /// - requires: "isOpen()", "size <= 0xFFFFFFFFu";
  /// - throws QuickTimeError when the file cannot be written.
  void addSample(const std::uint8_t* data, std::size_t size, std::uint32_t duration,
                 const std::vector<std::uint8_t>& description);

  /// Ends the edits: the track's atoms are built, track() holds them. Nothing when not open.
  /// - throws QuickTimeError "Failed to save media to track - Memory could not be allocated"
  ///   when the atoms cannot be built; the track is discarded first.
  void save();
  /// Throws the open track away; nothing when not open.
  void discard() noexcept;

  /// The saved track's trak atom, null while none is saved.
  ::platform::movie::Atom* track() noexcept { return _trak ? &*_trak : nullptr; }
  /// The track being written, null when none is.
  const ::platform::movie::WrittenTrack* media() const noexcept
  {
    return _media ? &*_media : nullptr;
  }
  bool isOpen() const noexcept { return _open; }
  std::int32_t timeScale() const noexcept { return _media ? _media->timeScale : 0; }
  /// The sum of the durations so far, in media units.
  std::int64_t mediaDuration() const noexcept { return _duration; }

private:
  std::shared_ptr<QuickTimeMovieFile> _movie;
  std::optional<::platform::movie::WrittenTrack> _media;
  std::optional<::platform::movie::Atom> _trak;
  std::int64_t _duration = 0;
  bool _open = false;
};

} // namespace ov::image::io::movie
