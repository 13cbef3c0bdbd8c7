/*
 * Presents the video tracks of one movie under consecutive 0-based indexes. The constructor opens
 * the movie, collects a description of each video track and builds a track reader for each, so the
 * two vectors run in parallel and one index serves both. Playback calls pass straight to the track
 * reader, which holds the position; each track therefore advances independently. Track facts are
 * answered from the collected descriptions without touching the readers.
 */
#include "posekit/image/movie/QuickTimeMovieReader.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeTrackReader.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "platform/movie/TrackTable.h"

namespace ov::image::io::movie {

std::vector<VideoTrackInfo>
QuickTimeMovieReader::getVideoTracks(const std::shared_ptr<QuickTimeMovie>& movie)
{
  OV_PRECONDITION_TEXT(movie != nullptr, "movie != NULL");
  std::vector<VideoTrackInfo> tracks;
  // Movie track numbers start at 1 and count the skipped tracks as well. If trak 1 is sound and
  // trak 2 video, the result has one entry, at index 0, with track_number 2.
  for (int i = 1; i <= movie->trackCount(); ++i) {
    const ::platform::movie::TrackTable& table = movie->trackTable(i);
    if (!table.isVideo())
      continue;
    // The chains are loaded just to learn whether there are some; the track reader loads its own
    // copy later. A damaged item therefore already fails the listing.
    QuickTimeTransformChainContainer chains;
    chains.load(movie->trackAtom(i));
    const ::platform::movie::SampleDescription& d = table.description();
    tracks.push_back(VideoTrackInfo{
        i, d.format, static_cast<std::int16_t>(d.width), static_cast<std::int16_t>(d.height),
        d.depth, static_cast<std::int32_t>(table.sampleCount()), chains.size() > 0,
        mediaTimeToHundredNanoseconds(table.mediaDuration(), table.timeScale())});
  }
  return tracks;
}

QuickTimeMovieReader::QuickTimeMovieReader(const ov::string::String& file_name)
    : _file_name(file_name), _movie(openMovie(file_name))
{
  // The list must be complete before the readers are made, since it supplies their track numbers.
  // An empty list is an error here, so a constructed reader has at least one valid index.
  _video_track_info = getVideoTracks(_movie);
  if (_video_track_info.empty())
    throw ov::exception::LoadException("No video tracks in movie", OV_SOURCE_LOCATION());
  for (const VideoTrackInfo& info : _video_track_info)
    _track_decompressors.push_back(
        std::make_unique<QuickTimeTrackReader>(QuickTimeTrack{_movie, info.track_number}));
}

QuickTimeMovieReader::~QuickTimeMovieReader() = default;

const QuickTimeTrackReader& QuickTimeMovieReader::reader(unsigned int track_index) const
{
  // The index is unsigned, so a negative argument converts to a huge value and fails this same
  // check.
  OV_PRECONDITION_TEXT(track_index < _video_track_info.size(),
                             "track_index < _video_track_info.size()");
  return *_track_decompressors[track_index];
}

QuickTimeTrackReader& QuickTimeMovieReader::reader(unsigned int track_index)
{
  OV_PRECONDITION_TEXT(track_index < _video_track_info.size(),
                             "track_index < _video_track_info.size()");
  return *_track_decompressors[track_index];
}

QuickTimeTrackReader& QuickTimeMovieReader::trackReader(unsigned int track_index)
{
  return reader(track_index);
}

std::shared_ptr<ImageBase> QuickTimeMovieReader::nextFrame(unsigned int track_index,
                                                           std::int64_t* frame_duration)
{
  // Checks the reader vector instead of the track list; both have the same length once the
  // constructor has finished.
  OV_PRECONDITION_TEXT(track_index < _track_decompressors.size(),
                             "track_index < _track_decompressors.size()");
  return _track_decompressors[track_index]->nextFrame(frame_duration);
}

std::int64_t QuickTimeMovieReader::rewind(unsigned int track_index)
{
  // The result is in the track's media units, unlike currentTime, which gives 100 ns ticks.
  return reader(track_index).rewind();
}

std::int64_t QuickTimeMovieReader::currentTime(unsigned int track_index) const
{
  return reader(track_index).currentTime();
}

bool QuickTimeMovieReader::eof(unsigned int track_index) const
{
  // The end has no flag of its own: the track reader reports it as time -1, which no frame's time
  // may equal.
  return reader(track_index).currentTime() == -1;
}

std::int32_t QuickTimeMovieReader::frameIndex(unsigned int track_index) const
{
  return reader(track_index).frameIndex();
}

bool QuickTimeMovieReader::seekFrame(unsigned int track_index, std::int32_t frame_index)
{
  return reader(track_index).seekFrame(frame_index);
}

std::int64_t QuickTimeMovieReader::trackDuration(unsigned int track_index) const
{
  return reader(track_index).trackDuration();
}

TrackInfo QuickTimeMovieReader::trackInfo(unsigned int track_index) const
{
  OV_PRECONDITION_TEXT(track_index < _video_track_info.size(),
                             "track_index < _video_track_info.size()");
  const VideoTrackInfo& v = _video_track_info[track_index];
  // The image code is worked out from codec and depth on every call, and the 16-bit sizes widen to
  // 32 bits.
  return TrackInfo{v.width,       v.height,           bestImageCode(v.codec_type, v.depth),
                   v.sample_count, v.has_transform_chain, v.codec_type,
                   v.duration};
}

} // namespace ov::image::io::movie
