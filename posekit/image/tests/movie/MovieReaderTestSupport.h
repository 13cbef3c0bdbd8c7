#pragma once
// What the movie reader's tests do to their movies: chains stored through the
// moov replacement, the moov's atoms changed in place, and the frame an H.264
// test frame shows.

#include "posekit/image/ImageBase.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/tests/movie/ChainTestSupport.h"
#include "platform/movie/MovieAtom.h"

#include <cmath>
#include <string>

namespace posekit::test {

/// Stores count chains in the movie's track through the moov replacement.
inline void attachChains(const std::string& path, int track, int count)
{
  const auto movie = ov::image::io::movie::openMovie(ov::string::String(path));
  ov::image::io::movie::QuickTimeTransformChainContainer chains;
  for (int i = 0; i < count; ++i)
    chains.append(numberedChain(i));
  chains.save(movie->trackAtom(track));
  movie->saveMovieAtom();
}

/// Opens the movie, lets change alter the trak atom of its first track and writes the moov
/// back.
template <class Change> void changeFirstTrack(const std::string& path, Change&& change)
{
  const auto movie = ov::image::io::movie::openMovie(ov::string::String(path));
  change(movie->trackAtom(1));
  movie->saveMovieAtom();
}

/// The trak's child at the path of types, null where one is missing.
inline platform::movie::Atom* atomAt(platform::movie::Atom& trak,
                                     std::initializer_list<std::uint32_t> path)
{
  platform::movie::Atom* at = &trak;
  for (const std::uint32_t type : path)
    if (at)
      at = at->child(type);
  return at;
}

/// The frame an H.264 test frame shows, from its gray level.
inline int frameNumberOf(const ov::image::ImageBase& image)
{
  const auto* centre = image.rowPointer(image.rows() / 2) + 3 * (image.cols() / 2);
  const double luma = centre[1] * 219.0 / 255.0 + 16.0;
  return static_cast<int>(std::lround((luma - 16.0) / 7.0));
}

} // namespace posekit::test
