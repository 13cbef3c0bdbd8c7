/*
 * Reads the video track descriptions of a movie once, in the constructor, and answers each later
 * question from that stored list. The per-track queries go through InfoImpl::track, which holds
 * the index check they share. Nothing changes the list after construction.
 */
#include "posekit/image/movie/MovieInfo.h"

#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeMovieReader.h"
#include "posekit/image/movie/QuickTimeUtilities.h"

#include <vector>

namespace ov::image::io::movie {

struct Info::InfoImpl
{
  ov::string::String fileName;
  std::vector<VideoTrackInfo> tracks;

  const VideoTrackInfo& track(unsigned int track_index) const
  {
    OV_IMAGE_PRECONDITION_TEXT(track_index < tracks.size(), "track_index < numTracks()");
    return tracks[track_index];
  }
};

Info::Info(const ov::string::String& fileName) : _impl(std::make_unique<InfoImpl>())
{
  _impl->fileName = fileName;
  // A QuickTimeError from listing the tracks ends here as well as one from opening; the assignment
  // has then not happened, so the list stays empty.
  try {
    // The movie is released before the constructor returns.
    _impl->tracks = QuickTimeMovieReader::getVideoTracks(openMovie(fileName));
  } catch (const QuickTimeError&) {
    // Not a movie: no tracks.
  }
}

Info::~Info() = default;

unsigned int Info::numTracks() const noexcept
{
  return static_cast<unsigned int>(_impl->tracks.size());
}

bool Info::codec() const noexcept
{
  for (const VideoTrackInfo& t : _impl->tracks)
    if (t.codec_type == RAW_CODEC)
      return false;
  return true;
}

std::uint32_t Info::frameCount(unsigned int track_index) const
{
  return static_cast<std::uint32_t>(_impl->track(track_index).sample_count);
}

std::int64_t Info::duration(unsigned int track_index) const
{
  return _impl->track(track_index).duration;
}

double Info::frameRate(unsigned int track_index) const
{
  const VideoTrackInfo& t = _impl->track(track_index);
  // A duration of 0 would make the division below give infinity or NaN.
  if (t.duration == 0)
    return 0.0;
  // Durations count 100 ns units, 10,000,000 to the second: 300 samples over 100,000,000 units are
  // 10 seconds, hence 30.0 frames per second.
  return static_cast<double>(t.sample_count) / (static_cast<double>(t.duration) / 10'000'000.0);
}

ov::vector::iVector2 Info::imageSize(unsigned int track_index) const
{
  const VideoTrackInfo& t = _impl->track(track_index);
  return ov::vector::iVector2(t.width, t.height);
}

ImageCode Info::bestImageCode(unsigned int track_index) const
{
  const VideoTrackInfo& t = _impl->track(track_index);
  return movie::bestImageCode(t.codec_type, t.depth);
}

} // namespace ov::image::io::movie
