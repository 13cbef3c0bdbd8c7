// Feeds arbitrary bytes, through memory, to the lister of a movie's video
// tracks (FFmpeg's demuxer and our own reading of the sample descriptions'
// depths). Any input must end in a list of tracks or the stand-in's
// MovieError: never a crash, a hang or an overrun.
//
// Seeds: MovieTracksSeeds/ (small raw and MJPEG movies with a sound track).

#include "platform/movie/MovieFile.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  try {
    platform::movie::listVideoTracks(data, size);
  } catch (const platform::movie::MovieError&) {
  }
  return 0;
}
