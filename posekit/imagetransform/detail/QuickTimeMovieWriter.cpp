/*
 * Writes a movie file from the frames of its tracks. newTrack adds an entry whose parts openTrack
 * creates; writeFrame turns an image into a sample, keeps its transform chain and passes the bytes
 * to the track writer, which appends them to the file shared through _movie. close builds the
 * atoms of the opened tracks, stores the chains in them and has saveMovie hand them to the file.
 * _movie doubles as the open flag: once it is null, new tracks and frames are refused.
 */
#include "posekit/imagetransform/detail/QuickTimeMovieWriter.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/image/movie/QuickTimeMovieFile.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/imagetransform/detail/QuickTimeRawSampleMaker.h"
#include "posekit/imagetransform/detail/QuickTimeTrackWriter.h"

#include <cmath>
#include <limits>

namespace ov::image::io::movie {

namespace {

std::int32_t fixedPoint(double value, double one) noexcept
{
  const double v = std::trunc(value * one);
  // Tested first because NaN fails both range comparisons below and would reach the cast, which is
  // undefined for it. Infinities are caught by the clamps.
  if (std::isnan(v))
    return 0;
  // With one = 2^30 the largest value is just below 2: 2.0 gives 2147483648 and is clamped to
  // 2147483647.
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

} // namespace

std::array<std::int32_t, 9> trackMatrix(const std::array<std::array<double, 3>, 3>& m) noexcept
{
  std::array<std::int32_t, 9> q{};
  // Transposes while scaling: a translation of 10 in m[0][2] becomes q[6] = 655360, and 1.0 in
  // m[2][2] becomes q[8] = 1073741824.
  for (std::size_t i = 0; i < 3; ++i) {
    q[3 * i] = fixedPoint(m[0][i], 65536.0);
    q[3 * i + 1] = fixedPoint(m[1][i], 65536.0);
    q[3 * i + 2] = fixedPoint(m[2][i], 1073741824.0);
  }
  return q;
}

QuickTimeMovieWriter::QuickTimeMovieWriter(const ov::string::String& file_name)
    : _movie(createMovieFile(file_name)), _file_name(file_name)
{
}

QuickTimeMovieWriter::~QuickTimeMovieWriter()
{
  // close has already discarded the movie when it throws, so logging is all that is left to do; an
  // exception must not leave a destructor.
  try {
    close();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

int QuickTimeMovieWriter::newTrack(const TrackSettings& settings)
{
  OV_PRECONDITION(isOpen());
  const int index = static_cast<int>(_track_data.size());
  // The entry goes in before the track is opened, so a failed opening still uses up its index: if
  // track 1 fails, the next track is 2.
  _track_data.push_back(TrackData{settings, nullptr, nullptr, nullptr});
  openTrack(_track_data.back());
  return index;
}

void QuickTimeMovieWriter::openTrack(TrackData& track_data)
{
  const ov::vector::iVector2 size(track_data.settings.cols, track_data.settings.rows);
  auto sample_maker =
      std::make_shared<QuickTimeRawSampleMaker>(track_data.settings.image_code, size);
  auto track_writer = std::make_shared<QuickTimeTrackWriter>();
  // Must come before the matrix and the description, which the track writer accepts only while
  // open.
  track_writer->open(_movie, size, WRITER_TIME_SCALE);
  auto chains = std::make_shared<QuickTimeTransformChainContainer>();
  track_writer->setMatrix(trackMatrix(track_data.settings.matrix));
  // Known before any frame: a camera that delivers none still leaves a readable track.
  track_writer->setSampleDescription(*sample_maker->settings().description);
  // Stored only after every step has succeeded, so the three pointers are either all set or all
  // null. That is why writeFrame and close can test track_writer alone.
  track_data.sample_maker = std::move(sample_maker);
  track_data.track_writer = std::move(track_writer);
  track_data.chains = std::move(chains);
}

void QuickTimeMovieWriter::writeFrame(unsigned int track_index, const ImageBase& image,
                                      std::int64_t frame_duration)
{
  OV_PRECONDITION(isOpen());
  OV_PRECONDITION(track_index < _track_data.size());
  TrackData& track_data = _track_data[track_index];
  OV_PRECONDITION(track_data.track_writer != nullptr);
  // A frame refused here (its size, its code) leaves the movie as it was: nothing is written
  // before the sample is made and its chain kept.
  const auto [data, size] = track_data.sample_maker->make(image);
  // A 40 ms frame is 400000 ticks and lasts 24 units at the scale of 600.
  const auto duration =
      static_cast<std::uint32_t>(hundredNanosecondsToMediaTime(frame_duration, WRITER_TIME_SCALE));
  QuickTimeTransformChainContainer& chains = *track_data.chains;
  chains.append(image.transformChain());
  try {
    track_data.track_writer->addSample(data, size, duration,
                                       *track_data.sample_maker->settings().description);
  } catch (...) {
    // The file may hold part of the sample: what it says no longer matches the tables.
    discard();
    // discard has emptied _track_data, so track_data and chains refer to destroyed objects here
    // and must not be used any more.
    throw;
  }
}

void QuickTimeMovieWriter::close()
{
  if (!isOpen())
    return;
  try {
    for (TrackData& t : _track_data) {
      if (!t.track_writer)
        continue;
      // save creates the atom that the chains are then stored in, so the order of these two steps
      // is fixed.
      t.track_writer->save();
      if (t.chains && t.track_writer->track())
        t.chains->save(*t.track_writer->track());
    }
    saveMovie();
  } catch (...) {
    discard();
    throw;
  }
}

void QuickTimeMovieWriter::saveMovie()
{
  std::vector<::platform::movie::Atom> traks;
  for (TrackData& t : _track_data)
    if (t.track_writer && t.track_writer->track())
      traks.push_back(std::move(*t.track_writer->track()));
  // The atoms have been moved out by now; clearing also releases the track writers' references to
  // the movie.
  _track_data.clear();
  if (!_movie)
    return;
  try {
    _movie->save(std::move(traks));
  } catch (...) {
    // When called from close, its handler discards a second time, which does nothing as _movie is
    // already null.
    discard();
    throw;
  }
  _movie.reset();
}

void QuickTimeMovieWriter::discard() noexcept
{
  _track_data.clear();
  if (_movie)
    _movie->discard();
  _movie.reset();
}

} // namespace ov::image::io::movie
