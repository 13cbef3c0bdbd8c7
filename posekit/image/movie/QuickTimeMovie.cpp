/*
 * Holds an opened movie as its moov atom tree, one sample table per track and the media layer. The
 * constructor notes where each trak sits in the tree, so one 1-based track number reaches both the
 * table and the atom. Edits made through the atoms stay in the tree until it is written back to
 * the path the movie came with.
 */
#include "posekit/image/movie/QuickTimeMovie.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/TrackTable.h"

#include <system_error>

namespace ov::image::io::movie {

QuickTimeMovie::QuickTimeMovie(ov::string::String file_name, std::string native_path,
                               std::unique_ptr<::platform::movie::Atom> movie_atom,
                               std::vector<::platform::movie::TrackTable> tracks,
                               std::unique_ptr<::platform::movie::MediaFile> media)
    : _file_name(std::move(file_name)), _native_path(std::move(native_path)),
      _movie_atom(std::move(movie_atom)), _tracks(std::move(tracks)), _media(std::move(media))
{
  // The pointers lead into the moov's own children vector, so nothing may add, remove or reorder
  // those children while this object lives. With children mvhd, trak, udta, trak, track 2 is
  // children[3].
  for (::platform::movie::Atom& a : _movie_atom->children)
    if (a.type == ::platform::movie::fourcc("trak"))
      _trak_atoms.push_back(&a);
}

QuickTimeMovie::~QuickTimeMovie() = default;

int QuickTimeMovie::trackCount() const noexcept
{
  return static_cast<int>(_tracks.size());
}

const ::platform::movie::TrackTable& QuickTimeMovie::trackTable(int track) const
{
  OV_PRECONDITION(1 <= track && track <= trackCount());
  return _tracks[static_cast<std::size_t>(track - 1)];
}

::platform::movie::Atom& QuickTimeMovie::trackAtom(int track)
{
  // The bound comes from _tracks but the index goes into _trak_atoms: the constructor's caller
  // must pass one table per trak, in the same order.
  OV_PRECONDITION(1 <= track && track <= trackCount());
  return *_trak_atoms[static_cast<std::size_t>(track - 1)];
}

const ::platform::movie::Atom& QuickTimeMovie::trackAtom(int track) const
{
  OV_PRECONDITION(1 <= track && track <= trackCount());
  return *_trak_atoms[static_cast<std::size_t>(track - 1)];
}

void QuickTimeMovie::saveMovieAtom() const
{
  // File system errors keep their cause through the errno mapping, while a malformed atom
  // structure is reported as NOT_A_MOVIE.
  try {
    ::platform::movie::replaceMovieAtom(_native_path, *_movie_atom);
  } catch (const std::system_error& e) {
    throwQuickTimeFailure(quickTimeErrorCodeOfErrno(e.code().value()), OV_SOURCE_LOCATION());
  } catch (const ::platform::movie::AtomError&) {
    throwQuickTimeFailure(NOT_A_MOVIE, OV_SOURCE_LOCATION());
  }
}

} // namespace ov::image::io::movie
