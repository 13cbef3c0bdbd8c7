#include "posekit/image/movie/MovieInfo.h"

#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/movie/MovieFramework.h"
#include "platform/movie/MovieFile.h"

#include <QFile>

#include <vector>

namespace ov::image::io::movie {

struct Info::InfoImpl
{
  ov::string::String fileName;
  std::vector<platform::movie::VideoTrack> tracks;

  const platform::movie::VideoTrack& track(unsigned int track_index) const
  {
    OV_IMAGE_PRECONDITION_TEXT(track_index < tracks.size(), "track_index < numTracks()");
    return tracks[track_index];
  }
};

Info::Info(const ov::string::String& fileName) : _impl(std::make_unique<InfoImpl>())
{
  _impl->fileName = fileName;
  try {
    _impl->tracks = platform::movie::listVideoTracks(
        QFile::encodeName(fileName.qString()).toStdString());
  } catch (const platform::movie::MovieError&) {
    // Not a movie the media layer can open: no tracks.
  }
}

Info::~Info() = default;

unsigned int Info::numTracks() const noexcept
{
  return static_cast<unsigned int>(_impl->tracks.size());
}

bool Info::codec() const noexcept
{
  for (const platform::movie::VideoTrack& t : _impl->tracks)
    if (t.codec == RAW_CODEC)
      return false;
  return true;
}

std::uint32_t Info::frameCount(unsigned int track_index) const
{
  return _impl->track(track_index).frameCount;
}

std::int64_t Info::duration(unsigned int track_index) const
{
  return _impl->track(track_index).duration;
}

double Info::frameRate(unsigned int track_index) const
{
  const platform::movie::VideoTrack& t = _impl->track(track_index);
  if (t.duration == 0)
    return 0.0;
  return static_cast<double>(t.frameCount) / (static_cast<double>(t.duration) / 10'000'000.0);
}

ov::vector::iVector2 Info::imageSize(unsigned int track_index) const
{
  const platform::movie::VideoTrack& t = _impl->track(track_index);
  return ov::vector::iVector2(t.width, t.height);
}

ImageCode Info::bestImageCode(unsigned int track_index) const
{
  const platform::movie::VideoTrack& t = _impl->track(track_index);
  return movie::bestImageCode(t.codec, static_cast<std::int16_t>(t.depth));
}

} // namespace ov::image::io::movie
