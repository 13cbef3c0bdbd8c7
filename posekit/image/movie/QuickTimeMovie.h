#pragma once
// An open movie file: its moov atom tree and the sample table of each of its
// tracks, read by our own atom reader, and the media layer that reads and
// decodes the tracks' samples. openMovie (QuickTimeUtilities.h) makes one.
//
// Track numbers are QuickTime's: the 1-based position of the trak among the
// moov's traks. Changes to a track's atoms (its user data) stay in memory
// until saveMovieAtom writes the tree back into the file.
//
// Bound to one thread at a time; its readers share it and are bound with it.

#include "posekit/foundation/String.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::movie {
struct Atom;
class MediaFile;
class TrackTable;
} // namespace platform::movie

namespace ov::image::io::movie {

class QuickTimeMovie
{
public:
  /// Made by openMovie from the parts it has checked.
  QuickTimeMovie(ov::string::String file_name, std::string native_path,
                 std::unique_ptr<::platform::movie::Atom> movie_atom,
                 std::vector<::platform::movie::TrackTable> tracks,
                 std::unique_ptr<::platform::movie::MediaFile> media);
  ~QuickTimeMovie();
  QuickTimeMovie(const QuickTimeMovie&) = delete;
  QuickTimeMovie& operator=(const QuickTimeMovie&) = delete;

  const ov::string::String& fileName() const noexcept { return _file_name; }
  int trackCount() const noexcept;
  /// requires: "1 <= track && track <= trackCount()" for these two.
  const ::platform::movie::TrackTable& trackTable(int track) const;
  /// The trak atom.
  ::platform::movie::Atom& trackAtom(int track);
  const ::platform::movie::Atom& trackAtom(int track) const;
  ::platform::movie::MediaFile& media() noexcept { return *_media; }
  const ::platform::movie::MediaFile& media() const noexcept { return *_media; }

  /// Writes the moov atom tree, with the changes made to it, back into the file (see
  /// ::platform::movie::replaceMovieAtom). - throws QuickTimeError on failure.
  void saveMovieAtom() const;

private:
  ov::string::String _file_name;
  std::string _native_path;
  std::unique_ptr<::platform::movie::Atom> _movie_atom;
  /// The trak atoms of _movie_atom, in order.
  std::vector<::platform::movie::Atom*> _trak_atoms;
  std::vector<::platform::movie::TrackTable> _tracks;
  std::unique_ptr<::platform::movie::MediaFile> _media;
};

} // namespace ov::image::io::movie

namespace ov::image::io::movie {

/// One track of an open movie: the movie, kept alive, and the track's number in it.
struct QuickTimeTrack
{
  std::shared_ptr<QuickTimeMovie> movie;
  int number = 0;
};

} // namespace ov::image::io::movie
