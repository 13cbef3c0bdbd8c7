/*
 * Collects one track of a movie file. open starts the track's record in _media; addSample appends
 * the bytes to the movie file at once and keeps only their offset, size and duration in memory.
 * save turns that record into the track atom in _trak, which the movie writer then takes. _open
 * guards the calls between open and save.
 */
#include "posekit/imagetransform/detail/QuickTimeTrackWriter.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/movie/QuickTimeMovieFile.h"
#include "posekit/image/movie/QuickTimeUtilities.h"

#include <new>
#include <stdexcept>

namespace ov::image::io::movie {

QuickTimeTrackWriter::QuickTimeTrackWriter() = default;

QuickTimeTrackWriter::~QuickTimeTrackWriter()
{
  discard();
}

// width and height are expected as 16.16 fixed point already; the overload below does the shift
// for pixel sizes, 640 becoming 41943040.
void QuickTimeTrackWriter::open(const std::shared_ptr<QuickTimeMovieFile>& movie,
                                std::int32_t width, std::int32_t height, std::uint32_t media_type,
                                std::int32_t time_scale, std::int16_t volume)
{
  OV_PRECONDITION(movie != NULL);
  OV_PRECONDITION(time_scale > 0);
  discard();
  _trak.reset();
  OV_PRECONDITION(_trak == std::nullopt && _media == std::nullopt);
  ::platform::movie::WrittenTrack track;
  track.trackId = movie->newTrackId();
  track.mediaType = media_type;
  track.width = width;
  track.height = height;
  track.volume = volume;
  track.timeScale = time_scale;
  _media = std::move(track);
  _movie = movie;
  _duration = 0;
  _open = true;
}

void QuickTimeTrackWriter::open(const std::shared_ptr<QuickTimeMovieFile>& movie,
                                const ov::vector::iVector2& size, std::int32_t time_scale)
{
  open(movie, static_cast<std::int32_t>(static_cast<std::uint32_t>(size[0]) << 16),
       static_cast<std::int32_t>(static_cast<std::uint32_t>(size[1]) << 16),
       ::platform::movie::fourcc("vide"), time_scale, 0);
}

void QuickTimeTrackWriter::setMatrix(const std::array<std::int32_t, 9>& matrix)
{
  OV_PRECONDITION(isOpen());
  _media->matrix = matrix;
}

void QuickTimeTrackWriter::setSampleDescription(const std::vector<std::uint8_t>& description)
{
  OV_PRECONDITION(isOpen());
  std::vector<std::uint8_t>& d = _media->description;
  // Works on a copy, so the caller's description keeps its index of 0. One shorter than 16 bytes
  // has no index field and is stored unchanged.
  d = description;
  // Index 1: the movie's own data reference (the dref's one entry).
  if (d.size() >= 16) {
    d[14] = 0;
    d[15] = 1;
  }
}

void QuickTimeTrackWriter::addSample(const std::uint8_t* data, std::size_t size,
                                     std::uint32_t duration,
                                     const std::vector<std::uint8_t>& description)
{
  OV_PRECONDITION(isOpen());
  OV_PRECONDITION(size <= 0xFFFFFFFFu);
  ::platform::movie::WrittenTrack& m = *_media;
  // Only a track without a description takes the one passed in; for later samples the argument has
  // no effect.
  if (m.description.empty())
    setSampleDescription(description);
  // Room in the tables first: a sample in the file is then always in them too.
  m.offsets.reserve(m.offsets.size() + 1);
  m.sizes.reserve(m.sizes.size() + 1);
  m.durations.reserve(m.durations.size() + 1);
  // If this throws, no table has been changed and all three still have the same length. The
  // appends after it cannot fail, as their room is reserved.
  const std::int64_t offset = _movie->appendMediaData(data, size);
  m.offsets.push_back(offset);
  m.sizes.push_back(static_cast<std::uint32_t>(size));
  m.durations.push_back(duration);
  // Total in units of the track's time scale: three samples of 24 make 72.
  _duration += duration;
}

void QuickTimeTrackWriter::save()
{
  if (!isOpen())
    return;
  // Building the track's atoms is the step that can fail (it only allocates): the track is
  // discarded and the failure given as the track's save failure.
  int error = 0;
  try {
    _trak = ::platform::movie::buildTrackAtom(*_media, QuickTimeMovieFile::TIME_SCALE);
  } catch (const std::bad_alloc&) {
    error = OUT_OF_MEMORY;
  } catch (const std::length_error&) {
    error = OUT_OF_MEMORY;
  }
  // Thrown only after the handlers, once discard has dropped the record, so the writer is closed
  // when the caller sees the failure.
  if (error != 0) {
    discard();
    throwQuickTimeFailure(error, OV_SOURCE_LOCATION(), "Failed to save media to track");
  }
  // _media and _trak stay set: from here on discard returns early, and the atom remains until the
  // movie writer moves it out.
  _open = false;
  OV_POSTCONDITION(track() != NULL && media() != NULL && !isOpen());
}

// Drops only what is held in memory; it does not take back bytes already appended to the movie
// file.
void QuickTimeTrackWriter::discard() noexcept
{
  if (!isOpen())
    return;
  _media.reset();
  _trak.reset();
  _movie.reset();
  _duration = 0;
  _open = false;
}

} // namespace ov::image::io::movie
