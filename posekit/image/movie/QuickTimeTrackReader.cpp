/*
 * Plays one video track by driving a decompressor that delivers frames through a call-back.
 * nextFrame asks for a read, the call-back leaves image, duration and sample number in the _last_
 * members, and nextFrame then joins the image with its transform chain. Positions live in the
 * decompressor in media units; the public methods convert them to and from ticks.
 */
#include "posekit/image/movie/QuickTimeTrackReader.h"

#include "posekit/foundation/NamedExceptions.h"
#include "platform/movie/TrackTable.h"

namespace ov::image::io::movie {

// _table refers into the movie, which _track keeps alive. The call-back captures this, so the
// object must stay at its address, and copying is disabled.
QuickTimeTrackReader::QuickTimeTrackReader(const QuickTimeTrack& track)
    : _track(track),
      _table(track.movie->trackTable(track.number)),
      _sample_count(static_cast<std::int32_t>(_table.sampleCount())),
      _time_scale(_table.timeScale()),
      _decompressor([this](const PixelBuffer& buffer, std::int64_t display_time,
                           std::int64_t display_duration, std::uint32_t flags) {
        onFrameDecoded(buffer, display_time, display_duration, flags);
      })
{
  const ::platform::movie::SampleDescription& description = _table.description();
  // Depth 32 asks for 32 and other depths for 24, except raw tracks below 8 bits: depth 1 is
  // refused, while 2 and 4, for instance, pass 0.
  std::uint32_t pixel_format = description.depth == 32 ? 32 : 24;
  if (description.format == RAW_CODEC && description.depth < 8) {
    if (description.depth == 1)
      throw ov::exception::LoadException("This imageformat is not supported under windows",
                                         OV_SOURCE_LOCATION());
    pixel_format = 0;
  }
  _decompressor.open(track, pixel_format);
  _chains.load(track.movie->trackAtom(track.number));
  _decompressor.seek(hundredNanosecondsToMediaTime(0, _time_scale));
}

void QuickTimeTrackReader::onFrameDecoded(const PixelBuffer& buffer, std::int64_t display_time,
                                          std::int64_t display_duration, std::uint32_t)
{
  _last_image = imageFromPixelBuffer(buffer);
  _last_display_duration = display_duration;
  // The sample is looked up by display time because frames may be shown in another order than they
  // are stored. Adding 1 turns the 0-based index into a 1-based number.
  _last_sample_number = _table.sampleShownAt(display_time) + 1;
}

std::shared_ptr<ImageBase> QuickTimeTrackReader::nextFrame(std::int64_t* frame_duration)
{
  // Cleared first, so that a read without a delivered image is caught below instead of returning
  // the previous frame again.
  _last_image.reset();
  if (!_decompressor.read())
    return nullptr;
  if (frame_duration)
    *frame_duration = mediaTimeToHundredNanoseconds(_last_display_duration, _time_scale);
  if (!_last_image)
    throw ov::exception::ImageException("Failed to create image from pixelbuffer.",
                                        OV_SOURCE_LOCATION());
  // Sample 3 takes chain 2. With only two chains stored, sample 3 fails the test and keeps the
  // image's default chain.
  if (_last_sample_number >= 1 &&
      static_cast<std::uint64_t>(_last_sample_number) <= _chains.size())
    _last_image->setImageTransformChain(_chains.at(static_cast<int>(_last_sample_number - 1)));
  return _last_image;
}

std::int64_t QuickTimeTrackReader::rewind()
{
  _decompressor.seek(0);
  return _decompressor.currentTime();
}

std::int64_t QuickTimeTrackReader::currentTime() const
{
  if (_decompressor.atEnd())
    return -1;
  return mediaTimeToHundredNanoseconds(_decompressor.currentTime(), _time_scale);
}

std::int32_t QuickTimeTrackReader::frameIndex() const
{
  if (_decompressor.atEnd())
    return -1;
  return static_cast<std::int32_t>(_table.sampleAtDecodeTime(_decompressor.currentTime()));
}

bool QuickTimeTrackReader::seekTime(std::int64_t ticks)
{
  // Negative ticks skip the conversion, since a small one such as -1 could round to 0 and land on
  // the start instead of the end.
  _decompressor.seek(ticks >= 0 ? hundredNanosecondsToMediaTime(ticks, _time_scale) : -1);
  return !_decompressor.atEnd();
}

bool QuickTimeTrackReader::seekFrame(std::int32_t frame_index)
{
  // The start time goes from media units to ticks and back inside seekTime, so the two conversions
  // must round to the same unit again. At time scale 600 one unit is 16666.67 ticks, not a whole
  // number.
  if (frame_index >= 0 && frame_index < _sample_count)
    return seekTime(mediaTimeToHundredNanoseconds(_table.decodeTime(frame_index), _time_scale));
  _decompressor.seek(-1);
  return false;
}

std::int64_t QuickTimeTrackReader::trackDuration() const
{
  return mediaTimeToHundredNanoseconds(_table.mediaDuration(), _time_scale);
}

} // namespace ov::image::io::movie
